// The .xls reader: libfreexl runs in the reader program HalvenorXlsReader,
// a child process, so that a damaged file that crashes or hangs it is only
// an unreadable file for the client. The reader program is the real one,
// built beside this test program as beside the client.
#include "client/shell/xls_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "client/shell/quor_excel.h"
#include "client/shell/reader_process.h"
#include "client/shell/shell_test_support.h"
#include "client/shell/xlsx_reader.h"

using shell_test::python;
using shell_test::scratchPath;

namespace {

QString testFile(const char* name) { return QStringLiteral(HALVENOR_SOURCE_DIR "/client/shell/testdata/") + name; }

// Writes an .xls workbook with python3-xlwt; `script` gets `book` and ends
// with book.save(path) done for it.
bool makeXls(const QString& path, const std::string& script) {
  auto made = python("import sys, datetime, xlwt\nbook = xlwt.Workbook(encoding='utf-8')\n" + script +
                         "\nbook.save(sys.argv[1])\n",
                     {path.toStdString()});
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return made.exitCode == 0;
}

QString cellText(const Workbook& book, size_t sheet, int row, int column) {
  const SheetCell* cell = sheet < book.sheets.size() ? book.sheets[sheet].find(row, column) : nullptr;
  return cell == nullptr ? QStringLiteral("<none>") : cell->shown;
}

}  // namespace

TEST(XlsReaderTest, ReadsAWorkbookThroughTheReaderProgram) {
  ASSERT_TRUE(QFileInfo(xlsReaderProgram()).isExecutable()) << xlsReaderProgram().toStdString();
  QString path = scratchPath("patients.xls");
  ASSERT_TRUE(makeXls(path, R"(
first = book.add_sheet('病人')
first.write(0, 0, '編號'); first.write(0, 1, '英文名稱'); first.write(0, 2, '中文名稱')
first.write(1, 0, 1001); first.write(1, 1, 'CHAN TAI MAN'); first.write(1, 2, '陳大文')
first.write(2, 0, 2.5)
book.add_sheet('藥物').write(4, 1, '止痛藥')
)"));
  Workbook book;
  QString error;
  ASSERT_TRUE(readWorkbook(path, book, error)) << error.toStdString();
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, QStringLiteral("病人"));
  EXPECT_EQ(cellText(book, 0, 1, 2), QStringLiteral("英文名稱"));
  EXPECT_EQ(cellText(book, 0, 2, 1), QStringLiteral("1001"));
  EXPECT_EQ(cellText(book, 0, 2, 3), QStringLiteral("陳大文"));
  EXPECT_EQ(cellText(book, 0, 3, 1), QStringLiteral("2.5"));
  EXPECT_EQ(book.sheets[1].name, QStringLiteral("藥物"));
  EXPECT_EQ(cellText(book, 1, 5, 2), QStringLiteral("止痛藥"));
}

// Damaged files that make libfreexl free a wild pointer or read past a
// stack buffer (AddressSanitizer stops it there; elsewhere freexl refuses
// the file): each is an unreadable file, and this process goes on.
TEST(XlsReaderTest, ReaderThatCrashesMakesTheFileUnreadable) {
  struct Case {
    const char* what;
    QString path;
    const char* says;  // part of the reason, or "" for any
  } cases[] = {
      {"a file that crashes freexl", testFile("damaged-frees-wild-pointer.xls"), "異常結束"},
      {"a file that overreads in freexl's iconv", testFile("damaged-overreads-in-iconv.xls"), ""},
  };
  for (const Case& c : cases) {
    Workbook book;
    QString error;
    EXPECT_FALSE(readXlsWorkbook(c.path, book, error)) << c.what;
    EXPECT_FALSE(error.isEmpty()) << c.what;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.what << ": " << error.toStdString();
  }
}

