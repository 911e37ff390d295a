// Tests of the get, insert, update and delete commands, the record
// encodings and the table rules, run as a worker runs them: a request built
// by a client connection travels over a real TCP connection on 127.0.0.1,
// the handler runs against a real database in a scratch directory, the
// work is committed and the reply travels back. Stored rows are checked
// directly in the database.
#include "service/record_commands.h"

#include <string.h>
#include <time.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "engine286/data_file_damage.h"
#include "engine286/engine.h"
#include "service/command_pair_fixture.h"
#include "service/command_server.h"
#include "service/permission_bits.h"
#include "service/record_encoding.h"
#include "service/schema.h"
#include "service/session_commands.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

namespace {

using command_test::BodyWriter;

// A stored record as the tests look at it: a copy made inside a
// transaction (strings copied where a test needs them).
template <class T, class F>
auto withStored(int32_t oid, F look) {
  database.lock();
  dbCursor<T> cursor;
  bool found = findRecord(cursor, oid);
  auto result = look(found ? cursor.get() : nullptr);
  database.commit();
  return result;
}

template <class T>
bool stored(int32_t oid) {
  return withStored<T>(oid, [](T* record) { return record != nullptr; });
}

template <class T>
int rowCount() {
  database.lock();
  dbCursor<T> cursor;
  int n = cursor.select();
  database.commit();
  return n;
}

float stockOf(int32_t drug) {
  return withStored<Drug>(drug, [](Drug* d) { return d != nullptr ? d->totalQuantity : NAN; });
}

std::string remarkOf(int32_t patient) {
  return withStored<Patient>(patient, [](Patient* p) { return std::string(p ? p->remark : "?"); });
}

int1 versionOf(int32_t patient) {
  return withStored<Patient>(patient, [](Patient* p) { return p ? p->version : int1(99); });
}

template <class T>
std::vector<int32_t> oids(dbArray<dbReference<T>> const& array) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < array.length(); i++) out.push_back(int32_t(array[i].getOid()));
  return out;
}

std::vector<int32_t> patientIlls(int32_t patient) {
  return withStored<Patient>(patient, [](Patient* p) { return oids(p->ills); });
}

// The ids of a consultation's IllTake rows, then those of its DrugTake rows.
std::vector<int32_t> takesOf(int32_t consultation) {
  return withStored<Checking>(consultation, [](Checking* c) {
    std::vector<int32_t> ids = oids(c->illTakes);
    for (int32_t id : oids(c->drugTakes)) ids.push_back(id);
    return ids;
  });
}

// The ids in use in the committed state, read from the data file itself.
std::set<oid_t> idsInUse() {
  std::ifstream in(database.getFileName(), std::ios::binary);
  std::vector<byte> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  halvenor_test::DataFileImage image(bytes);
  std::set<oid_t> used;
  for (oid_t id = dbFirstUserId; id < oid_t(image.committedRoot().indexUsed); id++) {
    if (!dbIsFreeEntry(image.entry(id))) used.insert(id);
  }
  return used;
}

// The committed state's count of ids in use or free (the object index's
// unused end), read from the data file.
size_t indexUsed() {
  std::ifstream in(database.getFileName(), std::ios::binary);
  dbHeader header;
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  return size_t(header.root[header.curr].indexUsed);
}

// How many ids wait on the committed state's free list, read from the
// data file.
size_t freeIdsInFile() {
  std::ifstream in(database.getFileName(), std::ios::binary);
  std::vector<byte> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  halvenor_test::DataFileImage image(bytes);
  size_t n = 0;
  for (oid_t id = image.committedRoot().freeList; id != 0; id = image.entry(id) & ~dbFreeHandleMarker) n++;
  return n;
}

// Freed ids come back after `margin` more were freed (instead of the
// program's 2^20) while it lives.
class ReuseMargin {
 public:
  explicit ReuseMargin(size_t margin) {
    database.lock();
    before = database.setIdReuseMargin(margin);
    database.commit();
  }
  ~ReuseMargin() {
    database.lock();
    database.setIdReuseMargin(before);
    database.commit();
  }
  ReuseMargin(const ReuseMargin&) = delete;
  ReuseMargin& operator=(const ReuseMargin&) = delete;

 private:
  size_t before;
};

// How many of `after` were not in `before`.
size_t newIds(std::set<oid_t> const& before, std::set<oid_t> const& after) {
  size_t n = 0;
  for (oid_t id : after) n += before.count(id) == 0;
  return n;
}

// Each test starts from empty tables and a fresh connection pair
// (command_pair_fixture.h). No command server runs: the tests play the
// worker.
class RecordCommandsTest : public command_test::CommandPairTest {
 protected:
  // The single int32 a reply starts with.
  int32_t status(VexlaCommand code, VexlaHandler handler, BodyWriter const& write) {
    return call(code, handler, write).readInt32();
  }

  // ---- Requests as the client program builds them ----

  template <class T>
  int32_t insert(char const* table, T const& record, BodyWriter const& extras = nullptr) {
    return status(cmdInsert, handleInsert, [&](WWWconnection& c) {
      c.appendString(table);
      writeRecord(record, c);
      if (extras) extras(c);
    });
  }
  template <class T>
  int32_t update(char const* table, int32_t oid, T const& record, BodyWriter const& extras = nullptr) {
    return status(cmdUpdate, handleUpdate, [&](WWWconnection& c) {
      c.appendString(table);
      c.appendInt32(oid);
      writeRecord(record, c);
      if (extras) extras(c);
    });
  }
  int32_t remove(char const* table, int32_t oid, std::vector<int32_t> more = {}) {
    return status(cmdDelete, handleDelete, [&](WWWconnection& c) {
      c.appendString(table);
      c.appendInt32(oid);
      for (int32_t value : more) c.appendInt32(value);
    });
  }
  WWWconnection& get(char const* table, int32_t oid) {
    return call(cmdGet, handleGet, [&](WWWconnection& c) {
      c.appendString(table);
      c.appendInt32(oid);
    });
  }

  static BodyWriter oidList(std::vector<int32_t> list) {
    return [list](WWWconnection& c) {
      for (int32_t oid : list) c.appendInt32(oid);
      c.appendInt32(0);
    };
  }
  static BodyWriter remark(std::string text) {
    return [text](WWWconnection& c) { c.appendString(text.c_str()); };
  }

  struct IllEntry {
    int32_t oid;  // -1: by name
    int32_t fee;
    std::string name;
  };
  struct DrugEntry {
    int32_t oid;
    float quantity;
    std::string label;
  };
  static BodyWriter consultationExtras(std::string patientRemark, std::vector<IllEntry> ills,
                                       std::vector<DrugEntry> drugs) {
    return [=](WWWconnection& c) {
      c.appendString(patientRemark.c_str());
      for (IllEntry const& e : ills) {
        c.appendInt32(e.oid);
        c.appendInt32(e.fee);
        if (e.oid == -1) c.appendString(e.name.c_str());
      }
      c.appendInt32(0);
      for (DrugEntry const& e : drugs) {
        c.appendInt32(e.oid);
        c.appendFloat32(e.quantity);
        c.appendString(e.label.c_str());
      }
      c.appendInt32(0);
    };
  }

  // ---- Ready-made records ----
  // Stored through the insert command, unlike the fixture's helpers of the
  // same names (which these hide) that store rows directly.

