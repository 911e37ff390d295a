// The readers of the server replies the client shows: the login, a fetched
// record, list pages, the employee list, the staff-message page and rows of
// text cells (child rows, report rows).
//
// A reader takes the whole reply in its layout or refuses it: a reply that
// ends early, holds a value no sound server sends (a negative count, a page
// larger than any page the server sends, more rows than its count) or
// carries bytes after its end is a bad reply, and the reader says why
// (ReplyProblem). A refused reply gives the caller nothing to show: no
// screen shows part of a reply. And its connection is closed
// (ServerReply::refuse()): what follows it in the stream cannot be trusted
// to answer the next request. The server's own sound refusal of a list is
// not a refused reply.
//
// The readers only read: they make no window (the fuzz target runs them
// without any), and showing a refusal is the caller's (reply_failure.h).
//
// Thread-safety: none; the GUI thread reads its replies one at a time.
#pragma once

#include <stdint.h>

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "client/shell/server_reply.h"
#include "common/dialogs/row_grid.h"
#include "service/list_command.h"

// Why a reply was refused; empty (false) when it was read whole.
struct ReplyProblem {
  std::string reason;
  // The server answered, soundly, that it does not run the list asked for
  // (a condition it will not run): a refusal, not a damaged reply.
  bool refusedByServer = false;
  explicit operator bool() const { return !reason.empty(); }
};

// ---- The login (status, then for an accepted login the Employee record
// and the clinic name) ----
enum class LoginAnswer { accepted, refused, versionRefused };
struct LoginReplyContent {
  LoginAnswer answer = LoginAnswer::refused;
  int32_t employeeOid = 0;  // accepted only: the employee's record id (> 0)
  QString clinicName;       // accepted only
  // Refused only: why, when the server said (a login turned away at the
  // server's limit of sessions at once); empty for a refused password.
  QString refusalReason;
};
ReplyProblem readLoginReply(ServerReply& reply, LoginReplyContent& content);

// `problem`, after telling the reply's session when it refuses the reply.
ReplyProblem refusing(const ServerReply& reply, ReplyProblem problem);

// ---- One record: the encoding of T at the read position ----
template <class T>
ReplyProblem readRecordFrom(ServerReply& reply, T& record) {
  reply.readRecord(record);
  if (reply.isMalformed()) return refusing(reply, {"the record ends early"});
  return {};
}
// A get reply that holds nothing but the status and, when it is -1, the
// record (Employee, EmpMsg). `status` is the status read.
template <class T>
ReplyProblem readRecordReply(ServerReply& reply, int32_t& status, T& record) {
  status = reply.readInt32();
  if (reply.isMalformed()) return refusing(reply, {"the reply holds no status"});
  if (status != statusOk) return {};
  if (ReplyProblem problem = readRecordFrom(reply, record)) return problem;
  if (!reply.atEnd()) return refusing(reply, {"bytes follow the record"});
  return {};
}

// After a reader went through the rest of a get reply (an editor's
// recordToForm: the record and its child rows): refused when the reply
// ended before what was read, or holds bytes after it.
ReplyProblem wholeRecordReply(const ServerReply& reply);

// ---- Rows of text cells, read until a row's first cell is empty ----
// Each row has `columns` cells (the first one not empty). Refused when the
// reply ends inside the rows or before the empty cell that ends them, or
// when more than `maxRows` rows come.
ReplyProblem readTextRows(ServerReply& reply, int columns, size_t maxRows, std::vector<QStringList>& rows);

// ---- A page of the list command (Drug, Label, Ill, Patient, Booking,
// Checking): the count, then the rows from `start` on ----
struct ListPage {
  int32_t total = 0;
  std::vector<QStringList> rows;
};
// The largest page the server sends (the server setup allows no larger
// page size).
inline constexpr size_t maxPageRows = size_t(largestListPageSize);
// Refused besides as readTextRows does: a negative count, more rows than
// the count leaves from `start`, bytes after the rows.
ReplyProblem readListPage(ServerReply& reply, int columns, int32_t start, ListPage& page);
// The same page as the grid keeps it (oid_rows.h): each row's first text is
// its record id, the rest its cells. The strings of the rows already in
// `rows` are reused; `rows` ends with the page's rows, whatever came.
ReplyProblem readListPage(ServerReply& reply, int columns, int32_t start, int32_t& total,
                          std::vector<GridRow>& rows);

// ---- The employee list: the count, then per employee int32 oid, id and
// name (no paging), then an empty string ----
struct EmployeeListRow {
  int32_t oid = 0;
  QString id;
  QString name;
};
// Larger than any clinic's staff.
inline constexpr int32_t maxEmployees = largestEmployeeList;
// Refused when the count is negative or above maxEmployees, when the rows
// end early, or when bytes follow them.
ReplyProblem readEmployeeList(ServerReply& reply, std::vector<EmployeeListRow>& employees);

// ---- The staff-message page: the count, the messages (oid text, int32
// stamp, sender, addressee, text) from `start` on, then the logged-in
// staff (oid text, name) ----
struct MessageListRow {
  QString oid;
  int32_t stamp = 0;
  QString sender;
  QString addressee;
  QString text;
};
struct MessagePage {
  int32_t total = 0;
  std::vector<MessageListRow> messages;
  std::vector<QStringList> online;  // {oid text, name}
};
// Refused as a list page is; the staff list as text rows of at most
// maxEmployees.
ReplyProblem readMessagePage(ServerReply& reply, int32_t start, MessagePage& page);
