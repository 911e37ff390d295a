// The records of the clinic's tables as they travel in the record
// commands' requests and replies, written and read here field by field from
// the wire layouts (not with the server's encoders), and a fixture that
// starts the real server in a fixed time zone, logs the administrator in
// and stores records over the wire. Shared by the end-to-end tests of the
// record, list and report commands.
#ifndef HALVENOR_SERVER_TEST_RECORDS_H_
#define HALVENOR_SERVER_TEST_RECORDS_H_

#include <time.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/e2e/test_client.h"
#include "tests/support/local_time.h"

namespace e2e {

constexpr int32_t cmdGet = 5, cmdInsert = 6, cmdUpdate = 7, cmdDelete = 8, cmdList = 9,
                  cmdReport = 10;
constexpr int32_t statusOk = -1, statusFailed = -2, statusVersionMismatch = -3,
                  statusNotFound = -4;

// The server's zone: UTC+8 all year.
inline const char* const serverZone = "TZ=HKT-8";

// The stamp of a local time of the server's zone.
inline int32_t localStamp(int year, int month, int day, int hour, int minute,
                          int second = 0) {
  struct tm t = halvenor_test::calendarFields(year, month, day, hour, minute, second);
  return int32_t(timegm(&t) - 8 * 3600);
}

// ---------------------------------------------------------------------------
// The records of the main tables in their wire order (written with
// tests/support/wire_client.h's Writer).

struct EmployeeRecord {
  std::string id, name, password, remark, email, telephone;
  int32_t permission = 0, insertPermission = 0, updatePermission = 0, deletePermission = 0;
  int32_t hdsn = 0;
  int8_t version = 0;

  void write(Bytes& b) const {
    Writer(b).s(id).s(name).s(password).s(remark).s(email).s(telephone).i32(permission)
        .i32(insertPermission).i32(updatePermission).i32(deletePermission).i32(hdsn).i8(version);
  }
  static EmployeeRecord read(ReplyReader& r) {
    EmployeeRecord e;
    e.id = r.string(), e.name = r.string(), e.password = r.string();
    e.remark = r.string(), e.email = r.string(), e.telephone = r.string();
    e.permission = r.int32(), e.insertPermission = r.int32();
    e.updatePermission = r.int32(), e.deletePermission = r.int32();
    e.hdsn = r.int32(), e.version = r.int8();
    return e;
  }
  bool operator==(const EmployeeRecord&) const = default;
};

// Bits of the employee's permission words: the screens of the permission
// word, the tables of the insert, update and delete words.
constexpr int32_t patientBit = 1 << 0, drugBit = 1 << 1, illBit = 1 << 2, bookingBit = 1 << 3,
                  checkingBit = 1 << 4, employeeBit = 1 << 5, reportBit = 1 << 6;
constexpr int32_t allRights = 0x1FFFF;

// An employee with every right in all four words.
inline EmployeeRecord withEveryRight(const std::string& id, const std::string& name,
                                     const std::string& password) {
  return EmployeeRecord{id, name, password, "", "", "", allRights, allRights, allRights, allRights, 0, 0};
}

struct DrugRecord {
  int32_t id = 0;
  std::string name, function, remark, label;
  float totalQuantity = 0, quantity = 0;
  int8_t version = 0;

  void write(Bytes& b) const {
    Writer(b).i32(id).s(name).s(function).s(remark).s(label).f32(totalQuantity).f32(quantity)
        .i8(version);
  }
  static DrugRecord read(ReplyReader& r) {
    DrugRecord d;
    d.id = r.int32(), d.name = r.string(), d.function = r.string(), d.remark = r.string();
    d.label = r.string(), d.totalQuantity = r.float32(), d.quantity = r.float32();
    d.version = r.int8();
    return d;
  }
  bool operator==(const DrugRecord&) const = default;
};

struct LabelRecord {
  int32_t id = 0;
  std::string name;
  int8_t version = 0;

  void write(Bytes& b) const { Writer(b).i32(id).s(name).i8(version); }
  static LabelRecord read(ReplyReader& r) {
    LabelRecord l;
    l.id = r.int32(), l.name = r.string(), l.version = r.int8();
    return l;
  }
  bool operator==(const LabelRecord&) const = default;
};

struct IllRecord {
  int32_t id = 0;
  std::string name, description, remark;
  int32_t price = 0;
  int8_t version = 0;

