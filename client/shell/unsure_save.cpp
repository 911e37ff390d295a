// A save whose reply never came, and the look for it on the server.
#include "client/shell/unsure_save.h"

#include <stdio.h>
#include <time.h>

#include <type_traits>
#include <vector>

#include "client/shell/reply_failure.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/message_dialogs.h"
#include "service/protocol.h"
#include "service/record_codec.h"
#include "service/www_connection.h"

namespace {

// The four record types that carry an id number; only these have one to keep or clear in
// comparableBytes and to search by in lookForInsert.
template <class T>
constexpr bool hasNumber = std::is_same_v<T, Patient> || std::is_same_v<T, Ill> || std::is_same_v<T, Drug> ||
                           std::is_same_v<T, Label>;

// The record as two saves of the same thing encode it: without what the
// server sets itself.
template <class T>
std::string comparableBytes(T record, bool keepNumber) {
  // The stored copy of an update is one version on from the one sent, so the version is zeroed on
  // both sides or no comparison would ever match.
  record.version = 0;
  if constexpr (std::is_same_v<T, EmpMsg>) record.transDate = dbDateTime();  // the server's time
  if constexpr (hasNumber<T>) {
    // Cleared only for an insert that sent no number, where the server gives the number itself;
    // the stored record's id can never equal the 0 that was sent.
    if (!keepNumber) record.id = 0;
  }
  // The connection is used only to encode: the record's bytes are taken back from its outgoing
  // buffer and nothing is sent.
  WWWconnection scratch(WWWconnection::maxReplyLength);
  writeRecord(record, scratch);
  return std::string(scratch.outgoingData(), scratch.outgoingSize());
}

// The cells of one row of each table's list page (the record id first).
int listColumns(const QString& table) {
  // The counts include the record id as the first cell.
  if (table == QLatin1String("Patient")) return 8;
  if (table == QLatin1String("Ill")) return 6;
  if (table == QLatin1String("Drug")) return 7;
  if (table == QLatin1String("Label")) return 3;
  return 7;  // Booking, Checking
}

// Reads a list page; false (and `reached` false) when it did not come or
// cannot be read.
bool readPage(ServerReply& reply, int columns, int32_t start, ListPage& page, bool& reached, const char* what) {
  // A reply that did not come and one that cannot be read both set `reached` false, so the look
  // ends as unknown and not as "not stored".
  if (!reply.wasReceived()) {
    reached = false;
    return false;
  }
  if (ReplyProblem problem = readListPage(reply, columns, start, page)) {
    logBadReply(what, problem);
    reached = false;
    return false;
  }
  return true;
}

}  // namespace

QString unsureSaveText() {
  return QStringLiteral("斷線了, 不能確定資料是否已儲存. 重新連線後再按儲存, 會先查看伺服器上是否已有這筆資料.");
}

QString storedBeforeTheBreakText() { return QStringLiteral("斷線前資料已儲存."); }

void UnsureSave::remember(const QString& table, int32_t oid, const EditedRecord& edited) {
  table_ = table;
  oid_ = oid;
  // found_ and keys_ are reset so that the keys of an earlier save cannot steer the look for this
  // one.
  found_ = 0;
  pending_ = true;
  keys_ = Keys();
  std::visit(
      [this]<class T, class Extras>(const FilledRecord<T, Extras>& filled) {
        const T& record = filled.record;
        version_ = record.version;
        bool keepNumber = true;
        if constexpr (hasNumber<T>) {
          keys_.number = record.id;
          // keepNumber is true for an update and for an insert that sent a number. For an insert
          // of a Drug with id 0 it is false, so the id is left out of the bytes and the look goes
          // by name among the newest records.
          keepNumber = oid_ != 0 || record.id != 0;
        }
        if constexpr (std::is_same_v<T, Patient>) keys_.name = record.engName;
        if constexpr (std::is_same_v<T, Ill> || std::is_same_v<T, Drug> || std::is_same_v<T, Label>)
          keys_.name = record.name;
        if constexpr (std::is_same_v<T, Employee>) keys_.name = record.id;
        if constexpr (std::is_same_v<T, Booking> || std::is_same_v<T, Checking>) {
          // A booking or consultation is found by its patient's oid together with the stamp of its
          // transDate.
          keys_.patient = int32_t(record.patient.getOid());
          keys_.stamp = record.transDate.getStamp();
        }
        if constexpr (std::is_same_v<T, EmpMsg>) keys_.name = record.message;
        sent_ = comparableBytes(record, keepNumber);
        // The lambda captures T and keepNumber, so a later edit is encoded in the same way as the
        // one sent; an edit holding another record type gives an empty string.
        comparable_ = [keepNumber](const EditedRecord& other) {
          const auto* same = std::get_if<FilledRecord<T, Extras>>(&other);
          return same != nullptr ? comparableBytes(same->record, keepNumber) : std::string();
        };
        // readStored_ carries the table's record type, so readBack can decode a fetched record
        // without knowing the type itself.
        readStored_ = [keepNumber](ServerReply& reply, std::string& bytes, int8_t& version) {
          T stored;
          reply.readRecord(stored);
          if (reply.isMalformed()) return false;
          version = stored.version;
          bytes = comparableBytes(stored, keepNumber);
          return true;
        };
      },
      edited);
}