// Only regular files are read: a named pipe chosen as a workbook used to
// block the reader for ever (the .xlsx reader) or until its time limit
// (the .xls reader program), a link to a device never ended, a directory
// said so in English. Each is refused at once, in Chinese, by either
// reader.
TEST(XlsReaderTest, OnlyRegularFilesAreRead) {
  QString folder = scratchPath("special");
  QDir().mkpath(folder);
  auto make = [&](const QString& name, const std::function<int(const QByteArray&)>& create) {
    QString path = QDir(folder).filePath(name);
    QFile::remove(path);
    QDir(path).removeRecursively();
    EXPECT_EQ(create(QFile::encodeName(path)), 0) << name.toStdString();
    return path;
  };
  auto fifo = [](const QByteArray& path) { return mkfifo(path.constData(), 0600); };
  auto directory = [](const QByteArray& path) { return mkdir(path.constData(), 0700); };
  auto zero = [](const QByteArray& path) { return symlink("/dev/zero", path.constData()); };
  struct Case {
    QString path;
    const char* says;
  } cases[] = {
      {make(QStringLiteral("pipe.xlsx"), fifo), "具名管道"},
      {make(QStringLiteral("pipe.xls"), fifo), "具名管道"},
      {make(QStringLiteral("folder.xlsx"), directory), "是資料夾"},
      {make(QStringLiteral("folder.xls"), directory), "是資料夾"},
      {make(QStringLiteral("zero.xlsx"), zero), "是裝置"},
      {make(QStringLiteral("zero.xls"), zero), "是裝置"},
  };
  for (const Case& c : cases) {
    Workbook book;
    QString error;
    EXPECT_FALSE(readWorkbook(c.path, book, error)) << c.path.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.path.toStdString() << ": " << error.toStdString();
  }
}

// Cancelling a read under way kills the reader program at once: it is
// held before reading (HALVENOR_TEST_HOLD_XLS_READER) until killed, so
// only the cancel can end the read before its 30-second limit.
TEST(XlsReaderTest, CancelKillsTheReaderProgram) {
  QString path = scratchPath("held.xls");
  ASSERT_TRUE(makeXls(path, "book.add_sheet('Only').write(0, 0, 'x')"));
  qputenv("HALVENOR_TEST_HOLD_XLS_READER", "1");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  XlsReaderOptions options;
  options.cancel = &cancel;
  Workbook book;
  QString error;
  bool read = readXlsWorkbook(path, book, error, options);
  canceller.join();
  qunsetenv("HALVENOR_TEST_HOLD_XLS_READER");
  EXPECT_FALSE(read);
  EXPECT_EQ(error, QStringLiteral("讀取已取消"));
}

// A workbook without sheets is refused (freexl cannot even count its
// sheets), and the bridge then holds its new, empty workbook instead of
// reading a sheet that is not there.
TEST(XlsReaderTest, WorkbookWithoutSheetsIsRefused) {
  QString path = scratchPath("no-sheets.xls");
  // xlwt writes no workbook without a sheet; its one sheet record is
  // renamed to a record type that readers skip.
  auto made = python(R"(
import sys, io, xlwt
book = xlwt.Workbook(encoding='utf-8')
book.add_sheet('Only').write(0, 0, 'x')
buffer = io.BytesIO(); book.save(buffer); data = bytearray(buffer.getvalue())
at = data.find(b'\x85\x00\x0c\x00')
assert at > 0
data[at:at + 2] = b'\x00\x08'
open(sys.argv[1], 'wb').write(data)
)", {path.toStdString()});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  Workbook book;
  QString error;
  EXPECT_FALSE(readWorkbook(path, book, error));
  EXPECT_FALSE(error.isEmpty());

  TQuorExcel excel(path);
  EXPECT_TRUE(excel.workbookFileName().isEmpty());
  EXPECT_EQ(excel.getCellText(1, 1), QString());
}

// What the reader program hands back is checked: a stream without sheets,
// cut short, with a cell outside the sheet or with bytes after its end is
// no workbook; a failure the program reports is passed on. (Stand-in
// reader programs, shell scripts, write these streams.)
TEST(XlsReaderTest, StreamThatIsNoWholeWorkbookIsRefused) {
  struct Case {
    const char* what;
    const char* stream;  // printf format
    const char* says;
  } cases[] = {
      {"a workbook without sheets", "Z", "沒有工作表"},
      {"a stream cut after a sheet", "S\\000\\000\\000\\000", "輸出損壞"},
      {"a cell in row 0", "S\\000\\000\\000\\000T\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000Z",
       "輸出損壞"},
      {"a cell before any sheet", "T\\001\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000Z", "輸出損壞"},
      {"bytes after the end", "S\\000\\000\\000\\000Zjunk", "輸出損壞"},
      {"a failure the reader reports", "E\\006\\000\\000\\000reason", "reason"},
  };
  int n = 0;
  for (const Case& c : cases) {
    QString program = scratchPath(QStringLiteral("stand-in-reader-%1").arg(++n));
    {
      QFile script(program);
      ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
      script.write(QByteArray("#!/bin/sh\nprintf '") + c.stream + "'\n");
    }
    ASSERT_EQ(chmod(program.toLocal8Bit().constData(), 0755), 0);
    XlsReaderOptions options;
    options.program = program;
    Workbook book;
    QString error;
    EXPECT_FALSE(readXlsWorkbook(testFile("damaged-frees-wild-pointer.xls"), book, error, options)) << c.what;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.what << ": " << error.toStdString();
  }
}

