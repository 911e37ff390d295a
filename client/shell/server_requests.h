// The client's requests to the server, written only here: each function
// puts one request's parts (service/protocol.h) in the session's outgoing
// message in their wire coding and, where it says so, sends it and hands
// back the reply. Windows ask through these and read the replies with the
// readers (reply_readers.h); no window writes request bytes itself.
//
// Insert and update are written in steps, because an editor writes its
// record and the record's extras: beginInsert/beginUpdate write the head,
// the editor appends the record (ServerSession::appendRecord) and its
// extras (ServerSession::appendPart), and the caller sends with
// exchange(cmdInsert / cmdUpdate), or drops the request (wire().reset()).
//
// Texts go in code page 950; one with a character that has no code page
// 950 form goes cut before it (screens check their edits before they
// send).
//
// Thread-safety: GUI thread only, like the session.
#pragma once

#include <stdint.h>

#include <QString>
#include <string>

#include "client/shell/server_reply.h"
#include "client/shell/server_session.h"
#include "service/protocol.h"

// The code page 950 bytes of `text` as a request carries them.
std::string requestText(const QString& text);

// ---- Login and the new-message poll: sent only, the caller receives ----
bool sendLogin(ServerSession& session, const LoginRequest& request);
// The login sent and its reply received; one that could not be sent gives
// the placeholder reply (ServerSession::exchange).
ServerReply exchangeLogin(ServerSession& session, const LoginRequest& request);
bool sendNewMessageCheck(ServerSession& session, int32_t employee);

// ---- Record commands ----
ServerReply fetchRecord(ServerSession& session, const QString& table, int32_t oid);
ServerReply deleteRecord(ServerSession& session, const QString& table, int32_t oid);
// A staff message is deleted by its sender, who names themselves.
ServerReply deleteMessage(ServerSession& session, const QString& table, int32_t oid, int32_t requester);

void beginInsert(ServerSession& session, const QString& table);
void beginUpdate(ServerSession& session, const QString& table, int32_t oid);
// A record without extras, sent whole.
template <class T>
ServerReply storeNewRecord(ServerSession& session, const QString& table, const T& record) {
  beginInsert(session, table);
  session.appendRecord(record);
  return session.exchange(cmdInsert);
}
template <class T>
ServerReply storeChangedRecord(ServerSession& session, const QString& table, int32_t oid, const T& record) {
  beginUpdate(session, table, oid);
  session.appendRecord(record);
  return session.exchange(cmdUpdate);
}

// ---- Lists and reports: sent, the reply handed back ----
// The page from row `start` of a paged table's list.
ServerReply requestPage(ServerSession& session, const QString& table, const ListCondition& filter, int32_t start);
ServerReply requestPage(ServerSession& session, const QString& table, const ListDateRange& filter, int32_t start);
ServerReply requestPage(ServerSession& session, const QString& table, const ListMessages& filter, int32_t start);
// The employee list, which is not paged.
ServerReply requestEmployeeList(ServerSession& session, const ListCondition& filter);
// "IllName": every illness name.
ServerReply requestIllnessNames(ServerSession& session);
ServerReply requestReport(ServerSession& session, const QString& report, const ReportRange& body);
ServerReply requestReport(ServerSession& session, const QString& report, const HistoryRange& body);
