// The wire protocol between client and server, the one definition both
// sides use: command codes, reply statuses, the protocol version, and the
// field list of every request and reply part that is not a main record's
// encoding (those are in record_codec.h).
//
// Every request is the int32 command code, the int32 body length and the
// body (framing.h); the body is the parts named below one after another.
// Each part lists its fields once, in wire order, in its `fields` member
// (`rest` for the entries of a list: their fields after the int32 key);
// encode() walks that list appending, decode() walks it reading, so the
// byte order of each part is written once. Field kinds: field_coding.h.
//
// Requests by command (the handlers' headers say what each field means):
//   login          LoginRequest
//   get            TableName, RecordKey       ("EmpMsgCheck": the employee)
//   insert         TableName, the record, the table's extras
//   update         TableName, RecordKey, the record, the table's extras
//   delete         TableName, RecordKey       ("EmpMsg": then AskingEmployee)
//   list           TableName, the table's List... filter (none for
//                  "IllName"), then PageStart for a paged table
//                  (not "Employee")
//   report         TableName, ReportRange     ("PatientIll": HistoryRange)
//   logout, client program, latest backup: no body.
// Replies: login LoginResult; get, update, delete a Status (then, on -1
// for a get, the record and its child rows); insert a Status holding the
// new oid or a failure; list a PageCount and text rows; downloads a
// DownloadHead, unframed, and the file's bytes.
//
// Texts travel in code page 950 as the client writes them; the parts hold
// them as bytes.
//
// Thread-safety: the parts are plain values; encode and decode touch only
// the part and the connection given, which one thread uses at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "service/schema.h"

class WWWconnection;

// Command codes: the first block of every request.
enum VexlaCommand : int32_t {
  cmdClientProgram = 0,
  cmdLogin = 1,
  cmdLatestBackup = 2,
  cmdGet = 5,
  cmdInsert = 6,
  cmdUpdate = 7,
  cmdDelete = 8,
  cmdList = 9,
  cmdReport = 10,
  cmdLogout = 11,
};

// Reply statuses: the first int32 of most replies.
enum VexlaStatus : int32_t {
  statusOk = -1,
  statusFailed = -2,           // not found, refused, login refused, or not stored
  statusVersionMismatch = -3,  // record changed since read, or wrong protocol
  statusNotFound = -4,         // the record to update does not exist
};

// The protocol version a login must carry.
constexpr int32_t protocolVersion = 13;

// The most entries one list of a request's extras may have (the illnesses
// of a patient, the usual drugs of an illness): far above any real one,
// and low enough that one request cannot hold the database for long. A
// longer list is refused.
constexpr size_t maxRequestEntries = 1000;

// The most illnesses, and the most drugs, one consultation carries: a
// consultation has a handful. Each entry is a row of its own, so this
// bounds the rows a consultation's save adds or removes (200 at most). A
// longer list is refused.
constexpr size_t maxConsultationEntries = 100;

// The longest text, in bytes without its NUL, that a stored field takes
// (every text of a record, and the texts of the extras that are stored: a
// patient's remark, an illness named in a consultation, a drug's label
// text): the client's editors stop at 32,767 characters, two bytes each in
// code page 950 at most. A longer one is refused (-2, nothing stored), so
// that no record can make the list pages of every workstation huge.
constexpr size_t largestStoredText = 65534;

// ---- Requests ----

// The login. Only the version is read from a login of another version:
// its body may be laid out otherwise.
struct LoginRequest {
  int32_t version = protocolVersion;
  int32_t machine = 0;  // the client's volume serial
  std::string id;
  std::string password;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.version);
    if (r.version != protocolVersion) return;
    c.int32(r.machine);
    c.text(r.id);
    c.text(r.password);
  }
};

// The id of a login request whose body starts at `body` (`size` bytes, which
// may be only the part of the body that has arrived), read through
// LoginRequest's field list without receiving the request. False when the
// body carries another protocol version or ends before the id's NUL.
bool peekLoginId(char const* body, size_t size, std::string& id);

// The table (or report) a get, insert, update, delete, list or report
// request names first.
struct TableName {
  std::string name;

  template <class C, class R>
  static void fields(C& c, R& r) { c.text(r.name); }
};

// The record a get, update or delete names.
struct RecordKey {
  int32_t oid = 0;

  template <class C, class R>
  static void fields(C& c, R& r) { c.int32(r.oid); }
};

// After the RecordKey of a staff message's delete: the employee who asks
// (read only when the message exists).
struct AskingEmployee {
  int32_t oid = 0;

  template <class C, class R>
  static void fields(C& c, R& r) { c.int32(r.oid); }
};

// Extras of a booking: the patient's remark.
struct BookingExtras {
  std::string patientRemark;

  template <class C, class R>
  static void fields(C& c, R& r) { c.text(r.patientRemark, largestStoredText); }
};

// Extras of an illness (its usual drugs) or a patient (their illnesses):
// record ids.
struct OidListExtras {
  std::vector<int32_t> oids;

  template <class C, class R>
  static void fields(C& c, R& r) { c.list(r.oids, maxRequestEntries); }
};

// An illness treated in a consultation; the key illnessByNameOid stands for
// the illness named `name` (created when there is none).
constexpr int32_t illnessByNameOid = -1;
struct TreatedIllness {
  int32_t key = 0;  // the illness's oid
  int32_t fee = 0;
  std::string name;  // only for illnessByNameOid

  template <class C, class R>
  static void rest(C& c, R& r) {
    c.int32(r.fee);
    if (r.key == illnessByNameOid) c.text(r.name, largestStoredText);
  }
};