  int32_t addPatient(int32_t id = 0) {
    Patient p;
    p.id = id;
    p.engName = "CHAN TAI MAN";
    return insert("Patient", p, oidList({}));
  }
  int32_t addDrug(char const* name, float stock, int32_t id = 0) {
    Drug d;
    d.id = id;
    d.name = name;
    d.totalQuantity = stock;
    d.quantity = 1.5f;
    return insert("Drug", d);
  }
  int32_t addIll(char const* name, std::vector<int32_t> drugs = {}) {
    Ill i;
    i.name = name;
    i.price = 100;
    return insert("Ill", i, oidList(drugs));
  }
  // An employee who may log in and has no other right.
  int32_t addEmployee(char const* login) {
    Employee e;
    e.id = login;
    e.name = "Staff";
    e.permission = 1;
    return insert("Employee", e);
  }
  int32_t addBooking(int32_t patient, time_t when) {
    Booking b;
    b.patient = dbReference<Patient>(oid_t(patient));
    b.transDate = dbDateTime(when);
    return insert("Booking", b, remark("booked"));
  }
  int32_t addConsultation(int32_t patient, time_t when, std::vector<IllEntry> ills,
                          std::vector<DrugEntry> drugs, std::string patientRemark = "seen") {
    Checking c;
    c.patient = dbReference<Patient>(oid_t(patient));
    c.transDate = dbDateTime(when);
    c.history = "cough";
    return insert("Checking", c, consultationExtras(patientRemark, ills, drugs));
  }

};

// The bytes writeRecord gives for `record`.
template <class T>
std::string encoding(T const& record) {
  WWWconnection scratch;
  writeRecord(record, scratch);
  return std::string(scratch.outgoingData(), scratch.outgoingSize());
}

// The reply bytes after its first int32.
std::string replyAfterStatus(WWWconnection& reply) {
  return std::string(reply.incomingData() + 4, reply.messageSize() - 4);
}

using service_test::le32;

std::string cstr(char const* text) { return std::string(text, strlen(text) + 1); }

// ---------------------------------------------------------------------------
// Encodings

TEST_F(RecordCommandsTest, EncodingsPutFieldsOnTheWireInTheirOrder) {
  Patient p;
  p.id = 7;
  p.engName = "A";
  p.chiName = "B";
  p.hkid = "C";
  p.address = "D";
  p.tel = "E";
  p.mobile = "F";
  p.contactPerson = "G";
  p.contactTel = "H";
  p.regDate = dbDateTime(int32_t(0x01020304));
  p.birthDate.stamp = 1.5;
  p.sex = true;
  p.remark = "R";
  p.version = -3;
  double half = 1.5;
  std::string birth(8, '\0');
  memcpy(&birth[0], &half, 8);  // the host is little-endian like the wire
  EXPECT_EQ(le32(7) + cstr("A") + cstr("B") + cstr("C") + cstr("D") + cstr("E") + cstr("F") +
                cstr("G") + cstr("H") + le32(0x01020304) + birth + "\x01" + cstr("R") + "\xfd",
            encoding(p));

  Employee e;
  e.id = "ID";
  e.name = "N";
  e.password = "P";
  e.remark = "R";
  e.email = "E";
  e.telephone = "T";
  e.permission = 1;
  e.insertPermission = 2;
  e.updatePermission = 3;
  e.deletePermission = 4;
  e.hdsn = 5;
  e.version = 6;
  EXPECT_EQ(cstr("ID") + cstr("N") + cstr("P") + cstr("R") + cstr("E") + cstr("T") + le32(1) +
                le32(2) + le32(3) + le32(4) + le32(5) + "\x06",
            encoding(e));

  EmpMsg m;
  m.message = "hi";
  m.transDate = dbDateTime(int32_t(-1));
  m.fromEmployee = dbReference<Employee>(9000);
  m.toEmployee = dbReference<Employee>(0);
  m.version = 1;
  EXPECT_EQ(cstr("hi") + le32(-1) + le32(9000) + le32(0) + "\x01", encoding(m));

  Checking c;
  c.history = "h";
  c.transDate = dbDateTime(int32_t(100));
  c.patient = dbReference<Patient>(8200);
  c.version = 2;
  EXPECT_EQ(cstr("h") + le32(100) + le32(8200) + "\x02", encoding(c));
}

// Every table's record comes back from a get exactly as it was inserted.
TEST_F(RecordCommandsTest, EveryTableRoundTripsThroughInsertAndGet) {
  auto expectRoundTrip = [&](char const* table, auto const& record, BodyWriter extras) -> int32_t {
    SCOPED_TRACE(table);
    int32_t oid = insert(table, record, extras);
    EXPECT_GT(oid, 0);
    WWWconnection& reply = get(table, oid);
    EXPECT_EQ(statusOk, reply.readInt32());
    std::string expected = encoding(record);
    EXPECT_EQ(expected, replyAfterStatus(reply).substr(0, expected.size()));
    return oid;
  };

  Employee e;
  e.id = "MAY";
  e.name = "May Wong";
  e.password = "secret";
  e.remark = "nurse";
  e.email = "may@clinic";
  e.telephone = "2345 6789";
  e.permission = 0x7f;
  e.insertPermission = 3;
  e.updatePermission = 5;
  e.deletePermission = 9;
  e.hdsn = -123456;
  e.version = 4;
  int32_t employee = expectRoundTrip("Employee", e, nullptr);

  Patient p;
  p.id = 42;
  p.engName = "LEE SIU MING";
  p.chiName = "\xa7\xf5\xa4\x70\xa9\xfa";  // code page 950 bytes pass unchanged
  p.hkid = "A123456(7)";
  p.address = "1 Main Street";
  p.tel = "21234567";
  p.mobile = "91234567";
  p.contactPerson = "Mother";
  p.contactTel = "29876543";
  p.regDate = dbDateTime(command_test::at(2024, 3, 5, 9, 30, 0));
  p.birthDate.stamp = 25569.25;
  p.sex = true;
  p.remark = "allergic";
  p.version = -7;
  int32_t patient = expectRoundTrip("Patient", p, oidList({}));

  Patient noDates;
  noDates.id = 43;
  expectRoundTrip("Patient", noDates, oidList({}));

  Drug d;
  d.id = 11;
  d.name = "Paracetamol";
  d.function = "fever";
  d.remark = "500mg";
  d.label = "3 times a day";
  d.totalQuantity = 12.25f;
  d.quantity = 0.5f;
  d.version = 127;
  expectRoundTrip("Drug", d, nullptr);

  Ill i;
  i.id = 12;
  i.name = "Flu";
  i.description = "fever, cough";
  i.remark = "winter";
  i.price = 250;
  i.version = -128;
  expectRoundTrip("Ill", i, oidList({}));

  Label l;
  l.id = 13;
  l.name = "after meals";
  l.version = 1;
  expectRoundTrip("Label", l, nullptr);

  Booking b;
  b.transDate = dbDateTime(command_test::at(2030, 1, 2, 10, 0, 0));
  b.patient = dbReference<Patient>(oid_t(patient));
  b.version = 3;
  expectRoundTrip("Booking", b, remark("kept"));

  Booking undated;
  undated.patient = dbReference<Patient>(oid_t(patient));
  expectRoundTrip("Booking", undated, remark("kept"));

  Checking c;
  c.history = "sore throat\r\nrest";
  c.transDate = dbDateTime(command_test::at(2020, 1, 2, 10, 0, 0));  // long past: no booking is touched
  c.patient = dbReference<Patient>(oid_t(patient));
  c.version = 9;
  expectRoundTrip("Checking", c, consultationExtras("r", {}, {}));

  // A message keeps everything but its time, which the server stamps. Its
  // sender is the employee logged in.
  logInAs(employee);
  EmpMsg m;
  m.message = "line 1\r\nline 2";
  m.transDate = dbDateTime(int32_t(0));
  m.fromEmployee = dbReference<Employee>(oid_t(employee));
  m.version = 2;
  time_t before = time(nullptr);
  int32_t message = insert("EmpMsg", m);
  ASSERT_GT(message, 0);
  WWWconnection& reply = get("EmpMsg", message);
  ASSERT_EQ(statusOk, reply.readInt32());
  EmpMsg back;
  readRecord(back, reply);
  EXPECT_STREQ(m.message, back.message);
  EXPECT_GE(back.transDate.getStamp(), before);
  EXPECT_LE(back.transDate.getStamp(), time(nullptr));
  EXPECT_EQ(m.fromEmployee, back.fromEmployee);
  EXPECT_TRUE(back.toEmployee.isNull());
  EXPECT_EQ(2, back.version);
}

