// The .xls reader: HalvenorXlsReader in a child process, its cell stream
// decoded here.
#include "client/shell/xls_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <cstring>

#include "client/shell/reader_process.h"
#include "client/shell/regular_file.h"
#include "client/xls_reader/xls_cell_stream.h"

namespace {

using sheet_limits::kCells;
using sheet_limits::kColumns;
using sheet_limits::kRows;
using sheet_limits::kSheets;

// Reads the records of xls_cell_stream.h from the reader's output.
class CellStreamDecoder {
 public:
  // The decoder keeps only a reference, so `bytes` must outlive it; at the call below, run.output
  // does.
  explicit CellStreamDecoder(const QByteArray& bytes) : bytes(bytes) {}

  // The workbook the stream describes; false, with `error`, for a stream
  // that ended with the reader's failure, broke a bound or is cut short.
  bool decode(Workbook& out, QString& error) {
    // The workbook is built locally and handed to `out` only on success, so a failed decode leaves
    // `out` as it was.
    Workbook workbook;
    qint64 cells = 0;
    const QString garbled = QStringLiteral("讀取 .xls 的程式輸出損壞");
    for (;;) {
      char kind;
      if (!byte(kind)) {
        error = garbled;
        return false;
      }
      if (kind == xls_stream::kEnd) {
        // An end record followed by more bytes is treated as garbled.
        if (at != bytes.size()) break;
        out = std::move(workbook);
        return true;
      }
      if (kind == xls_stream::kError) {
        QString message;
        // The reader's own message is used when its text is whole; otherwise the stream counts as
        // garbled.
        error = text(message) ? message : garbled;
        return false;
      }
      if (kind == xls_stream::kSheet) {
        // The sheet limit is checked before the name is read, and it has its own message rather
        // than "garbled".
        if (int(workbook.sheets.size()) >= kSheets) {
          error = QStringLiteral("工作表超過上限 %1 個").arg(kSheets);
          return false;
        }
        Sheet sheet;
        if (!text(sheet.name)) break;
        workbook.sheets.push_back(std::move(sheet));
        continue;
      }
      if (kind != xls_stream::kNumber && kind != xls_stream::kText) break;
      quint32 row = 0, column = 0;
      // A cell record before any sheet record, or one whose address is cut short, is garbled.
      if (workbook.sheets.empty() || !uint32(row) || !uint32(column)) break;
      // Rows and columns count from 1. An address outside the limits is treated as garbled, not as
      // a limit being passed.
      if (row < 1 || row > quint32(kRows) || column < 1 || column > quint32(kColumns)) break;
      // Cells are counted before their value is read, so the limit is reported as soon as cell
      // kCells + 1 begins.
      if (++cells > kCells) {
        error = QStringLiteral("儲存格超過上限 %1 個").arg(kCells);
        return false;
      }
      SheetCell cell;
      if (kind == xls_stream::kNumber) {
        double value = 0;
        if (!number(value)) break;
        cell = SheetCell::numeric(value);
      } else {
        QString value;
        if (!text(value)) break;
        cell = SheetCell::text(value);
      }
      // A later cell at the same address replaces the earlier one.
      workbook.sheets.back().set(int(row), int(column), std::move(cell));
    }
    error = garbled;
    return false;
  }

 private:
  bool take(void* into, qsizetype size) {
    // The room left is compared with `size`, so `at + size` is never formed and cannot overflow.
    if (bytes.size() - at < size) return false;
    std::memcpy(into, bytes.constData() + at, size_t(size));
    at += size;
    return true;
  }
  bool byte(char& value) { return take(&value, 1); }
  bool uint32(quint32& value) {
    unsigned char b[4];
    if (!take(b, 4)) return false;
    // The value is put together byte by byte as little-endian, whatever the host's byte order.
    value = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    return true;
  }
  bool number(double& value) { return take(&value, 8); }  // little-endian, as written
  bool text(QString& value) {
    quint32 size = 0;
    // The declared length is checked against the bytes left before conversion, so a damaged length
    // fails instead of reading past the end.
    if (!uint32(size) || bytes.size() - at < qsizetype(size)) return false;
    value = QString::fromUtf8(bytes.constData() + at, qsizetype(size));
    at += size;
    return true;
  }

