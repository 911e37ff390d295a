// The client's requests to the server, written only here: each function
// puts one request's parts (service/protocol.h) in the session's outgoing
// message in their wire coding and, where it says so, sends it and hands
// back the reply. Windows ask through these and read the replies with the
// readers (reply_readers.h); no window writes request bytes itself.
//
// An editor never writes a request: it fills an EditedRecord (its table's
// record and that table's extras) and the screen that opened it stores it
// with storeNewRecord or storeChangedRecord. beginInsert/beginUpdate write
// only the head, for requests built part by part (imports, test fixtures).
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
#include <variant>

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

// ---- Records as editors fill them ----
// The extras of a table whose record goes alone.
struct NoExtras {};
// A table's record and the extras that follow it in an insert or update.
// The record's texts point into the buffer of the editor that filled it:
// they stay valid until that editor fills the next record.
template <class T, class Extras = NoExtras>
struct FilledRecord {
  T record;
  Extras extras;
};
using FilledPatient = FilledRecord<Patient, OidListExtras>;      // the illnesses
using FilledBooking = FilledRecord<Booking, BookingExtras>;      // the patient's remark
using FilledChecking = FilledRecord<Checking, ConsultationExtras>;
using FilledIll = FilledRecord<Ill, OidListExtras>;              // the usual drugs
using FilledDrug = FilledRecord<Drug>;
using FilledLabel = FilledRecord<Label>;
using FilledEmployee = FilledRecord<Employee>;
using FilledMessage = FilledRecord<EmpMsg>;
// Whatever an editor fills.
using EditedRecord = std::variant<FilledPatient, FilledBooking, FilledChecking, FilledIll, FilledDrug, FilledLabel,
                                  FilledEmployee, FilledMessage>;

// Appends the record, then its extras (nothing for NoExtras).
void appendEdited(ServerSession& session, const EditedRecord& edited);
// The insert or update of `edited` in `table`, sent; the reply (a request
// that could not be sent gives the placeholder reply).
ServerReply storeNewRecord(ServerSession& session, const QString& table, const EditedRecord& edited);
ServerReply storeChangedRecord(ServerSession& session, const QString& table, int32_t oid, const EditedRecord& edited);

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