TEST_F(RecordCommandsTest, TheStoredRecordCarriesItsOwnOidAndAGetOfAMissingOneFails) {
  int32_t patient = addPatient();
  ASSERT_GT(patient, 0);
  EXPECT_EQ(patient, withStored<Patient>(patient, [](Patient* p) { return p->oid; }));
  EXPECT_EQ(statusFailed, get("Patient", patient + 100000).readInt32());
  // An oid of another table's record is not a patient.
  int32_t drug = addDrug("X", 1);
  EXPECT_EQ(statusFailed, get("Patient", drug).readInt32());
  EXPECT_EQ(statusFailed, get("Patient", -5).readInt32());
}

// ---------------------------------------------------------------------------
// Numbering

struct NumberedTable {
  char const* name;
  std::function<int32_t(int32_t id)> insertWithId;
  std::function<int32_t(int32_t oid)> idOf;
};

TEST_F(RecordCommandsTest, NumberedTablesCountFrom1001AndRefuseTakenNumbers) {
  std::vector<NumberedTable> tables = {
      {"Patient", [&](int32_t id) { return addPatient(id); },
       [](int32_t oid) { return withStored<Patient>(oid, [](Patient* r) { return r->id; }); }},
      {"Drug", [&](int32_t id) { return addDrug("D", 0, id); },
       [](int32_t oid) { return withStored<Drug>(oid, [](Drug* r) { return r->id; }); }},
      {"Label",
       [&](int32_t id) {
         Label l;
         l.id = id;
         return insert("Label", l);
       },
       [](int32_t oid) { return withStored<Label>(oid, [](Label* r) { return r->id; }); }},
      {"Ill",
       [&](int32_t id) {
         Ill i;
         i.id = id;
         return insert("Ill", i, oidList({}));
       },
       [](int32_t oid) { return withStored<Ill>(oid, [](Ill* r) { return r->id; }); }},
  };
  for (NumberedTable const& t : tables) {
    SCOPED_TRACE(t.name);
    int32_t first = t.insertWithId(0);
    ASSERT_GT(first, 0);
    EXPECT_EQ(1001, t.idOf(first));
    EXPECT_EQ(1002, t.idOf(t.insertWithId(0)));
    int32_t explicitId = t.insertWithId(5000);
    ASSERT_GT(explicitId, 0);
    EXPECT_EQ(5000, t.idOf(explicitId));
    EXPECT_EQ(5001, t.idOf(t.insertWithId(0)));
    EXPECT_EQ(statusFailed, t.insertWithId(1001));
    // At the top of the range the next number is refused, not wrapped.
    EXPECT_GT(t.insertWithId(INT32_MAX), 0);
    EXPECT_EQ(statusFailed, t.insertWithId(0));
  }
  EXPECT_EQ(5, rowCount<Patient>());
  EXPECT_EQ(5, rowCount<Label>());
}

// The next automatic number is one above the highest number stored: with
// numbers entered out of number order over several nodes of the id index,
// after the highest ones were deleted, with only negative numbers left,
// and in an emptied table.
TEST_F(RecordCommandsTest, TheNextNumberIsOneAboveTheHighestStoredNumber) {
  constexpr int32_t count = 400;
  std::vector<int32_t> byNumber(count);
  database.lock();
  for (int32_t k = 0; k < count; k++) {
    int32_t i = (k * 151) % count;  // 151 is prime to 400: a permutation
    Label l;
    l.id = 2000 + i;
    byNumber[i] = storeNew(l);
  }
  database.commit();
  auto numberOfNew = [&] {
    Label l;
    int32_t oid = insert("Label", l);
    return std::pair{oid, withStored<Label>(oid, [](Label* r) { return r ? r->id : -1; })};
  };
  auto removeWhere = [](char const* condition) {
    database.lock();
    dbCursor<Label> doomed(dbCursorForUpdate);
    if (doomed.selectByCondition(condition) > 0) doomed.removeSelected();
    database.commit();
  };

  auto [newest, number] = numberOfNew();
  EXPECT_EQ(number, 2000 + count);
  EXPECT_EQ(statusOk, remove("Label", newest));
  EXPECT_EQ(statusOk, remove("Label", byNumber[count - 1]));
  EXPECT_EQ(numberOfNew().second, 2000 + count - 1);

  removeWhere("id >= 0");
  for (int32_t id : {-20, -7, -300}) {
    Label l;
    l.id = id;
    ASSERT_GT(insert("Label", l), 0);
  }
  EXPECT_EQ(numberOfNew().second, -6);

  removeWhere("");
  EXPECT_EQ(numberOfNew().second, 1001);
}

TEST_F(RecordCommandsTest, AnUpdateKeepsItsNumberOrTakesAFreeOne) {
  Label a, b;
  a.id = 1;
  b.id = 2;
  int32_t first = insert("Label", a);
  int32_t second = insert("Label", b);
  b.id = 1;
  EXPECT_EQ(statusFailed, update("Label", second, b));  // another label has it
  b.id = 2;
  EXPECT_EQ(statusOk, update("Label", second, b));      // its own number
  a.id = 0;
  EXPECT_EQ(statusOk, update("Label", first, a));       // 0 is not assigned on update
  EXPECT_EQ(0, withStored<Label>(first, [](Label* l) { return l->id; }));
}

TEST_F(RecordCommandsTest, LoginNamesAreUniqueAndBoundAsData) {
  time_t before = time(nullptr);
  int32_t ann = addEmployee("ANN");
  ASSERT_GT(ann, 0);
  EXPECT_GE(withStored<Employee>(ann, [](Employee* e) { return e->messageDate.getStamp(); }), before);
  EXPECT_EQ(statusFailed, addEmployee("ANN"));
  // A quote in a name is data, not query text.
  int32_t quoted = addEmployee("O'NEIL");
  ASSERT_GT(quoted, 0);
  EXPECT_EQ(statusFailed, addEmployee("O'NEIL"));
  EXPECT_GT(addEmployee("' or true or id='"), 0);
  Employee e;
  e.id = "ANN";
  EXPECT_EQ(statusFailed, update("Employee", quoted, e));
  e.id = "O'NEIL";
  int32_t seen = withStored<Employee>(quoted, [](Employee* r) { return r->messageDate.getStamp(); });
  EXPECT_EQ(statusOk, update("Employee", quoted, e));
  // The message date is not part of the record sent: it keeps its value.
  EXPECT_EQ(seen, withStored<Employee>(quoted, [](Employee* r) { return r->messageDate.getStamp(); }));
  EXPECT_EQ(4, rowCount<Employee>()) << "three and the administrator";
}

// ---------------------------------------------------------------------------
// Updates and versions