bool UnsureSave::sameAsSent(const EditedRecord& edited) const {
  // Before any remember, comparable_ is empty, so this gives false.
  return comparable_ && comparable_(edited) == sent_;
}

UnsureSave::Found UnsureSave::look(ServerSession& session) {
  // With nothing remembered the answer is notStored, and the caller sends as usual.
  if (!pending_) return Found::notStored;
  bool reached = true;
  bool stored = oid_ != 0 ? lookForUpdate(session, reached) : lookForInsert(session, reached);
  // pending_ stays set on unknown, so the next save asks the server again.
  if (!reached) return Found::unknown;
  pending_ = false;
  return stored ? Found::stored : Found::notStored;
}

bool UnsureSave::readBack(ServerSession& session, int32_t oid, std::string& bytes, int8_t& version, bool& reached) {
  ServerReply reply = fetchRecord(session, table_, oid);
  if (!reply.wasReceived()) {
    reached = false;
    return false;
  }
  // Any status other than statusOk counts as the record being gone; `reached` stays true, so the
  // save counts as not stored.
  if (reply.readStatus() != statusOk) return false;  // gone meanwhile
  // Malformed stored bytes are logged and set `reached` false, so the outcome becomes unknown
  // rather than a false "not stored".
  if (!readStored_(reply, bytes, version)) {
    logBadReply(("the fetch of a " + table_.toStdString() + " record after a lost reply").c_str(),
                refusing(reply, {"the record ends early"}));
    reached = false;
    return false;
  }
  return true;
}

bool UnsureSave::stillThere(ServerSession& session, int32_t candidate, bool& reached) {
  std::string bytes;
  int8_t version = 0;
  // A candidate counts only when its comparable bytes equal those sent; found_ is set only on such
  // a match.
  if (!readBack(session, candidate, bytes, version, reached) || bytes != sent_) return false;
  found_ = candidate;
  return true;
}

bool UnsureSave::lookForUpdate(ServerSession& session, bool& reached) {
  // Deleted meanwhile: the update stored nothing, and sending it again is
  // answered as any update of a deleted record.
  std::string bytes;
  int8_t version = 0;
  if (!readBack(session, oid_, bytes, version, reached)) return false;
  // Stored: one version on, holding what was sent. Any other version is
  // the one sent (not stored) or another workstation's change, which the
  // update sent again meets as a version conflict.
  if (version != int8_t(version_ + 1) || bytes != sent_) return false;
  found_ = oid_;
  return true;
}

