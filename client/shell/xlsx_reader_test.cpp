// The .xlsx reader against damaged and hostile files: a file is read whole
// or refused with a reason, never read in part, and what a file can make
// the reader unpack and hold is bounded by its size limits, not by what the
// file claims.
#include "client/shell/xlsx_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>

#include "client/shell/heap_watch.h"
#include "client/shell/sheet_number_format.h"
#include "client/shell/shell_test_support.h"
#include "client/shell/sheet_limits.h"
#include "client/shell/xlsx_fixture.h"
#include "tests/support/scoped_timezone.h"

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

// Entity references other than XML's own five are refused, naming the
// part: an undeclared one used to be dropped from the text without a word
// ("A&xxe;B" read "AB"), an external one likewise, and an expansion bomb
// is refused in the user's words.
TEST(XlsxReaderTest, EntitiesOtherThanXmlsOwnAreRefused) {
  const QByteArray sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  struct Case {
    const char* what;
    QString part;
    QByteArray content;
    const char* says;
  } cases[] = {
      {"an undeclared entity in a shared string", kSharedStrings,
       "<?xml version=\"1.0\"?>" + sst + "<si><t>編號</t></si><si><t>英文名稱</t></si><si><t>A&xxe;B</t></si>"
       "<si><t>Bob</t></si></sst>", "&xxe;"},
      {"an external entity in a shared string", kSharedStrings,
       "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>" + sst +
       "<si><t>編號</t></si><si><t>英文名稱</t></si><si><t>A&ext;B</t></si><si><t>Bob</t></si></sst>", "&ext;"},
      {"an undeclared entity in an inline string", kSheet,
       xlsx_fixture::worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>A&xxe;B</t></is></c></row>"), "&xxe;"},
      {"an entity expansion bomb", kSharedStrings,
       "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" + sst +
       "<si><t>&d;</t></si></sst>", "實體展開後的文字超過上限"},
  };
  for (const Case& c : cases) {
    std::vector<Part> parts = patientWorkbook();
    partNamed(parts, c.part).content = c.content;
    Workbook book;
    QString error;
    EXPECT_FALSE(readParts(parts, "entities.xlsx", book, error)) << c.what << ": " << cellText(book, 2, 2).toStdString();
    EXPECT_TRUE(error.contains(c.part)) << c.what << ": " << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.what << ": " << error.toStdString();
  }
}

// The format-code bomb: a million-character number format code used by
// 1,000 cells in an 8.5 KB file (testdata/format-code-bomb.xlsx, made by
// formatCodeBombParts) used to take minutes and gigabytes, the code parsed
// once per cell and a piece per character. A code longer than Excel's 255
// characters is refused at once, naming the part and the bound.
static std::vector<Part> formatCodeBombParts() {
  std::vector<Part> parts = xlsx_fixture::workbookParts({{QStringLiteral("Sheet1"), QStringLiteral("sheet1.xml")}});
  parts.push_back({kStyles, "<?xml version=\"1.0\"?><styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" "
                            "formatCode=\"" + QByteArray(1'000'000, '0') + "\"/></numFmts><cellXfs count=\"2\">"
                            "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"});
  QByteArray rows;
  for (int r = 1; r <= 1000; r++) {
    rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\" s=\"1\"><v>" +
            QByteArray::number(r) + "</v></c></row>";
  }
  parts.push_back({kSheet, xlsx_fixture::worksheet(rows)});
  return parts;
}

TEST(XlsxReaderTest, FormatCodeBombIsRefusedAtOnce) {
  const QString fixture = QStringLiteral(HALVENOR_SOURCE_DIR "/client/shell/testdata/format-code-bomb.xlsx");
  QFile committed(fixture);
  ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
  // The committed file is what the helper makes.
  EXPECT_EQ(committed.readAll(), xlsx_fixture::zip(formatCodeBombParts()));
  Workbook book;
  QString error;
  EXPECT_FALSE(readXlsxWorkbook(fixture, book, error));
  EXPECT_TRUE(error.contains(kStyles)) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("1000000 個字元, 超過上限 255"))) << error.toStdString();

  // At the limit a code is taken, and every cell of its style shows it.
  std::vector<Part> parts = formatCodeBombParts();
  partNamed(parts, kStyles).content.replace(QByteArray(1'000'000, '0'), QByteArray(255, '0'));
  ASSERT_TRUE(readParts(parts, "long-code.xlsx", book, error)) << error.toStdString();
  EXPECT_EQ(cellText(book, 7, 1), QString(254, u'0') + u'7');
  EXPECT_EQ(cellText(book, 1000, 1), QString(251, u'0') + QStringLiteral("1000"));
}

