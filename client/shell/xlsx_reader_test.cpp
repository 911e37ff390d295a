// The .xlsx reader against damaged and hostile files: a file is read whole
// or refused with a reason, never read in part, and what a file can make
// the reader unpack and hold is bounded by its size limits, not by what the
// file claims.
#include "client/shell/xlsx_reader.h"

#include <gtest/gtest.h>

#include <QFile>

#include "client/shell/heap_watch.h"
#include "client/shell/shell_test_support.h"
#include "client/shell/sheet_limits.h"
#include "client/shell/xlsx_fixture.h"

using shell_test::scratchPath;
using xlsx_fixture::Part;

namespace {

constexpr size_t kMiB = 1024 * 1024;

const QString kSharedStrings = QStringLiteral("xl/sharedStrings.xml");
const QString kSheet = QStringLiteral("xl/worksheets/sheet1.xml");
const QString kStyles = QStringLiteral("xl/styles.xml");

// Two patients, their names in the shared strings, as the import reads them.
const QByteArray kPatientRows =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>1001</v></c><c r=\"B2\" t=\"s\"><v>2</v></c></row>"
    "<row r=\"3\"><c r=\"A3\"><v>1002</v></c><c r=\"B3\" t=\"s\" s=\"0\"><v>3</v></c></row>";

std::vector<Part> patientWorkbook() {
  std::vector<Part> parts = xlsx_fixture::workbookParts({{QStringLiteral("Patients"), QStringLiteral("sheet1.xml")}});
  parts.push_back({kSharedStrings, xlsx_fixture::sharedStrings({"編號", "英文名稱", "Ann", "Bob"})});
  parts.push_back({kStyles, "<?xml version=\"1.0\"?><styleSheet><cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs>"
                            "</styleSheet>"});
  parts.push_back({kSheet, xlsx_fixture::worksheet(kPatientRows)});
  return parts;
}

Part& partNamed(std::vector<Part>& parts, const QString& name) {
  for (Part& part : parts) {
    if (part.name == name) return part;
  }
  ADD_FAILURE() << "no part " << name.toStdString();
  return parts.front();
}

// Writes `parts` as `file` and reads it back.
bool readParts(const std::vector<Part>& parts, const QString& file, Workbook& out, QString& error) {
  QString path = scratchPath(file);
  if (!xlsx_fixture::writeFile(path, xlsx_fixture::zip(parts))) {
    error = "cannot write " + path;
    return false;
  }
  return readXlsxWorkbook(path, out, error);
}

QString cellText(const Workbook& book, int row, int column) {
  const SheetCell* cell = book.sheets.empty() ? nullptr : book.sheets[0].find(row, column);
  return cell == nullptr ? QStringLiteral("<none>") : cell->shown;
}

}  // namespace

TEST(XlsxReaderTest, SoundFixtureReadsWhole) {
  Workbook book;
  QString error;
  ASSERT_TRUE(readParts(patientWorkbook(), "sound.xlsx", book, error)) << error.toStdString();
  EXPECT_EQ(cellText(book, 1, 2), QStringLiteral("英文名稱"));
  EXPECT_EQ(cellText(book, 2, 2), QStringLiteral("Ann"));
  EXPECT_EQ(cellText(book, 3, 1), QStringLiteral("1002"));
  EXPECT_EQ(cellText(book, 3, 2), QStringLiteral("Bob"));
}