  void write(Bytes& b) const {
    Writer(b).i32(id).s(name).s(description).s(remark).i32(price).i8(version);
  }
  static IllRecord read(ReplyReader& r) {
    IllRecord i;
    i.id = r.int32(), i.name = r.string(), i.description = r.string(), i.remark = r.string();
    i.price = r.int32(), i.version = r.int8();
    return i;
  }
  bool operator==(const IllRecord&) const = default;
};

struct PatientRecord {
  int32_t id = 0;
  std::string engName, chiName, hkid, address, tel, mobile, contactPerson, contactTel;
  int32_t regDate = -1;
  double birthDate = -1.0;
  int8_t sex = 0;
  std::string remark;
  int8_t version = 0;

  void write(Bytes& b) const {
    Writer(b).i32(id).s(engName).s(chiName).s(hkid).s(address).s(tel).s(mobile)
        .s(contactPerson).s(contactTel).i32(regDate).f64(birthDate).i8(sex).s(remark)
        .i8(version);
  }
  static PatientRecord read(ReplyReader& r) {
    PatientRecord p;
    p.id = r.int32(), p.engName = r.string(), p.chiName = r.string(), p.hkid = r.string();
    p.address = r.string(), p.tel = r.string(), p.mobile = r.string();
    p.contactPerson = r.string(), p.contactTel = r.string(), p.regDate = r.int32();
    p.birthDate = r.float64(), p.sex = r.int8(), p.remark = r.string(), p.version = r.int8();
    return p;
  }
  bool operator==(const PatientRecord&) const = default;
};

struct BookingRecord {
  int32_t transDate = -1, patient = 0;
  int8_t version = 0;

  void write(Bytes& b) const { Writer(b).i32(transDate).i32(patient).i8(version); }
  static BookingRecord read(ReplyReader& r) {
    BookingRecord k;
    k.transDate = r.int32(), k.patient = r.int32(), k.version = r.int8();
    return k;
  }
  bool operator==(const BookingRecord&) const = default;
};

struct CheckingRecord {
  std::string history;
  int32_t transDate = -1, patient = 0;
  int8_t version = 0;

  void write(Bytes& b) const { Writer(b).s(history).i32(transDate).i32(patient).i8(version); }
  static CheckingRecord read(ReplyReader& r) {
    CheckingRecord c;
    c.history = r.string(), c.transDate = r.int32(), c.patient = r.int32();
    c.version = r.int8();
    return c;
  }
  bool operator==(const CheckingRecord&) const = default;
};

struct EmpMsgRecord {
  std::string message;
  int32_t transDate = -1, fromEmployee = 0, toEmployee = 0;
  int8_t version = 0;

  void write(Bytes& b) const {
    Writer(b).s(message).i32(transDate).i32(fromEmployee).i32(toEmployee).i8(version);
  }
  static EmpMsgRecord read(ReplyReader& r) {
    EmpMsgRecord m;
    m.message = r.string(), m.transDate = r.int32(), m.fromEmployee = r.int32();
    m.toEmployee = r.int32(), m.version = r.int8();
    return m;
  }
  bool operator==(const EmpMsgRecord&) const = default;
};

// The extras of the tables that have them.

// int32 oids ended by an int32 0 (an illness's drugs, a patient's illnesses).
inline void writeOidList(Bytes& b, const std::vector<int32_t>& oids) {
  for (int32_t oid : oids) Client::putInt32(b, oid);
  Client::putInt32(b, 0);
}

// The oid that gives an illness by name in a consultation.
constexpr int32_t byName = -1;

struct IllnessGiven {
  int32_t oid;  // byName: `name` is looked up or created
  int32_t fee;
  std::string name;
};

struct DrugGiven {
  int32_t oid;
  float quantity;
  std::string label;
};

inline void writeConsultationExtras(Bytes& b, const std::string& remark,
                             const std::vector<IllnessGiven>& illnesses,
                             const std::vector<DrugGiven>& drugs) {
  Writer w(b);
  w.s(remark);
  for (const IllnessGiven& i : illnesses) {
    w.i32(i.oid).i32(i.fee);
    if (i.oid == byName) w.s(i.name);
  }
  w.i32(0);
  for (const DrugGiven& d : drugs) w.i32(d.oid).f32(d.quantity).s(d.label);
  w.i32(0);
}

using Rows = std::vector<std::vector<std::string>>;

// Child rows of `cells` strings each, up to the empty string that ends them.
inline Rows readRows(ReplyReader& r, size_t cells) {
  Rows rows;
  for (std::string first = r.string(); !first.empty(); first = r.string()) {
    std::vector<std::string> row = {first};
    for (size_t i = 1; i < cells; i++) row.push_back(r.string());
    rows.push_back(row);
  }
  return rows;
}

inline std::string text(int32_t n) { return std::to_string(n); }

// A record's wire encoding alone, for a request that has no extras.
template <class R>
Bytes encoded(const R& record) {
  Bytes b;
  record.write(b);
  return b;
}

// ---------------------------------------------------------------------------

// The server with its administrator logged in, and requests by table.
// Public, so that the tables of cases in the tests can call it.
class RecordsOverTheWire : public ServerFixture {
 public:
  void SetUp() override {
    startServer({}, {serverZone});
    client = std::make_unique<Client>(port);
    ASSERT_TRUE(client->connected());
    Bytes reply = client->login("ADMIN", "TAKOR");
    ASSERT_GT(reply.size(), 4u);
    adminOid = ReplyReader(reply).int32();
  }

