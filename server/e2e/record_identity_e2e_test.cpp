// End-to-end tests of record identity across sessions, against the real
// server program: a record's id names that record and no other, whatever
// was deleted and created since it was read (until 2^20 ids more were
// freed: engine286/space_allocator.h). An employee deleted while
// logged in loses the session at once (and never works as whoever comes
// next), a workstation that read a record before another deleted it cannot
// change or read the record created after it, and staff messages of a
// deleted employee never become a newer employee's.
#include <functional>
#include <string>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

using RecordIdentityTest = RecordsOverTheWire;

// ---------------------------------------------------------------------------
// A deleted employee's session

// FIRED is logged in on a workstation; the administrator deletes FIRED and
// creates BOSS with every right. Whatever FIRED's session sends next is
// refused, the session ends, and nothing of BOSS's is read or written.
TEST_F(RecordIdentityTest, ADeletedEmployeesSessionEndsAtItsNextCommand) {
  // The refusals in each reply's shape: a status; a page without rows; an
  // empty report.
  const Bytes refusedStatus = {0xFE, 0xFF, 0xFF, 0xFF};
  const Bytes refusedPage = {0xFE, 0xFF, 0xFF, 0xFF, 0};
  const Bytes emptyReport = {0};
  // Gets record `boss` of `table`.
  auto getOf = [](const char* table) {
    return [table](Client& c, int32_t boss) {
      Bytes b;
      Writer(b).s(table).i32(boss);
      c.send(cmdGet, &b);
    };
  };
  struct Case {
    const char* what;
    // Sends FIRED's next request; `boss` is the new employee's oid.
    std::function<void(Client&, int32_t boss)> send;
    const Bytes& refusal;
  } cases[] = {
      {"reads BOSS's record", getOf("Employee"), refusedStatus},
      {"adds an employee with every right",
       [](Client& c, int32_t) {
         Bytes b;
         Writer(b).s("Employee");
         withEveryRight("EVIL", "EVIL", "EVIL").write(b);
         c.send(cmdInsert, &b);
       },
       refusedStatus},
      {"changes BOSS's password",
       [](Client& c, int32_t boss) {
         Bytes b;
         Writer(b).s("Employee").i32(boss);
         withEveryRight("BOSS", "BOSS", "MINE").write(b);
         c.send(cmdUpdate, &b);
       },
       refusedStatus},
      {"lists the employees",
       [](Client& c, int32_t) {
         Bytes b;
         Writer(b).s("Employee").s("");
         c.send(cmdList, &b);
       },
       refusedPage},
      {"runs a report",
       [](Client& c, int32_t) {
         Bytes b;
         Writer(b).s("Drug").i32(0).i32(0x7FFFFFFF);
         c.send(cmdReport, &b);
       },
       emptyReport},
      {"polls for new messages as BOSS", getOf("EmpMsgCheck"), refusedStatus},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string firedId = "FIRED" + std::to_string(++serial);
    int32_t fired = addEmployee(firedId, allRights, allRights);
    Client firedSession(port);
    ASSERT_GT(firedSession.login(firedId, "PW").size(), 4u);

    ASSERT_EQ(remove("Employee", fired), statusOk);
    EmployeeRecord boss = withEveryRight("BOSS", "Boss", "BOSSPW");
    int32_t bossOid = insert("Employee", encoded(boss));
    ASSERT_GT(bossOid, 0);

    c.send(firedSession, bossOid);
    Bytes reply;
    ASSERT_TRUE(firedSession.receiveReply(reply));
    EXPECT_EQ(reply, c.refusal) << "refused";
    EXPECT_TRUE(firedSession.closedWithoutReply()) << "the session ends";

    // BOSS is as stored, and nobody else was added.
    EXPECT_EQ(read<EmployeeRecord>("Employee", bossOid), boss);
    EXPECT_GT(Client(port).login("BOSS", "BOSSPW").size(), 4u);
    Bytes list = request(cmdList, "Employee", [] {
      Bytes b;
      Writer(b).s("id='EVIL'");
      return b;
    }());
    EXPECT_EQ(ReplyReader(list).int32(), 0);
    ASSERT_EQ(remove("Employee", bossOid), statusOk);
  }
}

// ---------------------------------------------------------------------------
// A record read on one workstation, deleted on another