TEST(XlsReaderTest, MissingReaderProgramIsSaid) {
  XlsReaderOptions options;
  options.program = scratchPath("no-such-reader");
  Workbook book;
  QString error;
  EXPECT_FALSE(readXlsWorkbook(testFile("damaged-frees-wild-pointer.xls"), book, error, options));
  EXPECT_TRUE(error.contains(options.program)) << error.toStdString();
}

// The child process itself: a crash, a program that closes its output and
// stays, and endless output each end in their own outcome, the program
// stopped and waited for.
TEST(ReaderProcessTest, CrashHangAndEndlessOutputAreStopped) {
  ReaderRun crash = runReaderProcess("/bin/sh", {"-c", "echo partial; kill -SEGV $$"}, 10000, 1024);
  EXPECT_EQ(crash.outcome, ReaderRun::Outcome::Killed);
  EXPECT_EQ(crash.signal, SIGSEGV);
  EXPECT_EQ(crash.output, QByteArray("partial\n"));

  ReaderRun silent = runReaderProcess("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 600"}, 500, 1024);
  EXPECT_EQ(silent.outcome, ReaderRun::Outcome::TimedOut);

  ReaderRun endless = runReaderProcess("/usr/bin/yes", {}, 10000, 1024 * 1024);
  EXPECT_EQ(endless.outcome, ReaderRun::Outcome::TooMuchOutput);
  EXPECT_LE(endless.output.size(), 1024 * 1024 + 65536);

  ReaderRun done = runReaderProcess("/bin/sh", {"-c", "printf abc; echo oops >&2; exit 3"}, 10000, 1024);
  EXPECT_EQ(done.outcome, ReaderRun::Outcome::Exited);
  EXPECT_EQ(done.exitCode, 3);
  EXPECT_EQ(done.output, QByteArray("abc"));
  EXPECT_EQ(done.errors, QByteArray("oops\n"));

  ReaderRun missing = runReaderProcess(scratchPath("no-such-program"), {}, 10000, 1024);
  EXPECT_EQ(missing.outcome, ReaderRun::Outcome::NotStarted);
  EXPECT_FALSE(missing.startError.isEmpty());
}

