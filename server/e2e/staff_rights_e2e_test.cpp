// End-to-end tests of the staff rights the server enforces, against the
// real server program: an employee who may log in but holds no insert,
// update or delete right tries what a hostile client would (read the
// administrator's password, make itself an administrator, change the
// administrator's password, write, read and delete staff messages in
// another's name, fetch the backup), and each table's writes are tried
// without and with the matching right.
#include <functional>
#include <string>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

constexpr int32_t cmdLatestBackup = 2;

// The administrator's session (the fixture's), and CLERK: may log in
// (permission bit 0), password "PW", no insert, update or delete right.
class StaffRightsTest : public ClerkOverTheWire {
 protected:

  // The administrator gives CLERK these insert, update and delete words,
  // and the screens to read what they change.
  void grant(int32_t insertWord, int32_t updateWord, int32_t deleteWord,
             int32_t screens = patientBit) {
    setRights(clerk, screens, insertWord, updateWord, deleteWord);
  }

  int32_t sendMessage(const std::string& text, int32_t from, int32_t to) {
    return insert("EmpMsg", encoded(EmpMsgRecord{text, 0, from, to, 0}));
  }
  // The message page of `requester` (count and rows of five cells).
  int32_t messageCount(int32_t requester) {
    Bytes body;
    Writer(body).s("EmpMsg").i32(requester).i32(0).i32(0x7FFFFFFF).s("").i32(0);
    client->send(cmdList, &body);
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply));
    return ReplyReader(reply).int32();
  }
};

// ---------------------------------------------------------------------------
// The escalations a low-rights employee tried

TEST_F(StaffRightsTest, ALowRightsEmployeeCannotTakeOverTheAdministrator) {
  int32_t nurse = addEmployee("NURSE");
  int32_t toNurse = sendMessage("for the nurse only", adminOid, nurse);
  int32_t toAll = sendMessage("for everybody", adminOid, 0);
  ASSERT_GT(toNurse, 0);
  ASSERT_GT(toAll, 0);
  EmployeeRecord admin = read<EmployeeRecord>("Employee", adminOid);
  ASSERT_EQ(admin.password, "TAKOR");

  as("CLERK", [&] {
    // The administrator's record comes without its password, workstation
    // and permission words.
    EmployeeRecord seen = read<EmployeeRecord>("Employee", adminOid);
    EmployeeRecord shown = admin;
    shown.password = "";
    shown.hdsn = shown.permission = shown.insertPermission = shown.updatePermission =
        shown.deletePermission = 0;
    EXPECT_EQ(seen, shown) << "everything else as stored";

    // No new employee with every right.
    EXPECT_EQ(insert("Employee", encoded(withEveryRight("EVIL", "Evil", "EVIL"))), statusFailed);
    // No new password for the administrator, nor any other change of it.
    EmployeeRecord taken = admin;
    taken.password = "MINE";
    EXPECT_EQ(update("Employee", adminOid, encoded(taken)), statusFailed);
    EXPECT_EQ(remove("Employee", adminOid), statusFailed);

    // No message in the administrator's name, no reading, listing or
    // deleting the administrator's messages.
    EXPECT_EQ(sendMessage("from the admin", adminOid, 0), statusFailed);
    EXPECT_EQ(getStatus("EmpMsg", toNurse), statusFailed);
    EXPECT_EQ(messageCount(adminOid), 0);
    EXPECT_EQ(messageCount(-adminOid), 0);
    EXPECT_EQ(remove("EmpMsg", toAll, {adminOid}), statusFailed);
    EXPECT_EQ(remove("EmpMsg", toAll, {clerk}), statusFailed);
    EmpMsgRecord rewritten{"changed", 0, clerk, 0, read<EmpMsgRecord>("EmpMsg", toAll).version};
    // Answered as a missing message: an update tells nobody which exist.
    EXPECT_EQ(update("EmpMsg", toAll, encoded(rewritten)), statusNotFound);
    EXPECT_EQ(getStatus("EmpMsgCheck", adminOid), statusFailed);
    // Its own list holds the message to everybody, not the nurse's.
    EXPECT_EQ(messageCount(clerk), 1);

    // The newest backup holds every password: it is answered as missing.
    client->send(cmdLatestBackup);
    EXPECT_EQ(client->receiveInt32(), 0);
    EXPECT_TRUE(client->silentFor(200));
  });

  // Nothing changed: the administrator logs in as before, no employee was
  // added, the messages are as sent.
  EXPECT_EQ(read<EmployeeRecord>("Employee", adminOid), admin);
  EXPECT_GT(Client(port).login("ADMIN", "TAKOR").size(), 4u);
  Bytes body;
  Writer(body).s("Employee").s("id='EVIL'");
  client->send(cmdList, &body);
  Bytes reply;
  ASSERT_TRUE(client->receiveReply(reply));
  EXPECT_EQ(ReplyReader(reply).int32(), 0);
  EXPECT_EQ(read<EmpMsgRecord>("EmpMsg", toAll).message, "for everybody");
  EXPECT_EQ(messageCount(adminOid), 2);
}