// The clinic always keeps one employee who can manage the staff (log in,
// open the employee screen, change employees): taking those rights from
// the last one, or deleting the last one, is refused, whoever asks.
TEST_F(RecordCommandsTest, TheLastStaffManagerKeepsTheRightsAndStays) {
  // Employee `login` as stored (rights and version), changed by `change`.
  auto withRights = [&](int32_t oid, char const* login, std::function<void(Employee&)> change) {
    Employee e;
    e.id = e.name = login;
    e.password = "PW";
    withStored<Employee>(oid, [&](Employee* r) {
      e.permission = r->permission;
      e.insertPermission = r->insertPermission;
      e.updatePermission = r->updatePermission;
      e.deletePermission = r->deletePermission;
      e.hdsn = r->hdsn;
      e.version = r->version;
      return 0;
    });
    change(e);
    return e;
  };
  auto managers = [&] {
    database.lock();
    dbCursor<Employee> all;
    int n = 0;
    if (all.select() > 0) {
      do n += managesStaff(*all.get()) ? 1 : 0;
      while (all.next() != nullptr);
    }
    database.commit();
    return n;
  };
  struct Change {
    const char* what;
    std::function<void(Employee&)> apply;
  };
  const Change lockouts[] = {
      {"employee screen closed", [](Employee& e) { e.permission &= ~PermissionBit[pbEmployee]; }},
      {"employee changes taken", [](Employee& e) { e.updatePermission &= ~PermissionBit[pbEmployee]; }},
      {"login taken", [](Employee& e) { e.permission &= ~PermissionBit[pbPatient]; }},
      {"every right taken", [](Employee& e) { e.permission = e.insertPermission = e.updatePermission = e.deletePermission = 0; }},
  };
  ASSERT_EQ(1, managers()) << "the administrator alone";
  for (const Change& change : lockouts) {
    EXPECT_EQ(statusFailed, update("Employee", administrator, withRights(administrator, "ADMIN", change.apply))) << change.what;
    EXPECT_EQ(1, managers()) << change.what;
  }
  EXPECT_EQ(statusFailed, remove("Employee", administrator));
  EXPECT_TRUE(stored<Employee>(administrator));
  // A change that keeps the rights goes through.
  EXPECT_EQ(statusOk, update("Employee", administrator, withRights(administrator, "ADMIN", [](Employee& e) {
              e.permission &= ~PermissionBit[pbReport];
            })));

  // With a second manager, either may give the rights up, but the one
  // left keeps them; an employee without them changes and goes freely.
  int32_t ann = addStaff("ANN", allRights);
  int32_t clerk = addEmployee("CLERK");
  ASSERT_GT(clerk, 0);
  EXPECT_EQ(statusOk, update("Employee", clerk, withRights(clerk, "CLERK", [](Employee& e) { e.hdsn = 7; })));
  EXPECT_EQ(statusOk, update("Employee", administrator, withRights(administrator, "ADMIN", lockouts[1].apply)));
  logInAs(ann);
  EXPECT_EQ(1, managers());
  EXPECT_EQ(statusFailed, update("Employee", ann, withRights(ann, "ANN", lockouts[0].apply)));
  EXPECT_EQ(statusFailed, remove("Employee", ann));
  EXPECT_EQ(statusOk, remove("Employee", clerk));
  EXPECT_EQ(statusOk, remove("Employee", administrator)) << "no longer a manager";
  EXPECT_EQ(1, managers());
  EXPECT_TRUE(stored<Employee>(ann));
}

TEST_F(RecordCommandsTest, UpdatesCheckTheVersionAndRaiseIt) {
  int32_t drug = addDrug("Aspirin", 10);
  Drug d;
  d.id = 1001;
  d.name = "Aspirin 100";
  d.totalQuantity = 8;
  d.version = 0;
  EXPECT_EQ(statusOk, update("Drug", drug, d));
  WWWconnection& reply = get("Drug", drug);
  ASSERT_EQ(statusOk, reply.readInt32());
  Drug back;
  readRecord(back, reply);
  EXPECT_STREQ("Aspirin 100", back.name);
  EXPECT_EQ(8.0f, back.totalQuantity);
  EXPECT_EQ(1, back.version);

  // Sent with the version read before: refused, nothing changes.
  d.name = "stale";
  EXPECT_EQ(statusVersionMismatch, update("Drug", drug, d));
  EXPECT_EQ("Aspirin 100", withStored<Drug>(drug, [](Drug* r) { return std::string(r->name); }));

  EXPECT_EQ(statusNotFound, update("Drug", drug + 100000, d));
  int32_t patient = addPatient();
  EXPECT_EQ(statusNotFound, update("Drug", patient, d));  // not a drug
}

TEST_F(RecordCommandsTest, TheVersionWrapsAfter127) {
  Label l;
  int32_t oid = insert("Label", l);
  for (int i = 0; i < 128; i++) {
    ASSERT_EQ(statusOk, update("Label", oid, l)) << "update " << i;
    l.version = nextVersion(l.version);
  }
  EXPECT_EQ(-128, withStored<Label>(oid, [](Label* r) { return int(r->version); }));
  EXPECT_EQ(statusOk, update("Label", oid, l));
  EXPECT_EQ(-127, withStored<Label>(oid, [](Label* r) { return int(r->version); }));
}

TEST_F(RecordCommandsTest, ListsAreReplacedOnUpdateAndComeBackAsChildRows) {
  int32_t a = addDrug("Alpha", 0, 21);
  int32_t b = addDrug("Beta", 0, 22);
  int32_t ill = addIll("Cold", {a, a, b});
  EXPECT_EQ((std::vector<int32_t>{a, a, b}),
            withStored<Ill>(ill, [](Ill* i) { return oids(i->drugs); }));
  WWWconnection& reply = get("Ill", ill);
  ASSERT_EQ(statusOk, reply.readInt32());
  Ill back;
  readRecord(back, reply);
  for (int32_t drug : {a, a, b}) {
    EXPECT_EQ(std::to_string(drug), reply.readString());
    EXPECT_STREQ(drug == a ? "21" : "22", reply.readString());
    EXPECT_STREQ(drug == a ? "Alpha" : "Beta", reply.readString());
    EXPECT_STREQ("1.50", reply.readString());
  }
  EXPECT_STREQ("", reply.readString());
  EXPECT_FALSE(reply.isMalformed());

  Ill change;
  change.name = "Cold";
  change.version = 0;
  ASSERT_EQ(statusOk, update("Ill", ill, change, oidList({b})));
  EXPECT_EQ(std::vector<int32_t>{b}, withStored<Ill>(ill, [](Ill* i) { return oids(i->drugs); }));
  change.version = 1;
  ASSERT_EQ(statusOk, update("Ill", ill, change, oidList({})));
  EXPECT_TRUE(withStored<Ill>(ill, [](Ill* i) { return oids(i->drugs); }).empty());

  int32_t patient = addPatient();
  Patient p;
  p.id = 1001;
  ASSERT_EQ(statusOk, update("Patient", patient, p, oidList({ill})));
  WWWconnection& patientReply = get("Patient", patient);
  ASSERT_EQ(statusOk, patientReply.readInt32());
  Patient pb;
  readRecord(pb, patientReply);
  EXPECT_EQ(std::to_string(ill), patientReply.readString());
  EXPECT_STREQ(std::to_string(withStored<Ill>(ill, [](Ill* i) { return i->id; })).c_str(),
               patientReply.readString());
  EXPECT_STREQ("Cold", patientReply.readString());
  EXPECT_STREQ("", patientReply.readString());
}

// ---------------------------------------------------------------------------
// Bookings