// Texts whose characters run over more than two of the file's records
// (over about 16,400 bytes) are more than libfreexl reads: it refused such
// a file as one whose sheets it could not count, showed another text in
// its place, or crashed. Such a cell is refused by its row and column
// before libfreexl sees the file; the longest texts it reads come back
// whole.
TEST(XlsReaderTest, TextsTooLongForTheReaderAreRefusedByTheirCell) {
  struct Case {
    const char* text;  // a Python expression
    int characters;
    bool read;
  } cases[] = {
      {"'x' * 16400", 16400, true},  {"'x' * 16500", 16500, false}, {"'x' * 20000", 20000, false},
      {"'陳' * 8200", 8200, true},  {"'陳' * 8300", 8300, false},  {"'陳' * 16000", 16000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QString path = scratchPath("long-text.xls");
    ASSERT_TRUE(makeXls(path, std::string("sheet = book.add_sheet('病人')\n"
                                          "sheet.write(0, 0, '編號'); sheet.write(1, 0, 5001); sheet.write(1, 1, 'ANN')\n"
                                          "sheet.write(1, 12, ") + c.text + ")\nsheet.write(2, 0, 5002)"));
    Workbook book;
    QString error;
    const bool read = readWorkbook(path, book, error);
    EXPECT_EQ(read, c.read) << error.toStdString();
    if (c.read) {
      EXPECT_EQ(cellText(book, 0, 2, 13).size(), c.characters);
      EXPECT_EQ(cellText(book, 0, 3, 1).toStdString(), "5002");
    } else {
      EXPECT_EQ(error.toStdString(), QStringLiteral("工作表 病人 第 2 列 M 欄的文字有 %1 個字元, 太長, 讀取 .xls 的程式無法"
                                                    "讀取. 請用 Excel 把檔案另存為 .xlsx 後再匯入")
                                         .arg(c.characters)
                                         .toStdString());
    }
  }
}

// A damaged file is read whole or refused: each 512-byte block of a sound
// workbook of 200 patients zeroed in turn (as a bad sector does) used to
// leave libfreexl reading the rows before it, and the rest lost, as a
// success. Now every such file reads as the sound one or is refused.
TEST(XlsReaderTest, DamagedFileIsReadWholeOrRefused) {
  QString sound = scratchPath("two-hundred.xls");
  ASSERT_TRUE(makeXls(sound, R"(
sheet = book.add_sheet('Sheet1')
for c, title in enumerate(['編號', '英文名稱', '中文名稱']): sheet.write(0, c, title)
for r in range(1, 201):
    sheet.write(r, 0, 5000 + r); sheet.write(r, 1, 'NAME %d' % r); sheet.write(r, 2, '陳%d' % r)
)"));
  Workbook whole;
  QString error;
  ASSERT_TRUE(readWorkbook(sound, whole, error)) << error.toStdString();
  ASSERT_EQ(whole.sheets.size(), 1u);
  ASSERT_EQ(cellText(whole, 0, 201, 3), QStringLiteral("陳200"));
  QFile file(sound);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  int refused = 0;
  for (qsizetype block = 0; block + 512 <= bytes.size(); block += 512) {
    QByteArray damaged = bytes;
    damaged.replace(block, 512, QByteArray(512, '\0'));
    QString path = scratchPath("damaged.xls");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(damaged) == damaged.size());
    out.close();
    Workbook book;
    if (!readWorkbook(path, book, error)) {
      ++refused;
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    ASSERT_EQ(book.sheets.size(), 1u) << "block at " << block;
    EXPECT_EQ(book.sheets[0].cells.size(), whole.sheets[0].cells.size()) << "block at " << block;
    for (const auto& [at, cell] : whole.sheets[0].cells) {
      EXPECT_EQ(cellText(book, 0, at.first, at.second), cell.shown) << "block at " << block;
    }
  }
  // The blocks that hold the cells themselves are damage no reading hides.
  EXPECT_GT(refused, 20);
}

// libfreexl gives no formula cells: a sheet with one is refused by the
// cell, not read as if the cell were blank.
TEST(XlsReaderTest, FormulaCellsAreRefusedByTheirCell) {
  QString path = scratchPath("formula.xls");
  ASSERT_TRUE(makeXls(path, R"(
sheet = book.add_sheet('Sheet1')
sheet.write(0, 0, '編號'); sheet.write(1, 0, 5001); sheet.write(1, 1, 'ANN')
sheet.write(2, 0, xlwt.Formula('A2+1')); sheet.write(2, 1, 'BOB')
)"));
  Workbook book;
  QString error;
  EXPECT_FALSE(readWorkbook(path, book, error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("工作表 Sheet1 第 3 列 A 欄是公式"))) << error.toStdString();
}

// A sound sheet whose dimensions reach past its last value (cells with a
// border and nothing in them) reads as it is: only lost cells refuse it.
TEST(XlsReaderTest, FormattedEmptyRowsAreNoLoss) {
  QString path = scratchPath("bordered.xls");
  ASSERT_TRUE(makeXls(path, R"(
sheet = book.add_sheet('Sheet1')
sheet.write(0, 0, '編號'); sheet.write(1, 0, 5001)
bordered = xlwt.easyxf('borders: left thin')
for r in range(2, 30): sheet.write(r, 1, '', bordered)
book.add_sheet('Empty')
)"));
  Workbook book;
  QString error;
  ASSERT_TRUE(readWorkbook(path, book, error)) << error.toStdString();
  EXPECT_EQ(cellText(book, 0, 2, 1), QStringLiteral("5001"));
  EXPECT_EQ(book.sheets.size(), 2u);
}