  // One request and its framed reply (empty when none came).
  Bytes request(int32_t code, const std::string& table, const Bytes& rest) {
    Bytes body;
    Client::putString(body, table);
    body.insert(body.end(), rest.begin(), rest.end());
    if (!client->sendRequest(code, body)) return {};
    Bytes reply;
    if (!client->receiveReply(reply)) reply.clear();
    return reply;
  }

  Bytes get(const std::string& table, int32_t oid) {
    Bytes rest;
    Client::putInt32(rest, oid);
    return request(cmdGet, table, rest);
  }
  int32_t getStatus(const std::string& table, int32_t oid) {
    Bytes reply = get(table, oid);
    return ReplyReader(reply).int32();
  }
  // A record and the extras of its table: the new oid, or a status.
  int32_t insert(const std::string& table, const Bytes& recordAndExtras) {
    return statusOf(request(cmdInsert, table, recordAndExtras));
  }
  int32_t update(const std::string& table, int32_t oid, const Bytes& recordAndExtras) {
    Bytes rest;
    Client::putInt32(rest, oid);
    rest.insert(rest.end(), recordAndExtras.begin(), recordAndExtras.end());
    return statusOf(request(cmdUpdate, table, rest));
  }
  int32_t remove(const std::string& table, int32_t oid, std::vector<int32_t> more = {}) {
    Bytes rest;
    Client::putInt32(rest, oid);
    for (int32_t v : more) Client::putInt32(rest, v);
    return statusOf(request(cmdDelete, table, rest));
  }

  // The record that a get answers, followed by one list of child rows per
  // element of `rows` (rows of `cells` strings in the first list, of
  // `secondCells` in the second); a null element skips its list.
  template <class R>
  R read(const std::string& table, int32_t oid, std::vector<Rows*> rows = {}, size_t cells = 0,
         size_t secondCells = 0) {
    Bytes reply = get(table, oid);
    ReplyReader r(reply);
    EXPECT_EQ(r.int32(), statusOk) << table << " " << oid;
    R record = R::read(r);
    for (size_t i = 0; i < rows.size(); i++) {
      Rows read = readRows(r, i == 0 ? cells : secondCells);
      if (rows[i] != nullptr) *rows[i] = read;
    }
    EXPECT_TRUE(r.atEnd()) << table;
    return record;
  }
  PatientRecord patient(int32_t oid, Rows* illnesses = nullptr) {
    return read<PatientRecord>("Patient", oid, {illnesses}, 3);
  }
  float stock(int32_t drug) { return read<DrugRecord>("Drug", drug).totalQuantity; }