TEST_F(StaffRightsTest, AnEmployeeChangesTheirOwnPasswordAndNothingElseOfTheRecord) {
  int32_t nurse = addEmployee("NURSE");
  EmployeeRecord stored = read<EmployeeRecord>("Employee", clerk);
  // One change each to the own record, made as the client's password
  // change sends it (the record as fetched, with its version).
  struct Case {
    const char* what;
    std::function<void(EmployeeRecord&)> change;
    int32_t status;
  } cases[] = {
      {"name", [](EmployeeRecord& e) { e.name = "Boss"; }, statusFailed},
      {"login id", [](EmployeeRecord& e) { e.id = "BOSS"; }, statusFailed},
      {"screens", [](EmployeeRecord& e) { e.permission = allRights; }, statusFailed},
      {"insert right", [](EmployeeRecord& e) { e.insertPermission = employeeBit; }, statusFailed},
      {"update right", [](EmployeeRecord& e) { e.updatePermission = employeeBit; }, statusFailed},
      {"delete right", [](EmployeeRecord& e) { e.deletePermission = employeeBit; }, statusFailed},
      {"workstation", [](EmployeeRecord& e) { e.hdsn = 4242; }, statusFailed},
      {"remark", [](EmployeeRecord& e) { e.remark = "x"; }, statusFailed},
      {"password and name", [](EmployeeRecord& e) { e.password = "NEW"; e.name = "Boss"; },
       statusFailed},
      {"password", [](EmployeeRecord& e) { e.password = "NEW"; }, statusOk},
  };
  as("CLERK", [&] {
    EmployeeRecord own = read<EmployeeRecord>("Employee", clerk);
    EXPECT_EQ(own.password, "PW") << "the owner sees the own password";
    for (const Case& c : cases) {
      EmployeeRecord sent = read<EmployeeRecord>("Employee", clerk);
      c.change(sent);
      EXPECT_EQ(update("Employee", clerk, encoded(sent)), c.status) << c.what;
    }
    // Another employee's password is neither shown nor changed.
    EmployeeRecord other = read<EmployeeRecord>("Employee", nurse);
    EXPECT_EQ(other.password, "");
    other.password = "NEW";
    EXPECT_EQ(update("Employee", nurse, encoded(other)), statusFailed);
  });
  stored.password = "NEW";
  stored.version++;
  EXPECT_EQ(read<EmployeeRecord>("Employee", clerk), stored) << "only the password changed";
  EXPECT_EQ(statusOf(Client(port).login("CLERK", "PW")), statusFailed);
  EXPECT_GT(Client(port).login("CLERK", "NEW").size(), 4u);
  EXPECT_GT(Client(port).login("NURSE", "PW").size(), 4u);
}

TEST_F(StaffRightsTest, StaffMessagesAreTheSendersOwn) {
  int32_t fromAdmin = sendMessage("from the admin", adminOid, clerk);
  as("CLERK", [&] {
    EXPECT_EQ(getStatus("EmpMsg", fromAdmin), statusOk) << "the addressee reads it";
    int32_t own = sendMessage("from the clerk", clerk, adminOid);
    ASSERT_GT(own, 0);
    EmpMsgRecord changed = read<EmpMsgRecord>("EmpMsg", own);
    changed.message = "changed";
    EXPECT_EQ(update("EmpMsg", own, encoded(changed)), statusOk);
    // A message changed into another's name is refused.
    changed = read<EmpMsgRecord>("EmpMsg", own);
    changed.fromEmployee = adminOid;
    EXPECT_EQ(update("EmpMsg", own, encoded(changed)), statusFailed);
    EXPECT_EQ(remove("EmpMsg", fromAdmin, {clerk}), statusFailed) << "the addressee's delete";
    EXPECT_EQ(remove("EmpMsg", own, {clerk}), statusOk);
  });
  // Whatever rights an employee has, another's message stays theirs.
  int32_t fromClerk = 0;
  as("CLERK", [&] { fromClerk = sendMessage("mine", clerk, 0); });
  EXPECT_EQ(remove("EmpMsg", fromClerk, {adminOid}), statusFailed);
  EXPECT_EQ(remove("EmpMsg", fromClerk, {clerk}), statusFailed);
  EXPECT_EQ(getStatus("EmpMsg", fromClerk), statusOk);
}

// ---------------------------------------------------------------------------
// Each table's writes need the matching right

