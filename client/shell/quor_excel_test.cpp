// The spreadsheet bridge against real files: what it writes is read back by
// our reader and by openpyxl, and workbooks openpyxl and libxlsxwriter make
// are read by ours.
#include "client/shell/quor_excel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <QFile>
#include <QFileInfo>

#include "client/shell/shell_test_support.h"
#include "client/shell/xlsx_reader.h"
#include "common/dialogs/row_grid.h"

using shell_test::python;
using shell_test::scratchPath;

namespace {

// Every cell of every sheet as "sheet!A1=<type>:<value>" lines, as openpyxl
// reads the file.
const char* kDumpWorkbook = R"(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
for sheet in book.worksheets:
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is not None:
                value = cell.value
                if isinstance(value, float) and value.is_integer(): value = int(value)
                print(f"{sheet.title}!{cell.coordinate}={cell.data_type}:{value}")
)";

std::string openpyxlDump(const QString& path) {
  auto result = python(kDumpWorkbook, {path.toStdString()});
  EXPECT_EQ(result.exitCode, 0) << "openpyxl could not read " << path.toStdString();
  return result.output;
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class ReadOnlySave { refused, written, noNamespace, failed };

// Enters a mount namespace of its own: directly as root, else inside a user
// namespace that maps the caller's uid to itself, so files keep their
// owner and only the mount stops a write. False, with errno, when neither
// can be made.
bool enterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return true;
  uid_t uid = geteuid();
  if (uid == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  int map = open("/proc/self/uid_map", O_WRONLY);
  if (map < 0) return false;
  std::string line = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
  bool mapped = write(map, line.data(), line.size()) == ssize_t(line.size());
  close(map);
  return mapped;
}

// Saves `excel` as `path` in a child process that sees `folder` mounted
// read-only, save for the file `path` itself, which stays writable: no new
// file can be made beside it, but a save that emptied the old file before
// failing would show. The parent's view is untouched. The child reports on
// its standard error why a step failed.
ReadOnlySave saveUnderReadOnlyMount(TQuorExcel& excel, const QString& folder, const QString& path) {
  QByteArray dir = QFile::encodeName(folder);
  QByteArray file = QFile::encodeName(path);
  pid_t pid = fork();
  if (pid < 0) return ReadOnlySave::failed;
  if (pid == 0) {
    if (!enterPrivateMountNamespace()) {
      std::fprintf(stderr, "read-only save: no mount namespace: %s\n", std::strerror(errno));
      _exit(int(ReadOnlySave::noNamespace));
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(file.constData(), file.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      std::fprintf(stderr, "read-only save: cannot bind %s read-only: %s\n", dir.constData(),
                   std::strerror(errno));
      _exit(int(ReadOnlySave::failed));
    }
    _exit(int(excel.save(path) ? ReadOnlySave::written : ReadOnlySave::refused));
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ReadOnlySave::failed;
  return ReadOnlySave(WEXITSTATUS(status));
}

}  // namespace

// The export of a list screen: header in sheet row 1, data from row 2,
// texts (Chinese too), numbers, and a text that looks like a formula.
TEST(QuorExcelTest, WritesTextAndNumbersThatBothReadersSeeAlike) {
  QString path = scratchPath("export.xlsx");
  QFile::remove(path);
  {
    TQuorExcel excel(path);
    EXPECT_TRUE(excel.workbookFileName().isEmpty()) << "no file yet: a new workbook";
    excel.setVisible(false);
    excel.setCellValue(1, 1, QStringLiteral("編號"));
    excel.setCellValue(2, 1, QStringLiteral("英文名稱"));
    excel.setCellValue(1, 2, QStringLiteral("1001"));
    excel.setCellValue(2, 2, QStringLiteral("=SUM(A1:A2)"));
    excel.setCellValue(3, 2, 12.5);
    excel.setCellValue(4, 2, 7);
    excel.setCellValue(0, 2, QStringLiteral("ignored"));
    ASSERT_TRUE(excel.save(path)) << excel.lastError().toStdString();
    excel.quit();
  }
  std::string dump = openpyxlDump(path);
  EXPECT_NE(dump.find("Sheet1!A1=s:編號\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Sheet1!B1=s:英文名稱\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Sheet1!A2=s:1001\n"), std::string::npos) << "screen texts stay text\n" << dump;
  EXPECT_NE(dump.find("Sheet1!B2=s:=SUM(A1:A2)\n"), std::string::npos) << "never a formula\n" << dump;
  EXPECT_NE(dump.find("Sheet1!C2=n:12.5\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Sheet1!D2=n:7\n"), std::string::npos) << dump;

  TQuorExcel again(path);
  EXPECT_EQ(again.workbookFileName(), path);
  EXPECT_EQ(again.getCellText(1, 1), QStringLiteral("編號"));
  EXPECT_EQ(again.getCellText(2, 2), QStringLiteral("=SUM(A1:A2)"));
  EXPECT_EQ(again.getCellText(3, 2), QStringLiteral("12.5"));
  EXPECT_EQ(again.getCellText(4, 2), QStringLiteral("7"));
  EXPECT_EQ(again.getCellText(1, 3), QString()) << "an import stops at the first blank row";
}

// A workbook written by another program: shared and inline strings with
// blanks around them, rich text, dates, booleans, two sheets.
TEST(QuorExcelTest, ReadsWhatAnotherProgramWrote) {
  QString path = scratchPath("made-by-openpyxl.xlsx");
  auto made = python(R"(
import sys, datetime, openpyxl
book = openpyxl.Workbook()
first = book.active
first.title = "病人"
first["A1"] = "編號"; first["B1"] = "英文名稱"; first["C1"] = "出生日期"
first["A2"] = 1001; first["B2"] = "  CHAN TAI MAN  "; first["C2"] = datetime.date(1970, 5, 31)
first["A3"] = 1002.25; first["B3"] = True
second = book.create_sheet("藥物")
second["B5"] = "止痛藥"
book.save(sys.argv[1])
)", {path.toStdString()});
  ASSERT_EQ(made.exitCode, 0);

  TQuorExcel excel(path);
  EXPECT_EQ(excel.getCellText(1, 1), QStringLiteral("編號"));
  EXPECT_EQ(excel.getCellText(1, 2), QStringLiteral("1001"));
  EXPECT_EQ(excel.getCellText(2, 2), QStringLiteral("CHAN TAI MAN")) << "trimmed";
  EXPECT_EQ(excel.getCellText(3, 2), QStringLiteral("1970/5/31"));
  EXPECT_EQ(excel.getCellText(1, 3), QStringLiteral("1002.25"));
  EXPECT_EQ(excel.getCellText(2, 3), QStringLiteral("TRUE"));
  EXPECT_EQ(excel.getCellText(2, 5), QString()) << "that cell is on sheet 2";

  excel.activateSheet(2);
  EXPECT_EQ(excel.getCellText(2, 5), QStringLiteral("止痛藥"));
  for (int outside : {0, 3, -1}) {
    excel.activateSheet(outside);
    EXPECT_EQ(excel.getCellText(2, 5), QStringLiteral("止痛藥")) << "sheet " << outside << " changes nothing";
  }
}

// A file that is not a workbook is not reported: a new, empty workbook
// takes its place, so an import reads a blank first cell and stops.
TEST(QuorExcelTest, UnreadableFileGivesAnEmptyNewWorkbook) {
  QString path = scratchPath("not-a-workbook.xlsx");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("plain text, not a zip package");
  file.close();

  TQuorExcel excel(path);
  EXPECT_TRUE(excel.hasWorkbook());
  EXPECT_TRUE(excel.workbookFileName().isEmpty());
  EXPECT_EQ(excel.getCellText(1, 2), QString());
  EXPECT_FALSE(excel.lastError().isEmpty());
}

// Saving reports failure, and a failed save leaves the old file whole.
TEST(QuorExcelTest, FailedSaveSaysSoAndKeepsTheOldFile) {
  TQuorExcel excel(QString{});
  excel.setCellValue(1, 1, QStringLiteral("x"));
  EXPECT_FALSE(excel.save(scratchPath("no-such-folder/out.xlsx")));
  EXPECT_FALSE(excel.lastError().isEmpty());

  // A name taken by a folder: the workbook cannot be put in place.
  QString taken = scratchPath("taken-by-a-folder.xlsx");
  ASSERT_TRUE(QDir().mkpath(taken + "/inside"));
  EXPECT_FALSE(excel.save(taken));
  EXPECT_TRUE(QFileInfo(taken + "/inside").isDir());
  EXPECT_EQ(QDir(shell_test::scratchFolder()).entryList({".export-*"}, QDir::Files | QDir::Hidden),
            QStringList{}) << "no scratch file is left behind";
}

// Root writes through a folder's permission bits, so the folder is made
// read-only by a bind mount that only a child process sees.
TEST(QuorExcelTest, FailedSaveInAReadOnlyFolderKeepsTheOldFile) {
  TQuorExcel excel(QString{});
  excel.setCellValue(1, 1, QStringLiteral("x"));
  QString folder = scratchPath("read-only");
  ASSERT_TRUE(QDir().mkpath(folder));
  QString path = folder + "/kept.xlsx";
  ASSERT_TRUE(excel.save(path));
  QByteArray before = fileBytes(path);
  excel.setCellValue(1, 1, QStringLiteral("changed"));
  ReadOnlySave outcome = saveUnderReadOnlyMount(excel, folder, path);
  if (outcome == ReadOnlySave::noNamespace) GTEST_SKIP() << "no private mount namespace can be made here";
  EXPECT_EQ(outcome, ReadOnlySave::refused)
      << (outcome == ReadOnlySave::written ? "the save went through the read-only mount"
                                           : "the child failed before saving (its message is above)");
  EXPECT_EQ(fileBytes(path), before);
  EXPECT_EQ(QDir(folder).entryList({".export-*"}, QDir::Files | QDir::Hidden), QStringList{})
      << "no scratch file is left behind";
}

// After quit nothing is read or written; a second quit does nothing.
TEST(QuorExcelTest, QuitClosesTheWorkbook) {
  TQuorExcel excel(QString{});
  excel.setCellValue(1, 1, QStringLiteral("x"));
  excel.quit();
  excel.quit();
  EXPECT_FALSE(excel.hasWorkbook());
  EXPECT_EQ(excel.getCellText(1, 1), QString());
  EXPECT_FALSE(excel.save(scratchPath("after-quit.xlsx")));
}

// Numbers read as the sheet shows them under their cells' number formats:
// a telephone number kept as a number under "0000000000" keeps its
// leading zero. The workbook is written by libxlsxwriter, as another
// program would write it.
TEST(QuorExcelTest, FormattedNumbersReadAsShown) {
  struct Case {
    double value;
    const char* format;  // null: a built-in format by `builtIn`
    int builtIn;
    const char* shown;
  };
  const Case cases[] = {
      {912345678, "0000000000", 0, "0912345678"},
      {1234567, "000-0000", 0, "123-4567"},
      {1234.5, "#,##0.00", 0, "1,234.50"},
      {1234567, nullptr, 3, "1,234,567"},
      {42, nullptr, 3, "42"},
      {0.256, "0.0%", 0, "25.6%"},
      {-12.5, "0.00;(0.00)", 0, "(12.50)"},
      {-3, "0", 0, "-3"},
      {2.5, "0", 0, "3"},
      {0, "0;-0;\"-\"", 0, "-"},
      {1500, "0.0,\"K\"", 0, "1.5K"},
      {12345, "0.00E+00", 0, "1.23E+04"},
      {0.5, "#.##", 0, ".5"},
      {7, "@", 0, "7"},
      {3.14159, "General", 0, "3.14159"},
      {99, "[Red]0.0", 0, "99.0"},
      {1001, nullptr, 0, "1001"},  // no format at all
  };
  QString path = scratchPath("formatted-numbers.xlsx");
  QFile::remove(path);
  {
    lxw_workbook* book = workbook_new(path.toLocal8Bit().constData());
    ASSERT_NE(book, nullptr);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    lxw_row_t row = 0;
    for (const Case& c : cases) {
      lxw_format* format = nullptr;
      if (c.format != nullptr || c.builtIn != 0) {
        format = workbook_add_format(book);
        if (c.format != nullptr) format_set_num_format(format, c.format);
        else format_set_num_format_index(format, uint8_t(c.builtIn));
      }
      worksheet_write_number(sheet, row++, 0, c.value, format);
    }
    // A date typed as text stays the text it is.
    worksheet_write_string(sheet, row, 0, "15/06/1975", nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  }
  TQuorExcel excel(path);
  ASSERT_EQ(excel.workbookFileName(), path) << excel.lastError().toStdString();
  int row = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(excel.getCellText(1, row++).toStdString(), c.shown) << c.value << " under " << (c.format ? c.format : "built-in");
  }
  EXPECT_EQ(excel.getCellText(1, row), QStringLiteral("15/06/1975"));
}

// A screen's grid written out: the columns after the last text column hold
// numbers wherever a cell reads as one (a fee "1,320" is 1320, which a
// sheet's SUM adds), and stay text where it does not; earlier columns and
// the titles stay text, as does everything when no column is numeric.
TEST(QuorExcelTest, GridRowsWriteTheirAmountsAsNumbers) {
  RowModel rows({{QStringLiteral("編號"), 60}, {QStringLiteral("名稱"), 100}, {QStringLiteral("費用"), 80},
                 {QStringLiteral("數量"), 80}});
  rows.setRows({{1, {"7", "FLU", "1,320", "2"}},
                {2, {"1,001", "COLD", "", "0.5"}},
                {3, {"9", "12", "abc", " -2.50 "}},
                {4, {"10", "X", "1,2x0", "1e3"}}});
  struct Expected {
    int column, row;
    bool isNumber;
    double number;
    const char* text;
  };
  struct Case {
    const char* what;
    int lastTextColumn;
    std::vector<Expected> cells;
  } cases[] = {
      {"amounts after the names", 1,
       {{3, 1, false, 0, "費用"},
        {1, 2, false, 0, "7"},
        {2, 3, false, 0, "COLD"},
        {1, 3, false, 0, "1,001"},
        {2, 4, false, 0, "12"},
        {3, 2, true, 1320, nullptr},
        {4, 2, true, 2, nullptr},
        {4, 3, true, 0.5, nullptr},
        {4, 4, true, -2.5, nullptr},
        {3, 3, false, 0, ""},
        {3, 4, false, 0, "abc"},
        {3, 5, false, 0, "1,2x0"},
        {4, 5, true, 1000, nullptr}}},  // as typed numbers read
      {"all text", -1, {{3, 2, false, 0, "1,320"}, {4, 3, false, 0, "0.5"}, {1, 2, false, 0, "7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString path = scratchPath("grid-rows.xlsx");
    QFile::remove(path);
    {
      TQuorExcel excel(path);
      writeGridRows(excel, rows, c.lastTextColumn);
      ASSERT_TRUE(excel.save(path)) << excel.lastError().toStdString();
    }
    Workbook book;
    QString error;
    ASSERT_TRUE(readWorkbook(path, book, error)) << error.toStdString();
    ASSERT_EQ(book.sheets.size(), 1u);
    for (const Expected& e : c.cells) {
      const SheetCell* cell = book.sheets[0].find(e.row, e.column);
      std::string at = "column " + std::to_string(e.column) + " row " + std::to_string(e.row);
      if (e.text != nullptr && *e.text == '\0') {
        EXPECT_TRUE(cell == nullptr || cell->shown.isEmpty()) << at;
        continue;
      }
      ASSERT_NE(cell, nullptr) << at;
      EXPECT_EQ(cell->isNumber, e.isNumber) << at;
      if (e.isNumber) EXPECT_EQ(cell->number, e.number) << at;
      else EXPECT_EQ(cell->shown.toStdString(), e.text) << at;
    }
  }
}