// A drug given in a consultation.
struct GivenDrug {
  int32_t key = 0;  // the drug's oid
  float quantity = 0;
  std::string label;

  template <class C, class R>
  static void rest(C& c, R& r) {
    c.real32(r.quantity);
    c.text(r.label, largestStoredText);
  }
};

// Extras of a consultation.
struct ConsultationExtras {
  std::string patientRemark;
  std::vector<TreatedIllness> illnesses;
  std::vector<GivenDrug> drugs;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.text(r.patientRemark, largestStoredText);
    c.list(r.illnesses, maxConsultationEntries);
    c.list(r.drugs, maxConsultationEntries);
  }
};

// List filters (list_command.h); a paged table's PageStart follows its
// filter. Dates are stamps, both ends included.
struct ListCondition {  // "Employee" (not paged), "Drug", "Label", "Ill", "Patient"
  std::string condition;

  template <class C, class R>
  static void fields(C& c, R& r) { c.text(r.condition); }
};

struct ListDateRange {  // "Booking", "Checking"
  int32_t from = 0;
  int32_t to = 0;
  std::string condition;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.from);
    c.int32(r.to);
    c.text(r.condition);
  }
};

struct ListMessages {  // "EmpMsg"
  int32_t requester = 0;
  int32_t from = 0;
  int32_t to = 0;
  std::string condition;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.requester);
    c.int32(r.from);
    c.int32(r.to);
    c.text(r.condition);
  }
};

// The first row of the page asked for. The staff-message list reads it
// only once the list is admitted and its requester found.
struct PageStart {
  int32_t start = 0;

  template <class C, class R>
  static void fields(C& c, R& r) { c.int32(r.start); }
};

// Report bodies (report_command.h).
struct ReportRange {
  int32_t from = 0;
  int32_t to = 0;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.from);
    c.int32(r.to);
  }
};

struct HistoryRange {  // "PatientIll"
  int32_t from = 0;
  int32_t to = 0;
  int32_t patient = 0;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.from);
    c.int32(r.to);
    c.int32(r.patient);
  }
};

// ---- Replies ----

// The login's answer: the employee's record id (> 0) with their record and
// the clinic's name, or statusFailed, or statusVersionMismatch alone. A
// login the server turned away unchecked, because every session it serves
// at once is taken, is answered statusFailed followed by a
// LoginRefusalReason.
struct LoginResult {
  int32_t answer = statusFailed;
  Employee employee;
  std::string clinicName;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.answer);
    if (r.answer <= 0) return;
    c.record(r.employee);
    c.text(r.clinicName);
  }
};

// Why a login was turned away: a text (code page 950) for the user.
struct LoginRefusalReason {
  std::string reason;

  template <class C, class R>
  static void fields(C& c, R& r) { c.text(r.reason); }
};

// The int32 a record command's reply opens with: a VexlaStatus, or an
// insert's new oid, or "EmpMsgCheck"'s count.
struct Status {
  int32_t status = statusFailed;

  template <class C, class R>
  static void fields(C& c, R& r) { c.int32(r.status); }
};

// The count that opens a list reply; rows of text cells follow.
struct PageCount {
  int32_t count = 0;

  template <class C, class R>
  static void fields(C& c, R& r) { c.int32(r.count); }
};

// A row of the employee list (after the count, ended by an empty text).
struct EmployeeListEntry {
  int32_t oid = 0;
  std::string id;
  std::string name;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.oid);
    c.text(r.id);
    c.text(r.name);
  }
};

// The row of a staff message after its oid text (which ends the rows when
// empty).
struct MessageListEntry {
  int32_t stamp = 0;
  std::string sender;
  std::string addressee;
  std::string text;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.stamp);
    c.text(r.sender);
    c.text(r.addressee);
    c.text(r.text);
  }
};

// The head of a download (the file's bytes follow); a file that cannot be
// sent is answered with the Status downloadMissing alone.
struct DownloadHead {
  int32_t size = 0;
  std::string name;

  template <class C, class R>
  static void fields(C& c, R& r) {
    c.int32(r.size);
    c.text(r.name);
  }
};
constexpr int32_t downloadMissing = 0;

// ---- Coding ----
// Every part above that goes in a framed message, for declaring and
// defining their encode and decode once each.
#define HALVENOR_FOR_EACH_WIRE_PART(X) \
  X(LoginRequest) \
  X(TableName) \
  X(RecordKey) \
  X(AskingEmployee) \
  X(BookingExtras) \
  X(OidListExtras) \
  X(ConsultationExtras) \
  X(ListCondition) \
  X(ListDateRange) \
  X(ListMessages) \
  X(PageStart) \
  X(ReportRange) \
  X(HistoryRange) \
  X(LoginResult) \
  X(LoginRefusalReason) \
  X(Status) \
  X(PageCount) \
  X(EmployeeListEntry) \
  X(MessageListEntry) \
  X(DownloadHead)

// encode appends the part to the connection's outgoing message; decode
// reads it from the received message at the read position (past its end
// as the connection reads: 0 and "", the message marked malformed). decode
// answers false when a list passed its bound (nothing after it was read).
#define HALVENOR_WIRE_PART(Part)                   \
  void encode(Part const& part, WWWconnection& con); \
  bool decode(Part& part, WWWconnection& con);
HALVENOR_FOR_EACH_WIRE_PART(HALVENOR_WIRE_PART)
#undef HALVENOR_WIRE_PART

// Writes the part straight to the socket, unframed (the downloads); throws
// as WWWconnection::writeChunked().
void sendUnframed(DownloadHead const& part, WWWconnection& con);
void sendUnframed(Status const& part, WWWconnection& con);
