// Reading spreadsheet files into a Workbook: Office Open XML workbooks
// (.xlsx, a zip of XML parts, read with ZipArchive and QXmlStreamReader) and
// old Excel 97-2003 workbooks (.xls, through libfreexl).
//
// What is read: every worksheet in workbook order with its name, and every
// cell's value: text (shared, inline or a formula's cached text), numbers,
// booleans ("TRUE"/"FALSE"), error values as their text. Numbers whose
// cell format is a date show as "yyyy/M/d" (with " h:mm" when the format
// has a time); numbers under another number format of an .xlsx show as
// that format shows them (formatSheetNumber: "0000000000" gives
// "0912345678"), and in their shortest form under General or a format it
// does not take. The .xls reader shows numbers in their shortest form
// (libfreexl gives no number formats). Formulas are never evaluated: the
// cached value is read.
//
// Thread-safety: the functions keep no state; one call per file at a time.
#pragma once

#include <QString>

#include "client/shell/workbook.h"

// Reads the .xlsx file at `path` into `out`. False, with `error` saying
// what was wrong, when the file cannot be opened or is not a workbook.
bool readXlsxWorkbook(const QString& path, Workbook& out, QString& error);

// Reads the .xls file at `path` into `out`; false with `error` as above.
bool readXlsWorkbook(const QString& path, Workbook& out, QString& error);

// Picks the reader by the name's extension (case-insensitive): ".xls"
// reads as an old workbook, anything else as .xlsx.
bool readWorkbook(const QString& path, Workbook& out, QString& error);