TEST_F(RecordCommandsTest, ABookingSetsThePatientsRemarkAndRaisesItsVersion) {
  int32_t patient = addPatient();
  EXPECT_EQ(0, versionOf(patient));
  int32_t booking = addBooking(patient, command_test::at(2030, 5, 1, 9, 0, 0));
  ASSERT_GT(booking, 0);
  EXPECT_EQ("booked", remarkOf(patient));
  EXPECT_EQ(1, versionOf(patient));

  // A patient editor that read the patient before the booking is stale.
  Patient p;
  p.id = 1001;
  p.version = 0;
  EXPECT_EQ(statusVersionMismatch, update("Patient", patient, p, oidList({})));

  // A booking update raises the version of its patient too.
  Booking b;
  b.patient = dbReference<Patient>(oid_t(patient));
  b.transDate = dbDateTime(command_test::at(2030, 5, 2, 9, 0, 0));
  EXPECT_EQ(statusOk, update("Booking", booking, b, remark("moved")));
  EXPECT_EQ("moved", remarkOf(patient));
  EXPECT_EQ(2, versionOf(patient));

  // A booking must name a patient.
  Booking orphan;
  orphan.patient = dbReference<Patient>(oid_t(booking));
  EXPECT_EQ(statusFailed, insert("Booking", orphan, remark("x")));
  EXPECT_EQ(1, rowCount<Booking>());
}

// ---------------------------------------------------------------------------
// Consultations

TEST_F(RecordCommandsTest, AConsultationRecordsIllnessesDrugsAndStock) {
  int32_t patient = addPatient();
  int32_t drugA = addDrug("Alpha", 3);
  int32_t drugB = addDrug("Beta", 10);
  int32_t flu = addIll("Flu");
  ASSERT_EQ(statusOk, remove("Ill", flu));  // the Ill table is empty again

  int32_t consultation =
      addConsultation(patient, command_test::at(2020, 3, 5, 10, 0, 0),
                      {{-1, 123456, "Headache"}, {-1, 50, "Headache"}},
                      {{drugA, 5, "twice a day"}, {drugB, 0.5f, "at night"}}, "new remark");
  ASSERT_GT(consultation, 0);

  // The illness given by name was created once, numbered 1000, priced at the fee.
  ASSERT_EQ(1, rowCount<Ill>());
  database.lock();
  dbCursor<Ill> ills;
  ASSERT_EQ(1, ills.select());
  int32_t headache = ills->oid;
  EXPECT_EQ(1000, ills->id);
  EXPECT_EQ(123456, ills->price);
  EXPECT_STREQ("Headache", ills->name);
  database.commit();

  EXPECT_EQ(-2.0f, stockOf(drugA));  // nothing refuses stock below zero
  EXPECT_EQ(9.5f, stockOf(drugB));
  EXPECT_EQ("new remark", remarkOf(patient));
  EXPECT_EQ(0, versionOf(patient));
  EXPECT_EQ(std::vector<int32_t>{headache}, patientIlls(patient));
  EXPECT_EQ(2, rowCount<IllTake>());
  EXPECT_EQ(2, rowCount<DrugTake>());

  WWWconnection& reply = get("Checking", consultation);
  ASSERT_EQ(statusOk, reply.readInt32());
  Checking back;
  readRecord(back, reply);
  EXPECT_STREQ("cough", back.history);
  std::vector<std::string> rows;
  for (int i = 0; i < 4 + 4 + 1 + 5 + 5 + 1; i++) rows.push_back(reply.readString());
  std::string h = std::to_string(headache);
  std::vector<std::string> expected = {
      h, "1000", "Headache", "123,456", h, "1000", "Headache", "50", "",
      std::to_string(drugA), "1001", "Alpha", "5.00", "twice a day",
      std::to_string(drugB), "1002", "Beta", "0.50", "at night", ""};
  EXPECT_EQ(expected, rows);
  EXPECT_FALSE(reply.isMalformed());
  EXPECT_EQ(reply.messageSize(), reply.readPosition());

  // A second consultation naming the illness uses it.
  ASSERT_GT(addConsultation(patient, command_test::at(2020, 3, 6, 10, 0, 0), {{-1, 1, "Headache"}}, {}), 0);
  EXPECT_EQ(1, rowCount<Ill>());
  EXPECT_EQ(std::vector<int32_t>{headache}, patientIlls(patient));
}

TEST_F(RecordCommandsTest, AConsultationRemovesThePatientsBookingsUpToTheEndOfTheVisitDay) {
  int32_t patient = addPatient();
  int32_t other = addPatient();
  int32_t earlierDay = addBooking(patient, command_test::at(2026, 3, 4, 15, 0, 0));
  int32_t morning = addBooking(patient, command_test::at(2026, 3, 5, 9, 0, 0));
  int32_t lateEvening = addBooking(patient, command_test::at(2026, 3, 5, 23, 59, 58));
  int32_t lastSecond = addBooking(patient, command_test::at(2026, 3, 5, 23, 59, 59));
  int32_t nextDay = addBooking(patient, command_test::at(2026, 3, 6, 9, 0, 0));
  int32_t othersMorning = addBooking(other, command_test::at(2026, 3, 5, 9, 0, 0));

  ASSERT_GT(addConsultation(patient, command_test::at(2026, 3, 5, 10, 0, 0), {}, {}), 0);
  EXPECT_FALSE(stored<Booking>(earlierDay));
  EXPECT_FALSE(stored<Booking>(morning));
  EXPECT_FALSE(stored<Booking>(lateEvening));
  EXPECT_TRUE(stored<Booking>(lastSecond));
  EXPECT_TRUE(stored<Booking>(nextDay));
  EXPECT_TRUE(stored<Booking>(othersMorning));

  // Without a date the visit counts as today.
  time_t now = time(nullptr);
  int32_t twoDaysAgo = addBooking(patient, now - 2 * 86400);
  int32_t inTwoDays = addBooking(patient, now + 2 * 86400);
  ASSERT_GT(addConsultation(patient, time_t(-1), {}, {}), 0);
  EXPECT_FALSE(stored<Booking>(twoDaysAgo));
  EXPECT_TRUE(stored<Booking>(inTwoDays));
}

TEST_F(RecordCommandsTest, AConsultationUpdateGivesStockBackAndAppliesTheNewLists) {
  int32_t patient = addPatient();
  int32_t other = addPatient();
  int32_t drugA = addDrug("Alpha", 10);
  int32_t drugB = addDrug("Beta", 10);
  int32_t cold = addIll("Cold");
  int32_t consultation = addConsultation(patient, command_test::at(2020, 1, 1, 9, 0, 0), {{cold, 80, ""}},
                                         {{drugA, 2, "a"}, {drugB, 1, "b"}});
  ASSERT_GT(consultation, 0);
  ASSERT_EQ(8.0f, stockOf(drugA));

  Checking c;
  c.patient = dbReference<Patient>(oid_t(patient));
  c.history = "better";
  c.version = 0;
  ASSERT_EQ(statusOk, update("Checking", consultation, c,
                             consultationExtras("updated", {{-1, 60, "Fever"}}, {{drugA, 3, "a2"}})));
  EXPECT_EQ(7.0f, stockOf(drugA));   // 1 lower than before the update
  EXPECT_EQ(10.0f, stockOf(drugB));  // given back
  EXPECT_EQ("updated", remarkOf(patient));
  std::vector<int32_t> ills = patientIlls(patient);
  ASSERT_EQ(2u, ills.size());  // Cold stays, Fever is added
  EXPECT_EQ(cold, ills[0]);
  EXPECT_EQ(1, rowCount<IllTake>());
  EXPECT_EQ(1, rowCount<DrugTake>());

  // A stale update changes no stock and no remark.
  EXPECT_EQ(statusVersionMismatch,
            update("Checking", consultation, c, consultationExtras("stale", {}, {{drugA, 5, ""}})));
  EXPECT_EQ(7.0f, stockOf(drugA));
  EXPECT_EQ("updated", remarkOf(patient));

  // Empty lists, moved to another patient: everything given back, the old
  // patient keeps its remark and illnesses.
  c.version = 1;
  c.patient = dbReference<Patient>(oid_t(other));
  ASSERT_EQ(statusOk, update("Checking", consultation, c, consultationExtras("other's", {}, {})));
  EXPECT_EQ(10.0f, stockOf(drugA));
  EXPECT_EQ(0, rowCount<IllTake>());
  EXPECT_EQ(0, rowCount<DrugTake>());
  EXPECT_EQ("updated", remarkOf(patient));
  EXPECT_EQ("other's", remarkOf(other));
  EXPECT_EQ(2u, patientIlls(patient).size());
  EXPECT_TRUE(withStored<Checking>(consultation, [](Checking* r) {
    return r->illTakes.length() == 0 && r->drugTakes.length() == 0;
  }));
}

