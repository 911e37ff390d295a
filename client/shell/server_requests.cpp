// The client's requests (server_requests.h).
#include "client/shell/server_requests.h"

#include <type_traits>

#include "common/dialogs/cp950_codec.h"

namespace {

// Every request except the login starts with this name part; ServerSession::requestName reads it
// back from the outgoing buffer to bound the reply's length.
void appendHead(ServerSession& session, const QString& table) {
  session.appendPart(TableName{requestText(table)});
}

// The request `code` of `name` with the parts that follow the name.
template <class... Parts>
ServerReply exchangeNamed(ServerSession& session, int32_t code, const QString& name, const Parts&... parts) {
  // The parts follow the name in argument order (the fold expression runs left to right), which is
  // the order the server reads them.
  appendHead(session, name);
  (session.appendPart(parts), ...);
  return session.exchange(code);
}

}  // namespace

// Building a std::string from c_str() stops at the first NUL, so bytes "AB\0C" go out as "AB".
std::string requestText(const QString& text) {
  std::string bytes;
  toCp950(text, bytes);
  // What went out before: the bytes up to the first NUL.
  return std::string(bytes.c_str());
}

// Only sends: the caller must receive this reply itself before any other request, since the
// session carries one request at a time.
bool sendLogin(ServerSession& session, const LoginRequest& request) {
  session.appendPart(request);
  return session.send(cmdLogin);
}

ServerReply exchangeLogin(ServerSession& session, const LoginRequest& request) {
  session.appendPart(request);
  return session.exchange(cmdLogin);
}

// Sent as a get of "EmpMsgCheck" keyed by the employee; the poll receives the reply itself.
bool sendNewMessageCheck(ServerSession& session, int32_t employee) {
  appendHead(session, QStringLiteral("EmpMsgCheck"));
  session.appendPart(RecordKey{employee});
  return session.send(cmdGet);
}

ServerReply fetchRecord(ServerSession& session, const QString& table, int32_t oid) {
  return exchangeNamed(session, cmdGet, table, RecordKey{oid});
}

ServerReply deleteRecord(ServerSession& session, const QString& table, int32_t oid) {
  return exchangeNamed(session, cmdDelete, table, RecordKey{oid});
}

ServerReply deleteMessage(ServerSession& session, const QString& table, int32_t oid, int32_t requester) {
  return exchangeNamed(session, cmdDelete, table, RecordKey{oid}, AskingEmployee{requester});
}

void beginInsert(ServerSession& session, const QString& table) { appendHead(session, table); }

// An update's body is therefore name, key, then the record and extras that appendEdited adds.
void beginUpdate(ServerSession& session, const QString& table, int32_t oid) {
  appendHead(session, table);
  session.appendPart(RecordKey{oid});
}

void appendEdited(ServerSession& session, const EditedRecord& edited) {
  // The lambda deduces T and Extras from whichever alternative the variant holds; for a NoExtras
  // table nothing follows the record, so no empty part reaches the server.
  std::visit(
      [&session]<class T, class Extras>(const FilledRecord<T, Extras>& filled) {
        session.appendRecord(filled.record);
        if constexpr (!std::is_same_v<Extras, NoExtras>) session.appendPart(filled.extras);
      },
      edited);
}

// A send that fails leaves no bytes behind, so a later request never carries this record.
ServerReply storeNewRecord(ServerSession& session, const QString& table, const EditedRecord& edited) {
  beginInsert(session, table);
  appendEdited(session, edited);
  return session.exchange(cmdInsert);
}

ServerReply storeChangedRecord(ServerSession& session, const QString& table, int32_t oid, const EditedRecord& edited) {
  beginUpdate(session, table, oid);
  appendEdited(session, edited);
  return session.exchange(cmdUpdate);
}

// The filter comes before PageStart; the three overloads differ only in the filter's wire coding.
ServerReply requestPage(ServerSession& session, const QString& table, const ListCondition& filter, int32_t start) {
  return exchangeNamed(session, cmdList, table, filter, PageStart{start});
}
ServerReply requestPage(ServerSession& session, const QString& table, const ListDateRange& filter, int32_t start) {
  return exchangeNamed(session, cmdList, table, filter, PageStart{start});
}
ServerReply requestPage(ServerSession& session, const QString& table, const ListMessages& filter, int32_t start) {
  return exchangeNamed(session, cmdList, table, filter, PageStart{start});
}

// No PageStart follows the filter, since this list is not paged.
ServerReply requestEmployeeList(ServerSession& session, const ListCondition& filter) {
  return exchangeNamed(session, cmdList, QStringLiteral("Employee"), filter);
}

ServerReply requestIllnessNames(ServerSession& session) {
  appendHead(session, QStringLiteral("IllName"));
  return session.exchange(cmdList);
}

ServerReply requestReport(ServerSession& session, const QString& report, const ReportRange& body) {
  return exchangeNamed(session, cmdReport, report, body);
}
ServerReply requestReport(ServerSession& session, const QString& report, const HistoryRange& body) {
  return exchangeNamed(session, cmdReport, report, body);
}
