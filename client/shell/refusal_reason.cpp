// Why the server refused a request (refusal_reason.h).
#include "client/shell/refusal_reason.h"

#include <stdio.h>

#include "client/shell/reply_failure.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_requests.h"
#include "client/shell/session_globals.h"
#include "service/staff_rights.h"

namespace {

bool allows(const StaffRights& rights, const std::string& table, RefusedRequest request) {
  switch (request) {
    case RefusedRequest::list: return mayRead(rights, table.c_str(), RecordRead::list);
    case RefusedRequest::get: return mayRead(rights, table.c_str(), RecordRead::get);
    case RefusedRequest::insert: return writeScope(rights, table.c_str(), RecordWrite::insert) != WriteScope::none;
    case RefusedRequest::update: return writeScope(rights, table.c_str(), RecordWrite::update) != WriteScope::none;
    case RefusedRequest::remove: return writeScope(rights, table.c_str(), RecordWrite::remove) != WriteScope::none;
  }
  return true;
}

}  // namespace

QString noRightText() { return QStringLiteral("你沒有這個權限."); }

QString employeeRemovedText() { return QStringLiteral("你的員工資料已被刪除或停用, 請聯絡管理員."); }

QString refusalText(ServerSession& session, const QString& table, RefusedRequest request, int32_t status,
                    const QString& usual) {
  // Only the server's refusal can come from the rights; nobody logged in
  // that the client knows of has none to look at.
  if (status != statusFailed || currentEmployee.oid <= 0) return usual;
  ServerReply fetched = fetchRecord(session, QStringLiteral("Employee"), currentEmployee.oid);
  // No connection to ask over: nothing is learnt.
  if (!fetched.wasSent()) return usual;
  if (!fetched.wasReceived()) {
    // The server ended the session right after its refusal: it does so
    // when the session's employee record is gone or may no longer log in.
    fprintf(stderr, "HalvenorClient: the server ended the session after refusing a request on %s; the "
            "logged-in employee's record is gone or disabled\n", table.toUtf8().constData());
    return employeeRemovedText();
  }
  int32_t ownStatus = statusFailed;
  Employee own;
  if (ReplyProblem problem = readRecordReply(fetched, ownStatus, own)) {
    logBadReply("the fetch of the own employee record", problem);
    return usual;
  }
  // Refused: the employee may no longer log in, and has no rights at all.
  if (ownStatus != statusOk) return noRightText();
  return allows(rightsOfRecord(currentEmployee.oid, own), requestText(table), request) ? usual : noRightText();
}
