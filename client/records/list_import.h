// The import of records from a workbook into one clinic table (patients,
// illnesses, drugs or label texts): sheet row 1 is a header; every later
// row up to the first whose column 1 is blank is one record, sent as an
// insert and answered before the next row is read.
//
// Each row starts from a fresh record: a field the row leaves blank is
// empty (or 0), a blank registration date is the moment the import began
// and a blank birth date is "no date". A cell that must hold a number or a
// date and does not, a value the field's editor refuses (field_checks.h: a
// registration date outside 1902/01/01 to 2037/12/31, a birth date before
// 1901 or after today, a fee, stock or quantity below zero), a blank name,
// a text longer than an editor's field takes (32,767 characters), and a
// blank or unknown sex under a header that names the sex column end the
// import at that row; the rows before it stay stored. A sheet with cells
// on or below the first row whose number is blank (a row without its
// number, rows lost from a damaged file) is refused before any row is
// sent. Sheet layouts:
//   patient  id, engName, chiName, regDate, birthDate, hkid, tel, mobile,
//            contactPerson, contactTel, sex ("男" male, "女" female; blank
//            is female only where the header names no sex column),
//            address, remark
//   ill      id, name, description, remark, price (thousands separators
//            allowed, blank is 0); sent with no drugs
//   drug     id, name, function, remark, totalQuantity, quantity (whole
//            numbers), label
//   label    id, name
// Dates are read as readTypedDate reads a typed date (yyyy/m/d, yyyy-m-d,
// yyyymmdd or the workstation's short date form; client/shell/
// typed_dates.h), optionally followed by a time "h:mm" or "h:mm:ss", in
// the workstation's local time. A date cell formatted as a date in the
// workbook reads as yyyy/m/d.
//
// Progress: the import tells how far it has come before the first row and
// after every row sent, and stops before the next row when told to; the
// rows sent stay stored.
//
// Thread-safety: GUI thread only (it talks over the client's connection).
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

#include "client/records/list_description.h"

class ServerSession;
class TQuorExcel;

struct ImportOutcome {
  int stored = 0;        // rows the server accepted
  int refused = 0;       // rows the server refused (status below -1)
  int failedRow = 0;     // sheet row that ended the import (0: none)
  int failedColumn = 0;  // its column, when a cell ended it (0: none)
  // Why it ended there, as the user reads it: the sheet row, the column
  // (letter and field) and what is wrong, e.g.
  //   第 2 行 E 欄 (出生日期): 'E567890(1)' 不是日期. 日期請寫成 ...
  // or the row and the lost connection.
  QString error;
  // The progress observer stopped it with rows still to send.
  bool stopped = false;
};

// Told `rowsDone` of `rowsTotal` rows were sent (0 before the first);
// false stops the import before the next row.
using ImportProgress = std::function<bool(int rowsDone, int rowsTotal)>;

// The data rows an import of the active sheet reads: sheet rows 2 up to
// the first whose column 1 is blank.
int importRowCount(const TQuorExcel& sheet);

// Imports the active sheet of `sheet` into `layout`'s table over
// `connection`; `refused(row)` runs for each sheet row the server refused.
ImportOutcome importSheet(ImportLayout layout, const TQuorExcel& sheet, ServerSession& connection,
                          const QDateTime& importMoment, const std::function<void(int)>& refused,
                          const ImportProgress& progress = {});

// Reads a date cell as above; false when it is not such a date.
bool readSheetDate(const QString& text, QDateTime& when);
