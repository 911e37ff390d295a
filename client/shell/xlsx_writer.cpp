// The .xlsx writer over libxlsxwriter.
#include "client/shell/xlsx_writer.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>

namespace {

// Excel measures columns in characters of its default font (7 pixels each
// plus 5 of padding).
double characterWidth(double pixels) { return pixels <= 5 ? 0 : (pixels - 5) / 7.0; }

// A sheet name Excel accepts: not empty, at most 31 characters, none of
// the reserved ones, unique in the workbook.
QString sheetName(const QString& wanted, int index, QStringList& used) {
  // Each reserved character becomes an underscore before truncation, so "Q1/Q2" becomes "Q1_Q2",
  // and the 31-character cut then applies to the replaced text.
  QString name = wanted;
  for (QChar reserved : QStringLiteral("[]:*?/\\")) name.replace(reserved, '_');
  name = name.left(31);
  // Excel compares sheet names without regard to case, so "Data" and "DATA" collide. A collision
  // or an empty name falls back to the one-based position, so the third sheet becomes "Sheet3".
  if (name.isEmpty() || used.contains(name, Qt::CaseInsensitive)) {
    name = QStringLiteral("Sheet%1").arg(index + 1);
  }
  // The chosen name is recorded, fallback included, so later sheets are checked against it too.
  used.append(name);
  return name;
}

bool writeSheets(lxw_workbook* book, const Workbook& workbook, QString& error) {
  // One format object serves every boldAmount cell of every sheet, and it belongs to the
  // libxlsxwriter workbook.
  lxw_format* amount = workbook_add_format(book);
  format_set_bold(amount);
  format_set_num_format(amount, "#,##0.00");
  QStringList used;
  for (size_t index = 0; index < workbook.sheets.size(); ++index) {
    const Sheet& sheet = workbook.sheets[index];
    QByteArray name = sheetName(sheet.name, int(index), used).toUtf8();
    lxw_worksheet* worksheet = workbook_add_worksheet(book, name.constData());
    if (worksheet == nullptr) {
      error = QStringLiteral("無法加入工作表 %1").arg(sheet.name);
      return false;
    }
    for (const auto& [column, pixels] : sheet.columnWidths) {
      // Columns and rows are one-based in Sheet and zero-based in libxlsxwriter, so column 1
      // becomes column 0.
      worksheet_set_column(worksheet, column - 1, column - 1, characterWidth(pixels), nullptr);
    }
    for (const auto& [place, cell] : sheet.cells) {
      lxw_row_t row = place.first - 1;
      lxw_col_t column = place.second - 1;
      lxw_format* format = cell.boldAmount ? amount : nullptr;
      lxw_error status;
      // Text always goes through worksheet_write_string, never a formula call, so a leading "="
      // stays literal.
      if (cell.isNumber) {
        status = worksheet_write_number(worksheet, row, column, cell.number, format);
      } else {
        QByteArray text = cell.shown.toUtf8();
        status = worksheet_write_string(worksheet, row, column, text.constData(), format);
      }
      // The first failing cell stops the whole write, and the message names the sheet and the
      // one-based row and column.
      if (status != LXW_NO_ERROR) {
        error = QStringLiteral("%3 第 %1 行第 %2 欄無法寫入: %4")
                    .arg(place.first).arg(place.second).arg(sheet.name)
                    .arg(lxw_strerror(status));
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool writeXlsxWorkbook(const QString& path, const Workbook& workbook, QString& error) {
  QFileInfo target(path);
  // A temporary name beside the target, so the final rename stays on one
  // filesystem.
  QTemporaryFile scratch(target.absoluteDir().filePath(".export-XXXXXX.xlsx"));
  if (!scratch.open()) {
    error = QStringLiteral("無法在 %1 建立檔案: %2").arg(target.absolutePath(), scratch.errorString());
    return false;
  }
  // A workbook the user can share, not a private scratch file.
  scratch.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  // The Qt handle is closed so libxlsxwriter can create the file at this path itself. The
  // QTemporaryFile object still removes that path when it goes out of scope, unless auto-removal
  // is turned off.
  QByteArray scratchName = QFile::encodeName(scratch.fileName());
  scratch.close();

  lxw_workbook* book = workbook_new(scratchName.constData());
  if (book == nullptr) {
    error = QStringLiteral("無法建立活頁簿 %1").arg(scratch.fileName());
    return false;
  }
  Workbook oneSheet;
  // An empty Workbook is written with one unnamed sheet, which sheetName calls "Sheet1", so the
  // file has at least one sheet.
  const Workbook& written = workbook.sheets.empty() ? (oneSheet.sheets.emplace_back(), oneSheet) : workbook;
  bool filled = writeSheets(book, written, error);
  // The workbook is closed even after a failed fill so libxlsxwriter releases it. A fill error
  // then takes precedence over a close error.
  lxw_error closed = workbook_close(book);
  if (!filled) return false;
  if (closed != LXW_NO_ERROR) {
    error = QStringLiteral("寫入 %1 失敗: %2").arg(path, lxw_strerror(closed));
    return false;
  }
  // On the same filesystem the rename replaces the target in one step. On failure the scratch file
  // is removed when `scratch` is destroyed, and the old target stays as it was.
  if (std::rename(scratchName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
    error = QStringLiteral("無法以 %1 存放活頁簿").arg(path);
    return false;
  }
  // Auto-removal is turned off only after the rename has succeeded.
  scratch.setAutoRemove(false);
  return true;
}