bool UnsureSave::lookForInsert(ServerSession& session, bool& reached) {
  std::vector<int32_t> candidates;
  const std::string what = "the look for a " + table_.toStdString() + " record after a lost reply";
  if (table_ == QLatin1String("Booking") || table_ == QLatin1String("Checking")) {
    // The patient's records of that moment, whatever the date range.
    ListDateRange filter{0, 0,
                         "patient.oid=" + std::to_string(keys_.patient) +
                             " and transDate.stamp=" + std::to_string(keys_.stamp)};
    ServerReply reply = requestPage(session, table_, filter, 0);
    ListPage page;
    if (!readPage(reply, listColumns(table_), 0, page, reached, what.c_str())) return false;
    // Cell 0 is the record id; text that is not a number gives 0, which the candidate > 0 test
    // below skips.
    for (const QStringList& row : page.rows) candidates.push_back(row.value(0).toInt());
  } else if (table_ == QLatin1String("EmpMsg")) {
    // The employee's own messages of a day either side of now (the
    // server's clock stamps them), newest first, page by page.
    const int32_t now = int32_t(time(nullptr));
    const QString text = fromCp950(keys_.name);
    ListMessages filter{-currentEmployee.oid, now - 86400, now + 86400, std::string()};
    int32_t start = 0;
    for (;;) {
      ServerReply reply = requestPage(session, table_, filter, start);
      if (!reply.wasReceived()) {
        reached = false;
        return false;
      }
      MessagePage page;
      if (ReplyProblem problem = readMessagePage(reply, start, page)) {
        logBadReply(what.c_str(), problem);
        reached = false;
        return false;
      }
      for (const MessageListRow& row : page.messages)
        if (text.startsWith(row.text)) candidates.push_back(row.oid.toInt());
      start += int32_t(page.messages.size());
      // The start advances by the rows received; an empty page or reaching `total` ends the loop,
      // so a server that sends empty pages cannot keep it going.
      if (page.messages.empty() || start >= page.total) break;
    }
  } else if (table_ == QLatin1String("Employee")) {
    ServerReply reply = requestEmployeeList(session, ListCondition{});
    if (!reply.wasReceived()) {
      reached = false;
      return false;
    }
    std::vector<EmployeeListRow> employees;
    if (ReplyProblem problem = readEmployeeList(reply, employees)) {
      logBadReply(what.c_str(), problem);
      reached = false;
      return false;
    }
    const QString id = fromCp950(keys_.name);
    // The whole employee list is read, and each employee whose login id equals the one sent is a
    // candidate.
    for (const EmployeeListRow& employee : employees)
      if (employee.id == id) candidates.push_back(employee.oid);
  } else {
    // By the number sent; a number the server gave is among the newest.
    ListCondition filter{keys_.number != 0 ? "id=" + std::to_string(keys_.number) : std::string(" order by id desc")};
    ServerReply reply = requestPage(session, table_, filter, 0);
    ListPage page;
    if (!readPage(reply, listColumns(table_), 0, page, reached, what.c_str())) return false;
    const QString name = fromCp950(keys_.name);
    for (const QStringList& row : page.rows)
      if (keys_.number != 0 || row.value(2) == name) candidates.push_back(row.value(0).toInt());
  }
  // Candidates are fetched in order and the first full match wins; a fetch that gets no answer
  // stops the look as unknown.
  for (int32_t candidate : candidates) {
    if (candidate > 0 && stillThere(session, candidate, reached)) return true;
    if (!reached) return false;
  }
  return false;
}

void tellLostSave(QWidget* owner, const ServerReply& reply, UnsureSave& unsure, const QString& table, int32_t oid,
                  const EditedRecord& edited) {
  // Only a request that went out but got no answer is unsure; one that never went out stored
  // nothing.
  if (reply.wasSent() && !reply.wasReceived()) {
    unsure.remember(table, oid, edited);
    messageBox(unsureSaveText(), owner);
    return;
  }
  messageBox(lostConnectionText(), owner);
}

BeforeSending lookBeforeSending(UnsureSave& unsure, ServerSession& session, const EditedRecord& edited,
                                QWidget* owner) {
  if (!unsure.pending()) return BeforeSending::send;
  // This picks the message: when the user changed the record since the lost save, they are told
  // those later changes were not stored.
  const bool unchanged = unsure.sameAsSent(edited);
  switch (unsure.look(session)) {
    case UnsureSave::Found::unknown:
      messageBox(unsureSaveText(), owner);
      // The save stays pending, so the next attempt asks the server again.
      return BeforeSending::wait;
    case UnsureSave::Found::stored:
      messageBox(unchanged ? storedBeforeTheBreakText()
                           : storedBeforeTheBreakText() + QStringLiteral(" 之後的更改沒有儲存, 請再更改."),
                 owner);
      return BeforeSending::stored;
    case UnsureSave::Found::notStored:
      // Not stored: the caller sends the record now, and it is stored once.
      break;
  }
  return BeforeSending::send;
}

bool isNewRecord(int32_t status, const QString& table) {
  // A positive status is the new record's id.
  if (status > 0) return true;
  // 0 and statusOk are logged as answers that name no record; any other status at or below 0
  // returns false without a log.
  if (status == 0 || status == statusOk) {
    fprintf(stderr,
            "HalvenorClient: the server answered the insert of a %s record with %d, which names no record; "
            "it is taken as not stored\n",
            table.toUtf8().constData(), status);
  }
  return false;
}