// A part that holds cells, or says how they read, that is damaged in any
// way refuses the whole file: before, a damaged shared strings part was
// skipped and every name read blank, and broken XML dropped what followed.
TEST(XlsxReaderTest, DamagedPartRefusesTheWholeFile) {
  struct Case {
    const char* what;
    QString part;
    std::function<void(Part&)> damage;
  } cases[] = {
      {"shared strings fail their checksum", kSharedStrings, [](Part& p) { p.declaredCrc = 0x12345678; }},
      {"shared strings do not inflate", kSharedStrings,
       [](Part& p) { p.damagePacked = [](QByteArray& b) { b[0] = char(0xff); }; }},  // reserved block type
      {"shared strings cut short", kSharedStrings,
       [](Part& p) { p.damagePacked = [](QByteArray& b) { b.chop(b.size() / 2); }; }},
      {"shared strings packed by an unknown method", kSharedStrings, [](Part& p) { p.declaredMethod = 12; }},
      {"shared strings with broken XML", kSharedStrings,
       [](Part& p) { p.content.replace("<t>Bob</t>", "<t>Bob</x>"); }},
      {"worksheet with broken XML after its first rows", kSheet,
       [](Part& p) { p.content.replace("<row r=\"3\">", "<row r=\"3\"<"); }},
      {"worksheet fails its checksum", kSheet, [](Part& p) { p.declaredCrc = 0x12345678; }},
      {"worksheet cut short", kSheet, [](Part& p) { p.damagePacked = [](QByteArray& b) { b.chop(10); }; }},
      {"styles fail their checksum", kStyles, [](Part& p) { p.declaredCrc = 0x12345678; }},
      {"a cell names a shared string that is not there", kSheet,
       [](Part& p) { p.content.replace("<v>3</v>", "<v>9</v>"); }},
  };
  for (const Case& c : cases) {
    std::vector<Part> parts = patientWorkbook();
    c.damage(partNamed(parts, c.part));
    Workbook book;
    QString error;
    EXPECT_FALSE(readParts(parts, "damaged.xlsx", book, error))
        << c.what << ": read as " << cellText(book, 2, 2).toStdString() << "/" << cellText(book, 3, 2).toStdString();
    EXPECT_TRUE(error.contains(c.part)) << c.what << ": " << error.toStdString();
  }
}

// Sizes in the zip directory are checked before anything is unpacked and
// held to while unpacking: a part that claims 4 GiB is refused without
// that allocation, one that unpacks to more than it claims is stopped.
TEST(XlsxReaderTest, LyingSizesAreRefusedWithoutTheirMemory) {
  struct Case {
    const char* what;
    std::function<void(std::vector<Part>&)> lie;
    const char* says;
  } cases[] = {
      {"shared strings claim 0xFFFFFFFF bytes", [](std::vector<Part>& parts) {
         partNamed(parts, kSharedStrings).declaredSize = 0xFFFFFFFFu;
       }, "4294967295"},
      {"a worksheet claims 100 bytes and unpacks to 20 MiB", [](std::vector<Part>& parts) {
         Part& sheet = partNamed(parts, kSheet);
         sheet.content = xlsx_fixture::worksheet(kPatientRows + QByteArray(20 * kMiB, ' '));
         sheet.declaredSize = 100;
       }, "sheet1.xml"},
      {"a stored part whose packed and unpacked sizes differ", [](std::vector<Part>& parts) {
         Part& strings = partNamed(parts, kSharedStrings);
         strings.deflate = false;
         strings.declaredSize = quint32(strings.content.size() * 1000);
       }, "sharedStrings.xml"},
  };
  for (const Case& c : cases) {
    std::vector<Part> parts = patientWorkbook();
    c.lie(parts);
    QString path = scratchPath("lying.xlsx");
    ASSERT_TRUE(xlsx_fixture::writeFile(path, xlsx_fixture::zip(parts)));
    Workbook book;
    QString error;
    bool read = true;
    heap_watch::Result heap = heap_watch::watch([&] { read = readXlsxWorkbook(path, book, error); });
    EXPECT_FALSE(read) << c.what;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.what << ": " << error.toStdString();
    if (heap_watch::available()) {
      EXPECT_LT(heap.largestAllocation, 1 * kMiB) << c.what;
    }
  }
}

