// Writing a Workbook as an Office Open XML workbook (.xlsx) with
// libxlsxwriter.
//
// Text cells are written as strings and number cells as numbers; nothing
// is ever written as a formula, whatever the text looks like ("=A1" stays
// the text "=A1"). Cells marked boldAmount are bold with the number format
// "#,##0.00". Column widths given in screen pixels become the sheet's
// column widths.
//
// The file is written under a temporary name in the same folder and put in
// place only when complete: a failed write leaves an existing file as it
// was and never reports success.
//
// Thread-safety: no shared state; one call per file at a time.
#pragma once

#include <QString>

#include "client/shell/workbook.h"

// False, with `error` saying what failed, when the file cannot be written.
bool writeXlsxWorkbook(const QString& path, const Workbook& workbook, QString& error);