TEST_F(StaffRightsTest, EachTablesWritesNeedTheMatchingRight) {
  int32_t patient = addPatient("CHAN");
  int serial = 0;
  // A new record of the table with its extras, and a change of a stored
  // one (at its stored version) with its extras.
  struct Table {
    const char* name;
    int32_t bit;
    int32_t insertsToo;  // another bit that grants inserts as well
    std::function<Bytes()> created;
    std::function<Bytes(int32_t oid)> changed;
  } tables[] = {
      {"Patient", patientBit, bookingBit,
       [&] { Bytes b = encoded(PatientRecord{}); writeOidList(b, {}); return b; },
       [&](int32_t oid) {
         PatientRecord p = read<PatientRecord>("Patient", oid, {nullptr}, 3);
         p.engName = "changed";
         Bytes b = encoded(p);
         writeOidList(b, {});
         return b;
       }},
      {"Drug", drugBit, 0, [&] { return encoded(DrugRecord{}); },
       [&](int32_t oid) {
         DrugRecord d = read<DrugRecord>("Drug", oid);
         d.name = "changed";
         return encoded(d);
       }},
      {"Ill", illBit, 0, [&] { Bytes b = encoded(IllRecord{}); writeOidList(b, {}); return b; },
       [&](int32_t oid) {
         IllRecord i = read<IllRecord>("Ill", oid, {nullptr}, 4);
         i.name = "changed";
         Bytes b = encoded(i);
         writeOidList(b, {});
         return b;
       }},
      {"Booking", bookingBit, 0,
       [&] { Bytes b = encoded(BookingRecord{-1, patient, 0}); Writer(b).s("remark"); return b; },
       [&](int32_t oid) {
         BookingRecord k = read<BookingRecord>("Booking", oid);
         k.transDate = 1000;
         Bytes b = encoded(k);
         Writer(b).s("remark");
         return b;
       }},
      {"Checking", checkingBit, 0,
       [&] {
         Bytes b = encoded(CheckingRecord{"notes", localStamp(2020, 1, 1, 9, 0), patient, 0});
         writeConsultationExtras(b, "seen", {}, {});
         return b;
       },
       [&](int32_t oid) {
         CheckingRecord c = read<CheckingRecord>("Checking", oid, {nullptr, nullptr}, 4, 5);
         c.history = "changed";
         Bytes b = encoded(c);
         writeConsultationExtras(b, "seen", {}, {});
         return b;
       }},
      {"Employee", employeeBit, 0,
       [&] {
         EmployeeRecord e;
         e.id = "STAFF" + std::to_string(++serial);
         return encoded(e);
       },
       [&](int32_t oid) {
         EmployeeRecord e = read<EmployeeRecord>("Employee", oid);
         e.name = "changed";
         return encoded(e);
       }},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    int32_t stored = insert(t.name, t.created());
    ASSERT_GT(stored, 0);
    Bytes before = get(t.name, stored);
    // CLERK sees the table's screen throughout, to read what it changes.
    int32_t screens = patientBit | t.bit;
    grant(0, 0, 0, screens);
    auto tryEach = [&](int32_t insertStatus, int32_t updateStatus, int32_t deleteStatus) {
      as("CLERK", [&] {
        int32_t added = insert(t.name, t.created());
        if (insertStatus == statusOk) {
          EXPECT_GT(added, 0) << "insert";
        } else {
          EXPECT_EQ(added, insertStatus) << "insert";
        }
        EXPECT_EQ(update(t.name, stored, t.changed(stored)), updateStatus) << "update";
        if (deleteStatus != 0) {
          EXPECT_EQ(remove(t.name, stored), deleteStatus) << "delete";
        }
      });
    };
    // Without rights, or with the bit in the wrong words, nothing changes.
    tryEach(statusFailed, statusFailed, statusFailed);
    int32_t others = allRights & ~t.bit & ~t.insertsToo;
    grant(others, others, others, screens);
    tryEach(statusFailed, statusFailed, statusFailed);
    EXPECT_EQ(get(t.name, stored), before);
    // Rights count from the next request on.
    grant(t.bit, 0, 0, screens);
    tryEach(statusOk, statusFailed, statusFailed);
    grant(0, t.bit, 0, screens);
    tryEach(statusFailed, statusOk, statusFailed);
    grant(0, 0, t.bit, screens);
    tryEach(statusFailed, statusFailed, 0);
    as("CLERK", [&] { EXPECT_EQ(remove(t.name, stored), statusOk) << "delete"; });
    grant(0, 0, 0);
  }
}

// The client's own ways in: the booking editor adds patients, the drug
// editor keeps the label phrases.
TEST_F(StaffRightsTest, BookingRightsAddPatientsAndDrugRightsKeepLabels) {
  Bytes newPatient = encoded(PatientRecord{});
  writeOidList(newPatient, {});
  int32_t label = insert("Label", encoded(LabelRecord{0, "after meals", 0}));
  ASSERT_GT(label, 0);

  grant(bookingBit, 0, 0);
  as("CLERK", [&] {
    EXPECT_GT(insert("Patient", newPatient), 0) << "with the booking insert right";
    EXPECT_EQ(insert("Label", encoded(LabelRecord{0, "x", 0})), statusFailed);
  });
  grant(0, drugBit, 0, patientBit | drugBit);
  as("CLERK", [&] {
    EXPECT_EQ(insert("Patient", newPatient), statusFailed);
    int32_t phrase = insert("Label", encoded(LabelRecord{0, "before bed", 0}));
    EXPECT_GT(phrase, 0);
    LabelRecord changed = read<LabelRecord>("Label", label);
    changed.name = "after every meal";
    EXPECT_EQ(update("Label", label, encoded(changed)), statusOk);
    EXPECT_EQ(remove("Label", phrase), statusOk);
  });
  grant(0, 0, drugBit);
  as("CLERK", [&] { EXPECT_EQ(remove("Label", label), statusFailed); });
}

}  // namespace
