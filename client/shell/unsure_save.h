// UnsureSave: a save whose request went out but whose reply never came.
// The server may have stored it before the connection broke, so sending
// it again could store it twice (a second staff message, a second
// consultation), and saying "not stored" would be wrong. The screen that
// sent it keeps it here, tells the user that the outcome is not known, and
// before it sends anything again (once the session is back) looks on the
// server for the record it sent:
//   an insert   a record of the table holding every field that was sent
//               (what the server sets itself left aside: the version, a
//               staff message's time, a number the server gave). Found
//               by the number sent, or for records without one by what
//               identifies them: a booking or consultation by its patient
//               and time, a staff message among the employee's own of the
//               last day, a record whose number the server gave among the
//               newest numbers with the same name, an employee by login id;
//   an update   the record now stored, one version on from the one sent,
//               holding what was sent.
// A record that matches every field counts as the one sent: storing it a
// second time would give the same record twice either way.
//
// Thread-safety: GUI thread only, like the session.
#pragma once

#include <stdint.h>

#include <QString>
#include <functional>
#include <string>

#include "client/shell/server_requests.h"

class ServerSession;
class QWidget;

class UnsureSave {
 public:
  // What the look on the server found.
  enum class Found {
    stored,     // the record sent is there (oid() names it)
    notStored,  // it is not: sending it again stores it once
    unknown,    // the server could not be asked (no connection yet)
  };

  // Keeps `edited` as it was sent to `table`: an insert when `oid` is 0,
  // else an update of record `oid`.
  void remember(const QString& table, int32_t oid, const EditedRecord& edited);
  bool pending() const { return pending_; }

  // Looks on the server over `session` for the record sent. On `stored` the
  // save is over (forgotten); on `notStored` it is forgotten too, and the
  // caller sends it again; on `unknown` it stays.
  Found look(ServerSession& session);
  // The record found (stored only).
  int32_t oid() const { return found_; }

  // True when `edited` asks for exactly what was sent (the user changed
  // nothing since).
  bool sameAsSent(const EditedRecord& edited) const;

 private:
  // What finds the candidates of an insert.
  struct Keys {
    int32_t number = 0;    // the number sent (Patient, Ill, Drug, Label)
    std::string name;      // the name (an employee's login id, a message's text), as sent
    int32_t patient = 0;   // a booking's or consultation's patient
    int32_t stamp = 0;     // and its time
  };
  // Reads the stored record `oid` back: its comparable bytes and version.
  // False when it is gone, or (with `reached` false) when no sound reply
  // came.
  bool readBack(ServerSession& session, int32_t oid, std::string& bytes, int8_t& version, bool& reached);
  bool stillThere(ServerSession& session, int32_t candidate, bool& reached);
  bool lookForInsert(ServerSession& session, bool& reached);
  bool lookForUpdate(ServerSession& session, bool& reached);

  QString table_;
  int32_t oid_ = 0;       // 0 for an insert
  int8_t version_ = 0;    // the version an update sent
  std::string sent_;      // the record as compared
  Keys keys_;
  // Reads a stored record of the table from a get reply (after its
  // status): its comparable bytes and its version; false when it cannot.
  std::function<bool(ServerReply&, std::string&, int8_t&)> readStored_;
  // The comparable bytes of a record an editor filled.
  std::function<std::string(const EditedRecord&)> comparable_;
  int32_t found_ = 0;
  bool pending_ = false;
};

// What a screen says when the reply to a save never came.
QString unsureSaveText();
// What it says when the look after the reconnect found the record stored.
QString storedBeforeTheBreakText();

// Tells the user over `owner` what became of the save: for a reply that
// never came after the request went out, that the outcome is unknown (and
// `unsure` remembers the save); for a request that did not go out, that it
// was not stored.
void tellLostSave(QWidget* owner, const ServerReply& reply, UnsureSave& unsure, const QString& table, int32_t oid,
                  const EditedRecord& edited);

// Before an editor's save goes out: when an earlier save of the same
// editor is unsure, looks on the server for it first.
enum class BeforeSending {
  send,    // nothing unsure, or the earlier save was not stored: send
  stored,  // the earlier save was stored (unsure.oid()); the user was told
  wait,    // the server cannot be asked yet; the user was told
};
BeforeSending lookBeforeSending(UnsureSave& unsure, ServerSession& session, const EditedRecord& edited,
                                QWidget* owner);

// True when `status`, the answer to an insert into `table`, names the new
// record (a record id, above 0). A received answer that is neither that
// nor a refusal (0, -1) is logged: nothing was stored that the client
// could name.
bool isNewRecord(int32_t status, const QString& table);
