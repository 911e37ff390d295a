// Reading spreadsheet files into a Workbook: Office Open XML workbooks
// (.xlsx, a zip of XML parts, read with ZipArchive and QXmlStreamReader) and
// old Excel 97-2003 workbooks (.xls, xls_reader.h).
//
// What is read: every worksheet in workbook order with its name, and every
// cell's value: text (shared, inline or a formula's cached text), numbers,
// booleans ("TRUE"/"FALSE"), error values as their text. Numbers whose
// cell format is a date show as "yyyy/M/d" (with " h:mm" when the format
// has a time) when they are a day of Excel's calendar (up to 9999/12/31),
// else as the number; the date is the calendar's own, counted from
// 1899/12/30, or from 1904/01/01 in a workbook of the 1904 date system
// (workbookPr date1904), whatever the local time zone; numbers under another number format of an .xlsx show as
// that format shows them (formatSheetNumber: "0000000000" gives
// "0912345678"), and in their shortest form under General or a format it
// does not take. The .xls reader shows numbers in their shortest form
// (libfreexl gives no number formats). Formulas are never evaluated: the
// cached value is read.
//
// A file is read whole or not at all: a damaged part that holds cells or
// says how they read (the worksheets, the shared strings, the styles),
// broken XML, a formula cell without its stored value (it is never
// worked out here), an entity reference other than XML's own five (undeclared
// or external), a number format code longer than Excel's 255 characters,
// a cell that names a shared string that is not there, a
// reference outside the sheet, a workbook without worksheets, and a file
// beyond the bounds of sheet_limits.h are refused with the reason in
// `error` (Chinese: the caller shows it after "無法讀取檔案 <file>: ").
//
// Thread-safety: the functions keep no state and touch no widgets; one
// call per file at a time, from any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>

#include "client/shell/workbook.h"
#include "client/shell/xls_reader.h"

// Reads the .xlsx file at `path` into `out`. False, with `error` saying
// what was wrong, when the file cannot be opened or read whole. Only a
// regular file is opened (regular_file.h). When `cancel` is given and
// becomes true, the read stops at its next row or string and fails with
// "讀取已取消".
bool readXlsxWorkbook(const QString& path, Workbook& out, QString& error,
                      const std::atomic<bool>* cancel = nullptr);

// The same for the bytes of an .xlsx file held in memory.
bool readXlsxBytes(const QByteArray& bytes, Workbook& out, QString& error);

// Picks the reader by the name's extension (case-insensitive): ".xls"
// reads as an old workbook, anything else as .xlsx.
bool readWorkbook(const QString& path, Workbook& out, QString& error,
                  const std::atomic<bool>* cancel = nullptr);