TEST_F(RecordCommandsTest, ASaveKeepsTheRowsOfTheEntriesItKeepsAndTakesIdsOnlyForAddedOnes) {
  int32_t patient = addPatient();
  int32_t drugA = addDrug("Alpha", 100);
  int32_t drugB = addDrug("Beta", 100);
  int32_t cold = addIll("Cold");
  int32_t cough = addIll("Cough");
  std::vector<IllEntry> ills = {{cold, 80, ""}, {cough, 60, ""}, {-1, 50, "Fever"}, {cold, 10, ""}};
  std::vector<DrugEntry> drugs = {{drugA, 2, "a"}, {drugB, 1, "b"}, {drugA, 1, "c"}};
  int32_t consultation = addConsultation(patient, command_test::at(2020, 1, 1, 9, 0, 0), ills, drugs);
  ASSERT_GT(consultation, 0);
  std::vector<int32_t> takes = takesOf(consultation);
  ASSERT_EQ(7u, takes.size());

  Checking c;
  c.patient = dbReference<Patient>(oid_t(patient));
  c.history = "again";
  struct Case {
    char const* what;
    std::vector<IllEntry> ills;
    std::vector<DrugEntry> drugs;
    size_t newIds;  // ids the save takes
    std::vector<int32_t> takes;  // the consultation's rows afterwards
  } cases[] = {
      {"unchanged", ills, drugs, 0, takes},
      {"changed entries", {{cough, 70, ""}, {cold, 80, ""}, {-1, 50, "Fever"}, {cough, 1, ""}},
       {{drugB, 4, "x"}, {drugA, 2, "y"}, {drugB, 1, "z"}}, 0, takes},
      {"an illness and a drug fewer", {{cold, 80, ""}, {cough, 60, ""}, {-1, 50, "Fever"}},
       {{drugA, 2, "a"}, {drugB, 1, "b"}}, 0, {takes[0], takes[1], takes[2], takes[4], takes[5]}},
      {"one more of each, again", ills, drugs, 2, {}},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    std::set<oid_t> before = idsInUse();
    ASSERT_EQ(statusOk, update("Checking", consultation, c, consultationExtras("seen", k.ills, k.drugs)));
    c.version++;
    EXPECT_EQ(k.newIds, newIds(before, idsInUse()));
    std::vector<int32_t> now = takesOf(consultation);
    if (!k.takes.empty()) {
      EXPECT_EQ(k.takes, now);
    }
    EXPECT_EQ(int(k.ills.size()), rowCount<IllTake>());
    EXPECT_EQ(int(k.drugs.size()), rowCount<DrugTake>());
  }

  // The rows carry what the last save sent, and the stock follows it.
  WWWconnection& reply = get("Checking", consultation);
  ASSERT_EQ(statusOk, reply.readInt32());
  Checking read;
  readRecord(read, reply);
  for (IllEntry const& e : ills) {
    std::string oid = reply.readString();
    if (e.oid != -1) {
      EXPECT_EQ(std::to_string(e.oid), oid);
    }
    reply.readString();  // id
    reply.readString();  // name
    EXPECT_EQ(std::to_string(e.fee), reply.readString());
  }
  EXPECT_STREQ("", reply.readString());
  for (DrugEntry const& e : drugs) {
    EXPECT_EQ(std::to_string(e.oid), reply.readString());
    reply.readString();  // id
    reply.readString();  // name
    reply.readString();  // quantity
    EXPECT_EQ(e.label, reply.readString());
  }
  EXPECT_STREQ("", reply.readString());
  EXPECT_FALSE(reply.isMalformed());
  EXPECT_EQ(100.0f - 3.0f, stockOf(drugA));
  EXPECT_EQ(100.0f - 1.0f, stockOf(drugB));
}

// ---------------------------------------------------------------------------
// Ids that requests free

// An employee who may only log in sends and deletes staff messages for
// ever: the object index stays within the live rows and the reuse margin,
// where each cycle used to take a new id for good.
TEST_F(RecordCommandsTest, MessagesSentAndDeletedForEverKeepTheIndexBounded) {
  size_t const margin = 64;
  ReuseMargin small(margin);
  int32_t clerk = addEmployee("CLERK");
  logInAs(clerk);
  EmpMsg m;
  m.message = "lunch?";
  m.fromEmployee = dbReference<Employee>(oid_t(clerk));
  size_t start = indexUsed();
  for (int cycle = 0; cycle < 2000; cycle++) {
    int32_t oid = insert("EmpMsg", m);
    ASSERT_GT(oid, 0) << cycle;
    ASSERT_EQ(statusOk, remove("EmpMsg", oid, {clerk})) << cycle;
  }
  // One message and its index node live at most, beside the margin.
  EXPECT_LE(indexUsed(), start + margin + 4);
  EXPECT_EQ(0, rowCount<EmpMsg>());
}

// A deleted record's id names nothing until the margin's count of ids was
// freed after it: a stale update answers -4, a stale get or delete -2.
// When it comes back, it comes back as a row of whatever table took it,
// and a stale request for the old table still finds nothing.
TEST_F(RecordCommandsTest, ADeletedRecordsIdComesBackOnlyAfterTheMarginAndNeverAsItsOldTable) {
  size_t const margin = 64;
  {
    // The ids the tests before freed are given out first: label texts
    // take them, so that the test starts from an empty free list.
    ReuseMargin none(0);
    database.lock();
    for (size_t waiting = freeIdsInFile(); waiting > 0; waiting--) {
      Label label;
      label.name = "filler";
      ::insert(label);
    }
    database.commit();
    ASSERT_EQ(0u, freeIdsInFile());
  }
  ReuseMargin small(margin);
  int32_t patient = addPatient();
  EmpMsg m;
  m.message = "gone soon";
  m.fromEmployee = dbReference<Employee>(oid_t(administrator));
  int32_t gone = insert("EmpMsg", m);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(statusOk, remove("EmpMsg", gone, {administrator}));

  // Bookings come and go; each frees its own id (and at most one index
  // object's), so the first margin / 2 cycles free fewer than the margin.
  int cycles = 0;
  int32_t booking = 0;
  for (; cycles < 4 * int(margin); cycles++) {
    booking = addBooking(patient, command_test::at(2030, 1, 1, 9, 0, 0));
    ASSERT_GT(booking, 0);
    if (booking == gone) break;
    if (cycles < int(margin) / 2 - 1) {
      EXPECT_EQ(statusNotFound, update("EmpMsg", gone, m)) << cycles;
      EXPECT_EQ(statusFailed, get("EmpMsg", gone).readInt32()) << cycles;
    }
    ASSERT_EQ(statusOk, remove("Booking", booking));
  }
  ASSERT_EQ(gone, booking) << "the id came back within " << cycles << " cycles";
  EXPECT_GE(cycles, int(margin) / 2);

  // The booking that holds the id now is no staff message.
  EXPECT_EQ(statusNotFound, update("EmpMsg", gone, m));
  EXPECT_EQ(statusFailed, get("EmpMsg", gone).readInt32());
  EXPECT_EQ(statusFailed, remove("EmpMsg", gone, {administrator}));
  EXPECT_TRUE(stored<Booking>(booking));
  EXPECT_EQ(0, rowCount<EmpMsg>());
}

