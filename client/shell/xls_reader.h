// Reading old Excel 97-2003 workbooks (.xls).
//
// libfreexl reads damaged files out of bounds, so it never runs in the
// client: the program HalvenorXlsReader (client/xls_reader/), installed
// beside the client's executable, reads the file in a child process and
// hands the cells back over a pipe (xls_cell_stream.h). A reader that
// crashes, hangs past the time limit or writes more than the bounds of
// sheet_limits.h allow makes the file unreadable; the client goes on. So
// does a file the program finds libfreexl cannot read whole: a text too
// long for it, a sheet whose cells it did not all give back (the reason
// names the sheet, row and column).
//
// Thread-safety: the functions keep no state; one call per file at a time,
// from any thread.
#pragma once

#include <QString>
#include <atomic>

#include "client/shell/sheet_limits.h"
#include "client/shell/workbook.h"

// HalvenorXlsReader in the folder of the running executable.
QString xlsReaderProgram();

struct XlsReaderOptions {
  QString program = xlsReaderProgram();
  int timeoutMs = sheet_limits::kXlsReadSeconds * 1000;
  // When given and set, the reader program is killed and the read fails
  // with "讀取已取消".
  const std::atomic<bool>* cancel = nullptr;
};

// Reads the .xls file at `path` into `out`. False, with `error` saying why
// (in Chinese: it reaches the user), when the file cannot be read whole.
bool readXlsWorkbook(const QString& path, Workbook& out, QString& error,
                     const XlsReaderOptions& options = XlsReaderOptions{});
