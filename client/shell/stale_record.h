// What an editor's opener does when the server refuses an update because
// another workstation got there first: the record changed since it was
// fetched (statusVersionMismatch) or is gone (statusNotFound). Closing the
// editor would throw away everything typed, so the editor stays open with
// it and the user sees the stored record beside it and chooses: save the
// typed fields over the stored record, load the stored record, or go back
// to the typed work.
//
// Thread-safety: GUI thread only (runs modal dialogs).
#pragma once

#include <stdint.h>

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "client/shell/reply_readers.h"
#include "client/shell/server_reply.h"
#include "client/shell/stale_record_form.h"

class QDialog;
class QWidget;
class ServerSession;

// What the opener does after keepTypedWork.
enum class StaleOutcome {
  showAgain,  // show the editor again (with the typed work, or the stored record)
  saveTyped,  // send the typed record again at once: it carries the stored version
};

// The stored record, as keepTypedWork needs it.
struct StoredRecordView {
  // Fetches the stored record into a second form of the editor's kind
  // (never shown) and gives what it shows in `fields`; answers the stored
  // version, or nothing when it could not be fetched (the user told why).
  std::function<std::optional<int8_t>(FieldTexts& fields)> fetch;
  // Shows the stored record in the editor, in place of the typed work.
  std::function<void()> load;
  // The editor's next save goes over the stored version.
  std::function<void(int8_t version)> adoptVersion;
};

// For a refused update's `status` -3 or -4, between two showings of
// `editor` (its opener shows it again next, with its contents, by exec(),
// or sends at once on saveTyped): shows the editor again where it was and
// over it says what happened, that what was typed is kept, and for -3
// (its text beginning with `changedText`, the screen's own) sets the
// stored record beside the typed work (TStaleRecordForm): the user saves
// the typed fields over the stored version, loads the stored record, or
// goes back to the editor. Leaves the editor hidden at its place. Nothing,
// having shown nothing, for any other status.
std::optional<StaleOutcome> keepTypedWork(QDialog& editor, int32_t status, const QString& changedText,
                                          const StoredRecordView& stored);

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
QString staleChoiceText();          // what the user may do over the stored record
QString recordDeletedText();       // the record was deleted meanwhile