// ---------------------------------------------------------------------------
// Requests naming records of the wrong table

TEST_F(RecordCommandsTest, ARequestWithABadOidLeavesNothingBehind) {
  int32_t patient = addPatient();
  int32_t drug = addDrug("Alpha", 10);
  int32_t label = insert("Label", Label());
  addEmployee("ANN");

  // A consultation that fails halfway: the illness by name, the drug given
  // and the patient's remark are all rolled back with it.
  EXPECT_EQ(statusFailed, addConsultation(patient, command_test::at(2020, 1, 1, 9, 0, 0),
                                          {{-1, 10, "Rash"}}, {{drug, 1, ""}, {label, 1, ""}}));
  EXPECT_EQ(0, rowCount<Checking>());
  EXPECT_EQ(0, rowCount<Ill>());
  EXPECT_EQ(0, rowCount<IllTake>());
  EXPECT_EQ(0, rowCount<DrugTake>());
  EXPECT_EQ(10.0f, stockOf(drug));
  EXPECT_EQ("", remarkOf(patient));
  EXPECT_TRUE(patientIlls(patient).empty());
  EXPECT_EQ(statusFailed, addConsultation(patient, 0, {{drug, 10, ""}}, {}));
  EXPECT_EQ(0, rowCount<Checking>());

  EXPECT_EQ(statusFailed, addIll("Cough", {drug, patient}));
  EXPECT_EQ(0, rowCount<Ill>());
  Patient p;
  EXPECT_EQ(statusFailed, insert("Patient", p, oidList({drug})));
  EXPECT_EQ(1, rowCount<Patient>());

  EmpMsg noSender;
  noSender.message = "hello";
  EXPECT_EQ(statusFailed, insert("EmpMsg", noSender));
  EmpMsg toDrug;
  toDrug.fromEmployee = dbReference<Employee>(oid_t(administrator));
  toDrug.toEmployee = dbReference<Employee>(oid_t(drug));
  EXPECT_EQ(statusFailed, insert("EmpMsg", toDrug));
  EXPECT_EQ(0, rowCount<EmpMsg>());

  // The session goes on: the next request is served.
  EXPECT_GT(addIll("Cough", {drug}), 0);
}

TEST_F(RecordCommandsTest, ListsOfExtrasAreBoundedAndAListTooLongChangesNothing) {
  int32_t patient = addPatient();
  int32_t drug = addDrug("Alpha", 100000);
  int32_t ill = addIll("Cough");
  time_t when = command_test::at(2020, 1, 1, 9, 0, 0);
  std::vector<int32_t> ills(maxRequestEntries, ill);
  std::vector<IllEntry> illnesses(maxConsultationEntries, IllEntry{ill, 1, ""});
  std::vector<DrugEntry> drugs(maxConsultationEntries, DrugEntry{drug, 1, ""});

  // At the bound everything is stored.
  int32_t consultation = addConsultation(patient, when, illnesses, drugs);
  EXPECT_GT(consultation, 0);
  EXPECT_EQ(int(maxConsultationEntries), rowCount<DrugTake>());
  EXPECT_GT(insert("Patient", Patient(), oidList(ills)), 0);

  // One entry more in any of the lists, by insert or update: -2, and
  // nothing of it stays.
  ills.push_back(ill);
  illnesses.push_back(illnesses.back());
  drugs.push_back(drugs.back());
  Checking again;
  again.patient = dbReference<Patient>(oid_t(patient));
  struct Case {
    const char* what;
    std::function<int32_t()> request;
  } cases[] = {
      {"consultation illnesses", [&] { return addConsultation(patient, when, illnesses, {}); }},
      {"consultation drugs", [&] { return addConsultation(patient, when, {}, drugs); }},
      {"consultation illnesses, updated",
       [&] { return update("Checking", consultation, again, consultationExtras("", illnesses, {})); }},
      {"consultation drugs, updated",
       [&] { return update("Checking", consultation, again, consultationExtras("", {}, drugs)); }},
      {"patient illnesses", [&] { return insert("Patient", Patient(), oidList(ills)); }},
      {"usual drugs of an illness",
       [&] { return addIll("Fever", std::vector<int32_t>(maxRequestEntries + 1, drug)); }},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(statusFailed, c.request()) << c.what;
  }
  EXPECT_EQ(1, rowCount<Checking>());
  EXPECT_EQ(int(maxConsultationEntries), rowCount<IllTake>());
  EXPECT_EQ(int(maxConsultationEntries), rowCount<DrugTake>());
  EXPECT_EQ(0, withStored<Checking>(consultation, [](Checking* c) { return int(c->version); }));
  EXPECT_EQ(2, rowCount<Patient>());
  EXPECT_EQ(1, rowCount<Ill>());
  EXPECT_EQ(100000.0f - float(maxConsultationEntries), stockOf(drug));
}

TEST_F(RecordCommandsTest, UnknownTablesAreAnsweredFailed) {
  struct Case {
    VexlaCommand code;
    VexlaHandler handler;
    char const* table;
  };
  for (Case const& c : {Case{cmdGet, handleGet, "Nurse"}, Case{cmdInsert, handleInsert, "Nurse"},
                        Case{cmdUpdate, handleUpdate, "Nurse"}, Case{cmdDelete, handleDelete, "Nurse"},
                        Case{cmdGet, handleGet, "DrugTake"}, Case{cmdInsert, handleInsert, "EmpMsgCheck"},
                        Case{cmdDelete, handleDelete, "EmpMsgCheck"}}) {
    SCOPED_TRACE(c.table);
    WWWconnection& reply = call(c.code, c.handler, [&](WWWconnection& con) {
      con.appendString(c.table);
      con.appendInt32(8200);
    });
    EXPECT_EQ(4u, reply.messageSize());
    EXPECT_EQ(statusFailed, reply.readInt32());
  }
}

// ---------------------------------------------------------------------------
// Deletes

TEST_F(RecordCommandsTest, DeletesAreRefusedWhileOtherRecordsNameTheRecord) {
  int32_t patient = addPatient();
  int32_t drug = addDrug("Alpha", 10);
  int32_t ill = addIll("Cold", {drug});
  Patient withIll;
  withIll.id = 1001;
  ASSERT_EQ(statusOk, update("Patient", patient, withIll, oidList({ill})));
  int32_t booking = addBooking(patient, command_test::at(2030, 1, 1, 9, 0, 0));

  EXPECT_EQ(statusFailed, remove("Patient", patient));  // its booking
  EXPECT_EQ(statusFailed, remove("Drug", drug));        // the illness's usual drug
  EXPECT_EQ(statusFailed, remove("Ill", ill));          // the patient's illness
  EXPECT_EQ(statusOk, remove("Booking", booking));
  EXPECT_EQ(statusFailed, remove("Booking", booking));  // already gone
  withIll.version = versionOf(patient);  // raised by the update and the booking
  ASSERT_EQ(statusOk, update("Patient", patient, withIll, oidList({})));

  // A consultation that treated the illness and gave the drug keeps both.
  Ill plain;
  plain.name = "Cold";
  ASSERT_EQ(statusOk, update("Ill", ill, plain, oidList({})));
  int32_t consultation = addConsultation(patient, command_test::at(2020, 1, 1, 9, 0, 0), {{ill, 5, ""}},
                                         {{drug, 4, ""}});
  EXPECT_EQ(statusFailed, remove("Ill", ill));
  EXPECT_EQ(statusFailed, remove("Drug", drug));
  EXPECT_EQ(statusFailed, remove("Patient", patient));

  // Deleting the consultation removes its details and gives no stock back.
  EXPECT_EQ(statusOk, remove("Checking", consultation));
  EXPECT_EQ(0, rowCount<IllTake>());
  EXPECT_EQ(0, rowCount<DrugTake>());
  EXPECT_EQ(6.0f, stockOf(drug));
  EXPECT_EQ(1u, patientIlls(patient).size());
  EXPECT_EQ(statusFailed, remove("Ill", ill));  // still the patient's illness
  EXPECT_EQ(statusOk, remove("Drug", drug));
  EXPECT_EQ(statusOk, remove("Patient", patient));
  EXPECT_EQ(statusOk, remove("Ill", ill));
  EXPECT_EQ(statusFailed, remove("Label", patient));
}