// Workstation A reads record X; workstation B deletes X and adds a new
// record. A's update of X answers -4, its delete and get of X answer -2,
// and the new record keeps what B stored.
TEST_F(RecordIdentityTest, AStaleRequestNeverReachesTheRecordCreatedAfterADelete) {
  struct Table {
    const char* name;
    std::function<Bytes(const std::string& name)> record;  // a record with its extras
    std::function<Bytes(const std::string& name, int8_t version)> change;
  } tables[] = {
      {"Patient",
       [](const std::string& name) {
         PatientRecord p;
         p.engName = name;
         Bytes b = encoded(p);
         writeOidList(b, {});
         return b;
       },
       [](const std::string& name, int8_t version) {
         PatientRecord p;
         p.engName = name;
         p.version = version;
         Bytes b = encoded(p);
         writeOidList(b, {});
         return b;
       }},
      {"Drug", [](const std::string& name) { return encoded(DrugRecord{0, name, "", "", "", 5, 1, 0}); },
       [](const std::string& name, int8_t version) {
         return encoded(DrugRecord{0, name, "", "", "", 5, 1, version});
       }},
      {"Label", [](const std::string& name) { return encoded(LabelRecord{0, name, 0}); },
       [](const std::string& name, int8_t version) { return encoded(LabelRecord{0, name, version}); }},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    int32_t x = insert(t.name, t.record("X"));
    ASSERT_GT(x, 0);
    ASSERT_EQ(getStatus(t.name, x), statusOk) << "A reads X";

    // Workstation B: another session of the administrator.
    int32_t y = 0;
    as("ADMIN", [&] {
      ASSERT_EQ(remove(t.name, x), statusOk);
      y = insert(t.name, t.record("NEW"));
    }, "TAKOR");
    ASSERT_GT(y, 0);
    Bytes stored = get(t.name, y);

    // Back on A, with what it read of X.
    EXPECT_EQ(update(t.name, x, t.change("CHANGED", 0)), statusNotFound);
    EXPECT_EQ(remove(t.name, x), statusFailed);
    EXPECT_EQ(getStatus(t.name, x), statusFailed);
    EXPECT_EQ(get(t.name, y), stored) << "the new record keeps its data";
  }
}

// ---------------------------------------------------------------------------
// Staff messages of a deleted employee

TEST_F(RecordIdentityTest, ADeletedEmployeesMessagesNeverBecomeANewEmployees) {
  int32_t fired = addEmployee("FIRED", 1, 1);
  int32_t toFired =
      insert("EmpMsg", encoded(EmpMsgRecord{"for fired only", 0, adminOid, fired, 0}));
  ASSERT_GT(toFired, 0);
  int32_t fromFired = 0;
  as("FIRED", [&] {
    fromFired = insert("EmpMsg", encoded(EmpMsgRecord{"from fired", 0, fired, adminOid, 0}));
  });
  ASSERT_GT(fromFired, 0);
  ASSERT_EQ(remove("Employee", fired), statusOk);
  int32_t newcomer = addEmployee("NEWCOMER", 1, 1);

  // The message page of `requester`: its count and its sender and addressee
  // cells.
  auto messages = [&](int32_t requester) {
    Bytes body;
    Writer(body).s("EmpMsg").i32(requester).i32(0).i32(0x7FFFFFFF).s("").i32(0);
    client->send(cmdList, &body);
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply));
    ReplyReader r(reply);
    int32_t count = r.int32();
    std::vector<std::string> names;
    for (std::string oid = r.string(); !oid.empty(); oid = r.string()) {
      r.int32();
      names.push_back(r.string());
      names.push_back(r.string());
      r.string();
    }
    return std::make_pair(count, names);
  };

  as("NEWCOMER", [&] {
    EXPECT_EQ(messages(newcomer).first, 0) << "the list";
    EXPECT_EQ(messages(-newcomer).first, 0) << "the list without messages to everybody";
    EXPECT_EQ(ReplyReader(get("EmpMsgCheck", newcomer)).int32(), 0) << "the poll";
    EXPECT_EQ(getStatus("EmpMsg", toFired), statusFailed) << "reading one addressed to FIRED";
    EXPECT_EQ(remove("EmpMsg", fromFired, {newcomer}), statusFailed) << "deleting FIRED's";
    EmpMsgRecord rewritten{"rewritten", 0, newcomer, adminOid, 0};
    // Another's message answers an update as a missing one does.
    EXPECT_EQ(update("EmpMsg", fromFired, encoded(rewritten)), statusNotFound) << "changing FIRED's";
  });
  // The administrator sees FIRED's messages with an empty name, never
  // NEWCOMER's.
  auto [count, names] = messages(adminOid);
  EXPECT_EQ(count, 2);
  for (const std::string& name : names) EXPECT_NE(name, "NEWCOMER");
  EXPECT_EQ(read<EmpMsgRecord>("EmpMsg", fromFired).message, "from fired");
}

}  // namespace