// Excel allows 30 decimal places: a code with more is not taken (the
// number keeps its shortest form) instead of showing "nan.000…", and huge
// numbers under many places show whole.
TEST(SheetNumberFormatTest, DecimalPlacesAreBoundedByExcelsLimit) {
  EXPECT_EQ(formatSheetNumber(912345678, "0." + QString(30, u'0')), QStringLiteral("912345678.") + QString(30, u'0'));
  EXPECT_EQ(formatSheetNumber(912345678, "0." + QString(31, u'0')), std::nullopt);
  EXPECT_EQ(formatSheetNumber(912345678, "0." + QString(250, u'0')), std::nullopt);
  EXPECT_EQ(formatSheetNumber(912345678, "0." + QString(400, u'0')), std::nullopt);
  EXPECT_EQ(formatSheetNumber(1e300, "0.0"), QString::number(1e300, 'f', 1));
  EXPECT_EQ(formatSheetNumber(1e300, QString(200, u'%')), std::nullopt);
  SheetNumberFormat phone(QStringLiteral("0000000000"));
  EXPECT_EQ(phone.format(912345678), QStringLiteral("0912345678"));
  EXPECT_EQ(phone.format(-5), QStringLiteral("-0000000005"));
}

// A date cell whose serial is no day of Excel's calendar (1e12, below 0)
// shows its number, and a value that is no finite number its text, so that
// the import refuses them instead of storing "no date" or now.
TEST(XlsxReaderTest, DateCellsOutsideTheCalendarKeepTheirNumber) {
  std::vector<Part> parts = patientWorkbook();
  partNamed(parts, kStyles).content =
      "<?xml version=\"1.0\"?><styleSheet><cellXfs count=\"1\"><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  partNamed(parts, kSheet).content = xlsx_fixture::worksheet(
      "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>1000000000000</v></c><c r=\"B1\" s=\"0\"><v>NaN</v></c>"
      "<c r=\"C1\" s=\"0\"><v>-1</v></c><c r=\"D1\" s=\"0\"><v>43831</v></c><c r=\"E1\" s=\"0\"><v>2958465</v></c>"
      "<c r=\"F1\" s=\"0\"><v>inf</v></c></row>");
  Workbook book;
  QString error;
  ASSERT_TRUE(readParts(parts, "serials.xlsx", book, error)) << error.toStdString();
  EXPECT_EQ(cellText(book, 1, 1), QStringLiteral("1000000000000"));
  EXPECT_EQ(cellText(book, 1, 2), QStringLiteral("NaN"));
  EXPECT_EQ(cellText(book, 1, 3), QStringLiteral("-1"));
  EXPECT_EQ(cellText(book, 1, 4), QStringLiteral("2020/1/1"));
  EXPECT_EQ(cellText(book, 1, 5), QStringLiteral("9999/12/31"));
  EXPECT_EQ(cellText(book, 1, 6), QStringLiteral("inf"));
}

// A read told to stop stops at its next row and says so.
TEST(XlsxReaderTest, CancelledReadStops) {
  QString path = scratchPath("cancelled.xlsx");
  ASSERT_TRUE(xlsx_fixture::writeFile(path, xlsx_fixture::zip(patientWorkbook())));
  std::atomic<bool> cancel{true};
  Workbook book;
  QString error;
  EXPECT_FALSE(readXlsxWorkbook(path, book, error, &cancel));
  EXPECT_TRUE(error.contains(QStringLiteral("讀取已取消"))) << error.toStdString();
  cancel = false;
  EXPECT_TRUE(readXlsxWorkbook(path, book, error, &cancel)) << error.toStdString();
}