  // Records made for a test; each asserts its insert went through.
  int32_t addPatient(const std::string& name, std::vector<int32_t> ills = {}) {
    PatientRecord p;
    p.engName = name;
    p.remark = "first remark";
    Bytes b;
    p.write(b);
    writeOidList(b, ills);
    int32_t oid = insert("Patient", b);
    EXPECT_GT(oid, 0) << name;
    return oid;
  }
  int32_t addDrug(const std::string& name, float totalQuantity) {
    DrugRecord d;
    d.name = name;
    d.totalQuantity = totalQuantity;
    d.quantity = 1;
    Bytes b;
    d.write(b);
    int32_t oid = insert("Drug", b);
    EXPECT_GT(oid, 0) << name;
    return oid;
  }
  int32_t addIll(const std::string& name, std::vector<int32_t> drugs = {}) {
    IllRecord i;
    i.name = name;
    i.price = 100;
    Bytes b;
    i.write(b);
    writeOidList(b, drugs);
    int32_t oid = insert("Ill", b);
    EXPECT_GT(oid, 0) << name;
    return oid;
  }
  int32_t addBooking(int32_t patientOid, int32_t when, const std::string& remark = "booked") {
    Bytes b;
    BookingRecord{when, patientOid, 0}.write(b);
    Client::putString(b, remark);
    int32_t oid = insert("Booking", b);
    EXPECT_GT(oid, 0);
    return oid;
  }
  // An employee (password "PW") with the permission word `screens` and
  // `changes` in each of the insert, update and delete words: by default
  // one who may log in and has no other right.
  int32_t addEmployee(const std::string& id, int32_t screens = 1, int32_t changes = 0) {
    EmployeeRecord e;
    e.id = id;
    e.name = id;
    e.password = "PW";
    e.permission = screens;
    e.insertPermission = e.updatePermission = e.deletePermission = changes;
    int32_t oid = insert("Employee", encoded(e));
    EXPECT_GT(oid, 0) << id;
    return oid;
  }
  // The administrator sets employee `oid`'s permission word and its
  // insert, update and delete words.
  void setRights(int32_t oid, int32_t screens, int32_t inserts = 0, int32_t updates = 0,
                 int32_t deletes = 0) {
    EmployeeRecord e = read<EmployeeRecord>("Employee", oid);
    e.permission = screens;
    e.insertPermission = inserts;
    e.updatePermission = updates;
    e.deletePermission = deletes;
    ASSERT_EQ(update("Employee", oid, encoded(e)), statusOk);
  }
  // A consultation: its oid, or the refusing status.
  int32_t consult(int32_t patientOid, int32_t when, const std::string& remark,
                  const std::vector<IllnessGiven>& illnesses, const std::vector<DrugGiven>& drugs) {
    Bytes b;
    CheckingRecord{"notes", when, patientOid, 0}.write(b);
    writeConsultationExtras(b, remark, illnesses, drugs);
    return insert("Checking", b);
  }
  int32_t changeConsultation(int32_t oid, int32_t patientOid, int32_t when, int8_t version,
                             const std::string& remark, const std::vector<IllnessGiven>& illnesses,
                             const std::vector<DrugGiven>& drugs) {
    Bytes b;
    CheckingRecord{"changed notes", when, patientOid, version}.write(b);
    writeConsultationExtras(b, remark, illnesses, drugs);
    return update("Checking", oid, b);
  }
  // The illness and drug rows of a consultation.
  std::pair<Rows, Rows> consultationRows(int32_t oid) {
    Rows illnesses, drugs;
    read<CheckingRecord>("Checking", oid, {&illnesses, &drugs}, 4, 5);
    return {illnesses, drugs};
  }

  // Runs `requests` (which use the fixture's requests as usual) on a
  // session of their own logged in as `id`, then logs that session out,
  // waits until the server has ended it and goes back to the
  // administrator's session.
  template <class Requests>
  void as(const std::string& id, Requests requests, const std::string& password = "PW") {
    auto other = std::make_unique<Client>(port);
    ASSERT_GT(other->login(id, password).size(), 4u) << id << " logs in";
    std::swap(client, other);
    requests();
    std::swap(client, other);
    other->send(11);  // logout
    EXPECT_TRUE(other->closedWithoutReply()) << id << " logs out";
  }

  std::unique_ptr<Client> client;
  int32_t adminOid = 0;
};

// The same with CLERK, who may log in (password "PW") and holds no other
// right until a test sets them (setRights).
class ClerkOverTheWire : public RecordsOverTheWire {
 public:
  void SetUp() override {
    RecordsOverTheWire::SetUp();
    clerk = addEmployee("CLERK");
  }

  int32_t clerk = 0;
};

}  // namespace e2e

#endif  // HALVENOR_SERVER_TEST_RECORDS_H_
