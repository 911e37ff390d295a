// The report command (10) of the command table: the clinic's statistics
// over a date range, and one patient's consultation history, as rows of
// text cells for the reports grid.
//
// Request body (coded in protocol.h): the report name (string), int32
// from, int32 to (date stamps, seconds since 1970, both ends included);
// "PatientIll" adds the int32 oid of the patient.
//
// Reply: the rows' cells one after another, then an empty string; no count
// and no status. No first cell of a row is ever empty. The rows stop at the
// bound of reply_bound.h (at least one row comes), and names are cut as
// list cells are (cutCell). Fees are written by
// formatNumber, quantities and averages by formatDecimals
// (common/numbers/number_format.h); counts and ids are plain decimals.
//
//   "Booking"    per day with bookings, oldest first: "d/m", count
//   "Checking"   per day with consultations, oldest first: "d/m", count,
//                sum of their fees
//   "Drug"       per drug in id order, every drug: id, name, times given,
//                quantity given ("0" and "0" when no consultation in the
//                range gave it), stock
//   "Ill"        per illness treated in the range, in id order: id, name,
//                patients, consultations, sum of its fees, average fee per
//                patient
//   "Patient"    per patient seen in the range, in id order: id, engName,
//                chiName, number of illnesses on record, consultations,
//                sum of their fees
//   "PatientIll" per consultation of the patient in the range, newest
//                first, rows of three cells: a head row ("日期:", "",
//                "date time 總費用: fee"), a row per illness treated
//                ("病患:" first, then "-"; id; "name 費用: fee"), a row per
//                drug given ("藥物:" first, then "-"; id; "name : quantity")
//                and a separator row of three "*****"
//
// Day labels are the day of the month and the month number of the
// server's local time ("5/3" for 5 March); consecutive records of the same
// day and month form one group whatever their year.
//
// An unknown report name gets one empty string, and so does a report the
// employee may not read (staff_rights.h: the statistics need the reports
// screen, the history the consultation screen); a session whose employee
// record is gone ends after that answer.
#pragma once

class WWWconnection;
struct ServiceContext;

// Receives the request, begins the exclusive transaction and appends the
// reply; the command server commits and sends it. Always true.
bool handleReport(ServiceContext& context, WWWconnection& con);