// Date cells read as the calendar date and time Excel shows, whatever the
// local time zone: Hong Kong's and Shanghai's local mean time of 1899
// (+7:36:42, +8:05:43) once moved 09:00 to 09:23, 23:59 into the next day
// and every Shanghai date a day back. A workbook of the 1904 date system
// counts from 1904/01/01 (the same day is 1,462 days fewer).
TEST(XlsxReaderTest, DateCellsReadAsTheirCalendarDayInEveryZone) {
  struct Serials {
    bool date1904;
    const char *morning, *lastMinute, *birthday;
  } systems[] = {{false, "46356.375", "46356.999305555556", "27560"},
                 {true, "44894.375", "44894.999305555556", "26098"}};
  for (const char* zone : {"Asia/Hong_Kong", "Asia/Shanghai", "UTC", "America/New_York"}) {
    halvenor_test::ScopedTimeZone inZone(zone);
    for (const Serials& serials : systems) {
      SCOPED_TRACE(std::string(zone) + (serials.date1904 ? " 1904" : " 1900"));
      std::vector<Part> parts = patientWorkbook();
      if (serials.date1904) {
        Part& book = partNamed(parts, QStringLiteral("xl/workbook.xml"));
        book.content.replace("<sheets>", "<workbookPr date1904=\"1\"/><sheets>");
      }
      partNamed(parts, kStyles).content =
          "<?xml version=\"1.0\"?><styleSheet><cellXfs count=\"2\"><xf numFmtId=\"22\"/><xf numFmtId=\"14\"/>"
          "</cellXfs></styleSheet>";
      partNamed(parts, kSheet).content = xlsx_fixture::worksheet(
          "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>" + QByteArray(serials.morning) + "</v></c><c r=\"B1\" s=\"0\"><v>" +
          serials.lastMinute + "</v></c><c r=\"C1\" s=\"1\"><v>" + serials.birthday + "</v></c></row>");
      Workbook book;
      QString error;
      ASSERT_TRUE(readParts(parts, "dates.xlsx", book, error)) << error.toStdString();
      EXPECT_EQ(cellText(book, 1, 1).toStdString(), "2026/11/30 9:00");
      EXPECT_EQ(cellText(book, 1, 2).toStdString(), "2026/11/30 23:59");
      EXPECT_EQ(cellText(book, 1, 3).toStdString(), "1975/6/15");
    }
  }
}

// A formula cell whose workbook stored no value for it is refused with its
// row and column: it used to read as a blank cell. A formula with its
// stored value reads as that value.
TEST(XlsxReaderTest, FormulaWithoutItsStoredValueIsRefused) {
  std::vector<Part> parts = patientWorkbook();
  partNamed(parts, kSheet).content = xlsx_fixture::worksheet(
      "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\" t=\"str\"><f>\"A\"&amp;\"B\"</f><v>AB</v></c></row>");
  Workbook book;
  QString error;
  ASSERT_TRUE(readParts(parts, "computed.xlsx", book, error)) << error.toStdString();
  EXPECT_EQ(cellText(book, 1, 1).toStdString(), "2");
  EXPECT_EQ(cellText(book, 1, 2).toStdString(), "AB");

  for (const QByteArray& cell : {QByteArray("<c r=\"AB7\"><f>SUM(A1:A2)</f></c>"),
                                 QByteArray("<c r=\"AB7\" t=\"str\"><f t=\"shared\" si=\"0\"/></c>")}) {
    partNamed(parts, kSheet).content = xlsx_fixture::worksheet("<row r=\"7\">" + cell + "</row>");
    EXPECT_FALSE(readParts(parts, "uncomputed.xlsx", book, error)) << cell.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("第 7 列 AB 欄的公式沒有儲存計算結果"))) << error.toStdString();
  }
}
