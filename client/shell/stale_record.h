// What an editor's opener does when the server refuses an update because
// another workstation got there first: the record changed since it was
// fetched (statusVersionMismatch) or is gone (statusNotFound). Closing the
// editor would throw away everything typed, so the editor stays open with
// it and the user chooses: load the stored record (the version the next
// save needs comes with it) or keep the typed work to copy from.
//
// Thread-safety: GUI thread only (runs modal dialogs).
#pragma once

#include <stdint.h>

#include <QString>
#include <functional>
#include <string>

#include "client/shell/reply_readers.h"
#include "client/shell/server_reply.h"

class QDialog;
class QWidget;
class ServerSession;

// For a refused update's `status` -3 or -4, between two showings of
// `editor` (its opener shows it again next, with its contents, by exec()):
// shows the editor again where it was, says over it what happened and that
// what was typed is kept, and leaves it hidden at that place. For -3 the text begins with
// `changedText` (the screen's own) and asks whether to load the stored
// record; on yes `loadStored` fetches the record and shows it in the
// editor, with its version (saying why when it cannot). Answers false,
// having shown nothing, for any other status.
bool keepTypedWork(QDialog& editor, int32_t status, const QString& changedText,
                   const std::function<void()>& loadStored);

// A loadStored for keepTypedWork: fetches record `oid` of `table` again
// into `reply` and hands the reply, read past its status, to `fill`, which
// reads the record into the editor and answers what is wrong with the rest
// of the reply (readRecordFrom, wholeRecordReply). Answers whether the
// editor was filled; otherwise it has told the user, over `owner`, that
// the connection is lost, that the record was deleted meanwhile, or (and
// the error stream, naming the fetch of `recordName`) that the reply is
// bad. The record's strings may point into `reply`.
bool loadStoredRecord(ServerSession& session, const QString& table, int32_t oid, const std::string& recordName,
                      QWidget* owner, ServerReply& reply, const std::function<ReplyProblem(ServerReply&)>& fill);

// The same for an editor that takes a whole T (Employee, EmpMsg): on true
// `record` holds the stored record, and the caller shows it.
template <class T>
bool loadStoredRecord(ServerSession& session, const QString& table, int32_t oid, const std::string& recordName,
                      QWidget* owner, ServerReply& reply, T& record) {
  return loadStoredRecord(session, table, oid, recordName, owner, reply, [&record](ServerReply& stored) {
    if (ReplyProblem problem = readRecordFrom(stored, record)) return problem;
    return wholeRecordReply(stored);
  });
}

// The texts, for the screens' messages and their tests.
QString typedWorkKeptText();       // that what was typed is still there
QString loadStoredRecordQuestion();  // whether to load the stored record
QString recordDeletedText();       // the record was deleted meanwhile