// What a small file can make the reader unpack and hold is bounded: by the
// size of one part, of all parts together, by the number of cells, shared
// strings and sheets, and by the size of the file itself.
TEST(XlsxReaderTest, BoundsRefuseFilesThatWouldTakeTooMuch) {
  using sheet_limits::kCells;
  using sheet_limits::kSheets;
  struct Case {
    const char* what;
    std::function<void(std::vector<Part>&)> build;
    const char* says;
    size_t peakBound;  // live heap the refusal may take on its way
  } cases[] = {
      {"one shared string of 40 MiB", [](std::vector<Part>& parts) {
         partNamed(parts, kSharedStrings).content =
             xlsx_fixture::sharedStrings({"編號", "英文名稱", "Ann", QString(40 * kMiB, 'x')});
       }, "MB", 4 * kMiB},
      {"a million and one cells", [](std::vector<Part>& parts) {
         QByteArray row = "<row>" + QByteArray("<c/>").repeated(1000) + "</row>";
         partNamed(parts, kSheet).content = xlsx_fixture::worksheet(row.repeated(int(kCells / 1000) + 1));
       }, "1000000", 16 * kMiB},
      {"a million and one shared strings", [](std::vector<Part>& parts) {
         QByteArray xml = "<sst>" + QByteArray("<si/>").repeated(int(kCells) + 1) + "</sst>";
         partNamed(parts, kSharedStrings).content = xml;
       }, "1000000", 64 * kMiB},
      {"1,001 sheets naming one part", [](std::vector<Part>& parts) {
         std::vector<std::pair<QString, QString>> sheets;
         for (int i = 0; i <= kSheets; ++i) sheets.push_back({QString::number(i), QStringLiteral("sheet1.xml")});
         std::vector<Part> book = xlsx_fixture::workbookParts(sheets);
         parts[0] = book[0];
         parts[1] = book[1];
       }, "1000", 16 * kMiB},
      {"three sheets naming one part of 30 MiB", [](std::vector<Part>& parts) {
         // Short tokens: the parser never needs a large buffer for them.
         QByteArray filler = (QByteArray("<x/>") + QByteArray(1020, ' ')).repeated(30 * 1024);
         partNamed(parts, kSheet).content = xlsx_fixture::worksheet(kPatientRows + filler);
         std::vector<Part> book = xlsx_fixture::workbookParts({{"a", "sheet1.xml"}, {"b", "sheet1.xml"}, {"c", "sheet1.xml"}});
         parts[0] = book[0];
         parts[1] = book[1];
       }, "64 MB", 4 * kMiB},
      {"a file of 33 MiB", [](std::vector<Part>& parts) {
         parts.push_back({QStringLiteral("docProps/filler.bin"), QByteArray(33 * kMiB, '\0'), false});
       }, "32 MB", 4 * kMiB},
  };
  for (const Case& c : cases) {
    std::vector<Part> parts = patientWorkbook();
    c.build(parts);
    QString path = scratchPath("bounded.xlsx");
    ASSERT_TRUE(xlsx_fixture::writeFile(path, xlsx_fixture::zip(parts)));
    parts.clear();
    Workbook book;
    QString error;
    bool read = true;
    heap_watch::Result heap = heap_watch::watch([&] { read = readXlsxWorkbook(path, book, error); });
    EXPECT_FALSE(read) << c.what;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.what << ": " << error.toStdString();
    if (heap_watch::available()) {
      // The file itself (up to 32 MiB) is held while it is read.
      EXPECT_LT(heap.peakGrowth, size_t(QFile(path).size()) + c.peakBound) << c.what;
    }
  }
}

// Cell and row references beyond the sheet (Excel's XFD1048576) are
// refused, not computed with an overflow: a 20-letter column, and a row
// without a number after row 2147483647, used to overflow an int.
TEST(XlsxReaderTest, ReferencesOutsideTheSheetAreRefused) {
  struct Case {
    const char* what;
    QByteArray rows;
  } cases[] = {
      {"a column of 20 letters", "<row r=\"1\"><c r=\"AAAAAAAAAAAAAAAAAAAA1\"><v>1</v></c></row>"},
      {"a row after row 2147483647", "<row r=\"2147483647\"><c><v>1</v></c></row><row><c><v>2</v></c></row>"},
      {"a row after the last row", "<row r=\"1048576\"><c><v>1</v></c></row><row><c><v>2</v></c></row>"},
      {"column XFE", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"},
      {"a cell after column XFD", "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>"},
      {"row 0", "<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>"},
      {"a row number that is no number", "<row r=\"x\"><c><v>1</v></c></row>"},
  };
  for (const Case& c : cases) {
    std::vector<Part> parts = patientWorkbook();
    partNamed(parts, kSheet).content = xlsx_fixture::worksheet(c.rows);
    Workbook book;
    QString error;
    EXPECT_FALSE(readParts(parts, "references.xlsx", book, error)) << c.what;
    EXPECT_TRUE(error.contains(kSheet)) << c.what << ": " << error.toStdString();
  }

  // The last cell of a sheet is a cell like any other.
  std::vector<Part> parts = patientWorkbook();
  partNamed(parts, kSheet).content =
      xlsx_fixture::worksheet("<row r=\"1048576\"><c r=\"XFD1048576\"><v>7</v></c></row>");
  Workbook book;
  QString error;
  ASSERT_TRUE(readParts(parts, "last-cell.xlsx", book, error)) << error.toStdString();
  EXPECT_EQ(cellText(book, 1048576, 16384), QStringLiteral("7"));
}