// ---------------------------------------------------------------------------
// Staff messages

TEST_F(RecordCommandsTest, NewMessagesAreCountedAndOnlyTheSenderDeletesOne) {
  int32_t ann = addEmployee("ANN");
  int32_t bob = addEmployee("BOB");
  int32_t cat = addEmployee("CAT");
  time_t ten = command_test::at(2026, 3, 5, 10, 0, 0);
  database.lock();
  dbCursor<Employee> employee(dbCursorForUpdate);
  ASSERT_TRUE(findRecord(employee, ann));
  employee->messageDate = dbDateTime(ten);
  employee.update();
  database.commit();

  // Messages are stored by their senders, then given their times by an
  // update as sent.
  auto message = [&](int32_t from, int32_t to, time_t when) {
    logInAs(from);
    EmpMsg m;
    m.message = "note";
    m.fromEmployee = dbReference<Employee>(oid_t(from));
    m.toEmployee = dbReference<Employee>(oid_t(to));
    int32_t oid = insert("EmpMsg", m);
    EXPECT_GT(oid, 0);
    m.transDate = dbDateTime(when);
    EXPECT_EQ(statusOk, update("EmpMsg", oid, m));
    return oid;
  };
  int32_t toAll = message(bob, 0, ten + 5 * 60);
  message(bob, ann, ten + 6 * 60);
  message(bob, cat, ten + 7 * 60);
  message(cat, 0, ten);  // not later than ANN's date

  logInAs(ann);
  WWWconnection& count = get("EmpMsgCheck", ann);
  EXPECT_EQ(4u, count.messageSize());
  EXPECT_EQ(2, count.readInt32());
  EXPECT_EQ(statusFailed, get("EmpMsgCheck", toAll).readInt32());

  // Only the sender deletes, and only as the employee logged in.
  EXPECT_EQ(statusFailed, remove("EmpMsg", toAll, {ann}));
  EXPECT_EQ(statusFailed, remove("EmpMsg", toAll, {bob})) << "Ann naming Bob";
  logInAs(bob);
  EXPECT_EQ(statusFailed, remove("EmpMsg", toAll, {0}));
  EXPECT_EQ(statusOk, remove("EmpMsg", toAll, {bob}));
  EXPECT_EQ(statusFailed, remove("EmpMsg", toAll, {bob}));
  // A message that is gone is refused before the requester is read: a
  // request without one is answered too, not cut off as malformed.
  EXPECT_EQ(statusFailed, remove("EmpMsg", toAll));
  EXPECT_EQ(3, rowCount<EmpMsg>());

  // An employee who sent messages may be deleted.
  logInAs(administrator);
  EXPECT_EQ(statusOk, remove("Employee", bob));
  Employee gone;
  EXPECT_EQ(statusNotFound, update("Employee", bob, gone));
}

TEST_F(RecordCommandsTest, AMessageIsStampedAndTheSenderHasSeenItsOwn) {
  int32_t ann = addEmployee("ANN");
  int32_t bob = addEmployee("BOB");
  EmpMsg m;
  m.message = "hello";
  m.fromEmployee = dbReference<Employee>(oid_t(ann));
  m.transDate = dbDateTime(int32_t(0));
  logInAs(ann);
  int32_t oid = insert("EmpMsg", m);
  ASSERT_GT(oid, 0);
  int32_t stamped = withStored<EmpMsg>(oid, [](EmpMsg* r) { return r->transDate.getStamp(); });
  EXPECT_GT(stamped, 0);
  EXPECT_EQ(stamped, withStored<Employee>(ann, [](Employee* e) { return e->messageDate.getStamp(); }));
  EXPECT_EQ(0, get("EmpMsgCheck", ann).readInt32());
  // BOB was created no later than the message: it counts for him only when
  // it came in a later second.
  int32_t bobSeen = withStored<Employee>(bob, [](Employee* e) { return e->messageDate.getStamp(); });
  logInAs(bob);
  EXPECT_EQ(stamped > bobSeen ? 1 : 0, get("EmpMsgCheck", bob).readInt32());
}


// ---------------------------------------------------------------------------
// Behind a real command server: worker threads, the commit before the
// reply, and a refused request that leaves the session open.

VexlaHandler recordCommandTable[commandCount] = {
    handleClientProgram, handleLogin,  handleLatestBackup, nullptr,
    nullptr,             handleGet,    handleInsert,       handleUpdate,
    handleDelete,        nullptr,      nullptr,            handleLogout,
};

class RecordCommandServerTest : public service_test::ServiceFixture {
 protected:
  VexlaHandler const* handlers() override { return recordCommandTable; }
  void SetUp() override {
    command_test::emptyClinicTables();
    ServiceFixture::SetUp();
  }

  // A request body built with the connection's own coding.
  static std::string body(BodyWriter const& write) {
    WWWconnection scratch;
    write(scratch);
    return std::string(scratch.outgoingData(), scratch.outgoingSize());
  }
};

TEST_F(RecordCommandServerTest, RecordCommandsRunThroughTheWorkers) {
  database.lock();
  Employee staff;
  staff.id = "ANN";
  staff.password = "PW";
  staff.permission = 1;  // may open the first screen: may log in
  staff.insertPermission = staff.updatePermission = 0x1FFFF;
  storeNew(staff);
  database.commit();

  service_test::Client client(port);
  ASSERT_TRUE(client.connected);
  client.request(cmdLogin, service_test::loginBody("ANN", "PW"));
  ASSERT_EQ(staff.oid, service_test::getInt32(client.reply(), 0));

  Patient p;
  p.engName = "WONG";
  client.request(cmdInsert, body([&](WWWconnection& c) {
    c.appendString("Patient");
    writeRecord(p, c);
    c.appendInt32(0);
  }));
  int32_t patient = client.status();
  ASSERT_GT(patient, 0);

  // A consultation naming a patient as its drug: refused, rolled back, and
  // the session serves the next request.
  client.request(cmdInsert, body([&](WWWconnection& c) {
    Checking visit;
    visit.patient = dbReference<Patient>(oid_t(patient));
    c.appendString("Checking");
    writeRecord(visit, c);
    c.appendString("remark");
    c.appendInt32(0);
    c.appendInt32(patient);
    c.appendFloat32(1);
    c.appendString("");
    c.appendInt32(0);
  }));
  EXPECT_EQ(statusFailed, client.status());
  EXPECT_EQ(0, rowCount<Checking>());

  client.request(cmdGet, body([&](WWWconnection& c) {
    c.appendString("Patient");
    c.appendInt32(patient);
  }));
  p.id = 1001;
  std::string expected = le32(statusOk) + encoding(p) + std::string(1, '\0');
  EXPECT_EQ(expected, client.reply());
  EXPECT_EQ("", remarkOf(patient));
}

}  // namespace