  const QByteArray& bytes;
  qsizetype at = 0;
};

// Why the reader's run gave no workbook, for the user; empty when it ended
// normally and its stream can be decoded.
QString runFailure(const ReaderRun& run, const XlsReaderOptions& options) {
  switch (run.outcome) {
    case ReaderRun::Outcome::NotStarted:
      return QStringLiteral("無法啟動讀取 .xls 的程式 %1 (%2)").arg(options.program, run.startError);
    case ReaderRun::Outcome::TimedOut:
      // The timeout is shown in seconds: 30000 ms gives "30".
      return QStringLiteral("讀取 .xls 的程式在 %1 秒內未完成").arg(options.timeoutMs / 1000.0);
    case ReaderRun::Outcome::TooMuchOutput:
      return QStringLiteral("儲存格的內容超過上限 %1 MB").arg(sheet_limits::kUnpackedBytes / sheet_limits::kMiB);
    case ReaderRun::Outcome::Cancelled:
      return QStringLiteral("讀取已取消");
    case ReaderRun::Outcome::Killed:
      return QStringLiteral("讀取 .xls 的程式異常結束 (信號 %1)").arg(run.signal);
    case ReaderRun::Outcome::Exited:
      if (run.exitCode != 0) return QStringLiteral("讀取 .xls 的程式異常結束 (結束碼 %1)").arg(run.exitCode);
      // A clean exit gives an empty text, and the output is then decoded.
      return QString();
  }
  // This is reached only for an outcome value that no case above names.
  return QString();
}

}  // namespace

QString xlsReaderProgram() {
  // The running executable's folder, whatever the working directory.
  QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(executable).dir().filePath(QStringLiteral("HalvenorXlsReader"));
}

bool readXlsWorkbook(const QString& path, Workbook& out, QString& error, const XlsReaderOptions& options) {
  // Only a regular file goes to the reader (a pipe would block it, a
  // device never end); here only its kind and size are looked at.
  {
    // The block closes the file again before the reader starts; only the check that it is a
    // regular file is needed from it.
    QFile opened;
    if (!openRegularFile(path, opened, error)) return false;
  }
  QFileInfo file(path);
  // Size is checked before any process is started.
  if (file.size() > sheet_limits::kFileBytes) {
    error = QStringLiteral("檔案有 %1 位元組, 超過上限 %2 MB")
                .arg(file.size())
                .arg(sheet_limits::kFileBytes / sheet_limits::kMiB);
    return false;
  }
  if (!QFileInfo(options.program).isExecutable()) {
    error = QStringLiteral("找不到讀取 .xls 的程式 %1").arg(options.program);
    qWarning("readXlsWorkbook: cannot read %s: the reader program %s is missing", qPrintable(path),
             qPrintable(options.program));
    return false;
  }
  ReaderRun run = runReaderProcess(options.program, {file.absoluteFilePath()}, options.timeoutMs,
                                   sheet_limits::kUnpackedBytes, options.cancel);
  QString failure = runFailure(run, options);
  // A cancel gives its message but is not logged as a failure.
  if (run.outcome == ReaderRun::Outcome::Cancelled) {
    error = failure;
    return false;
  }
  if (!failure.isEmpty()) {
    error = failure;
    // The reader's error output is logged with the failure to help a later diagnosis.
    qWarning("readXlsWorkbook: cannot read %s: %s; the reader's last words: %s", qPrintable(path),
             qPrintable(failure), run.errors.isEmpty() ? "(none)" : run.errors.constData());
    return false;
  }
  Workbook workbook;
  if (!CellStreamDecoder(run.output).decode(workbook, error)) return false;
  // A stream that decodes but names no sheet is still refused.
  if (workbook.sheets.empty()) {
    error = QStringLiteral("活頁簿沒有工作表");
    return false;
  }
  out = std::move(workbook);
  return true;
}
