// End-to-end tests of the list (9) and report (10) commands: the real
// HalvenorServer --headless in a fixed time zone, its records stored over
// the wire by the test client of test_records.h, and the pages and
// statistics read back cell by cell.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;
using Cells = std::vector<std::string>;

constexpr int32_t cmdList = 9, cmdReport = 10;

// Code page 950 texts of the replies.
const std::string everybody = "\xa9\xd2\xa6\xb3";              // 所有
const std::string dateHead = "\xa4\xe9\xb4\xc1:";              // 日期:
const std::string totalFee = " \xc1`\xb6O\xa5\xce: ";          // " 總費用: "
const std::string illnessHead = "\xaf" "f\xb1w:";              // 病患:
const std::string fee = " \xb6O\xa5\xce: ";                    // " 費用: "
const std::string drugHead = "\xc3\xc4\xaa\xab:";              // 藥物:
const Cells stars = {"*****", "*****", "*****"};

// The first and the last second of a day of March 2026, server time.
int32_t marchStart(int day) { return localStamp(2026, 3, day, 0, 0); }
int32_t marchEnd(int day) { return localStamp(2026, 3, day, 23, 59, 59); }

// A request body of strings and int32s in order.
struct Field {
  Field(const char* t) : isText(true), text(t) {}          // NOLINT
  Field(std::string t) : isText(true), text(std::move(t)) {}  // NOLINT
  Field(int32_t n) : isText(false), number(n) {}           // NOLINT
  bool isText;
  std::string text;
  int32_t number = 0;
};

// A page reply: the count, the rows, and whether the closing empty string
// ended the body.
struct Page {
  int32_t count;
  Rows rows;
  bool ended;
};

class ListE2ETest : public RecordsOverTheWire {
 protected:
  Bytes ask(int32_t code, const std::vector<Field>& fields) {
    Bytes body;
    for (const Field& f : fields) {
      if (f.isText) {
        Client::putString(body, f.text);
      } else {
        Client::putInt32(body, f.number);
      }
    }
    client->send(code, &body);
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply));
    return reply;
  }
  Page page(const std::vector<Field>& request, size_t cells) {
    ReplyReader r(ask(cmdList, request));
    Page p;
    p.count = r.int32();
    p.rows = readRows(r, cells);
    p.ended = r.atEnd();
    return p;
  }
  // The rows of a report; fails the test unless one empty string ends them.
  Rows report(const std::vector<Field>& request, size_t cells) {
    ReplyReader r(ask(cmdReport, request));
    Rows rows = readRows(r, cells);
    EXPECT_TRUE(r.atEnd()) << request[0].text;
    return rows;
  }

  int32_t idOf(const std::string& table, int32_t oid) {
    Bytes reply = get(table, oid);
    ReplyReader r(reply);
    EXPECT_EQ(r.int32(), statusOk);
    return r.int32();
  }
  // A staff message sent by the employee `from` (login id `sender`); the
  // insert stamps it with the server's time, an update then dates it
  // `when` unless that is 0.
  int32_t message(const std::string& text, int32_t when, const std::string& sender, int32_t from,
                  int32_t to) {
    int32_t oid = 0;
    auto send = [&] {
      Bytes b;
      EmpMsgRecord{text, 0, from, to, 0}.write(b);
      oid = insert("EmpMsg", b);
      EXPECT_GT(oid, 0) << text;
      if (when != 0) {
        Bytes dated;
        int8_t version = read<EmpMsgRecord>("EmpMsg", oid).version;
        EmpMsgRecord{text, when, from, to, version}.write(dated);
        EXPECT_EQ(update("EmpMsg", oid, dated), statusOk) << text;
      }
    };
    if (from == adminOid) {
      send();
    } else {
      as(sender, send);
    }
    return oid;
  }
};

// ---------------------------------------------------------------------------
// Paging, conditions and unknown names

TEST_F(ListE2ETest, DrugPagesConditionsAndUnknownNames) {
  for (int i = 0; i < 30; i++) addDrug((i % 2 == 0 ? "A" : "B") + text(1001 + i), 10);
  struct Case {
    std::string condition;
    int32_t start;
    int32_t count;
    size_t rows;
    std::string firstName, lastName;
  } cases[] = {
      {"order by id", 0, 30, 25, "A1001", "A1025"},
      {"order by id", 25, 30, 5, "B1026", "B1030"},
      {"order by id", 30, 30, 0, "", ""},
      {"order by id", 31, 30, 0, "", ""},
      {"order by id", -1, 30, 0, "", ""},
      {"", 0, 30, 25, "A1001", "A1025"},
      {"name like 'B%' order by id desc", 0, 15, 15, "B1030", "B1002"},
      {"name like 'A10_1' order by name", 0, 3, 3, "A1001", "A1021"},
      {"name like order by", 0, 0, 0, "", ""},
      {"id = ) or (", 0, 0, 0, "", ""},
      {"'", 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string label = "'" + c.condition + "' from " + text(c.start);
    Page p = page({"Drug", c.condition, c.start}, 7);
    EXPECT_EQ(p.count, c.count) << label;
    ASSERT_EQ(p.rows.size(), c.rows) << label;
    if (c.rows > 0) {
      EXPECT_EQ(p.rows.front()[2], c.firstName) << label;
      EXPECT_EQ(p.rows.back()[2], c.lastName) << label;
      // id, name, function, remark, stock and quantity in hundredths.
      EXPECT_EQ(p.rows.back()[1], c.lastName.substr(1)) << label;
      EXPECT_EQ(Cells(p.rows.back().begin() + 3, p.rows.back().end()),
                (Cells{"", "", "10", "1"}))
          << label;
    }
    EXPECT_TRUE(p.ended) << label;
  }
  // The server still answers after the conditions that do not compile.
  EXPECT_EQ(page({"Drug", "id = 1030", 0}, 7).count, 1);

  Bytes empty = {0};
  EXPECT_EQ(ask(cmdList, {"NoSuchTable"}), empty);
  EXPECT_EQ(ask(cmdReport, {"NoSuchReport", 0, 0x7FFFFFFF}), empty);
}

TEST_F(ListE2ETest, EmployeesComeUnpagedWithRawOidsAndIllnessNamesSorted) {
  int32_t nurse = addEmployee("NURSE");
  ReplyReader staff(ask(cmdList, {"Employee", "order by id"}));
  EXPECT_EQ(staff.int32(), 2);
  for (auto [oid, id, name] : {std::tuple{adminOid, "ADMIN", "Adminstrator"},
                               std::tuple{nurse, "NURSE", "NURSE"}}) {
    EXPECT_EQ(staff.int32(), oid);
    EXPECT_EQ(staff.string(), id);
    EXPECT_EQ(staff.string(), name);
  }
  EXPECT_EQ(staff.string(), "");
  EXPECT_TRUE(staff.atEnd());

  for (const char* name : {"b", "Flu", "a"}) addIll(name);
  ReplyReader names(ask(cmdList, {"IllName"}));
  for (const char* name : {"Flu", "a", "b", ""}) EXPECT_EQ(names.string(), name);
  EXPECT_TRUE(names.atEnd());
}

// A page size of 0 in the settings still gives one row a page.
class EmptyPageSizeE2ETest : public ListE2ETest {
 protected:
  void SetUp() override {
    {
      DirectDatabase db(dir.path(), dbName);
      ASSERT_TRUE(db.opened());
      ServerSetup setup;
      setup.port = 8001;
      setup.autoStart = true;
      setup.maxCount = 0;
      setup.maxClient = 2;
      ::insert(setup);  // the engine's insert, not the fixture's
      e2e::addEmployee("ADMIN", "TAKOR", 0x1FFFF, 0);
    }
    ListE2ETest::SetUp();
  }
};

TEST_F(EmptyPageSizeE2ETest, APageHoldsOneRow) {
  for (const char* name : {"first", "second", "third"}) {
    Bytes b;
    LabelRecord{0, name, 0}.write(b);
    ASSERT_GT(insert("Label", b), 0) << name;
  }
  for (int32_t start : {0, 2}) {
    Page p = page({"Label", "order by id", start}, 3);
    EXPECT_EQ(p.count, 3);
    ASSERT_EQ(p.rows.size(), 1u) << start;
    EXPECT_EQ(p.rows[0][2], start == 0 ? "first" : "third");
    EXPECT_TRUE(p.ended);
  }
}

// ---------------------------------------------------------------------------
// Bookings: the day list, a condition over all dates, and the day report

TEST_F(ListE2ETest, BookingsListByDayOrByConditionAndCountPerDay) {
  int32_t chan = addPatient("CHAN");
  int32_t wong = addPatient("WONG");
  std::string chanId = text(idOf("Patient", chan)), wongId = text(idOf("Patient", wong));
  int32_t atEnd = addBooking(chan, marchEnd(5), "late");
  int32_t morning = addBooking(chan, localStamp(2026, 3, 5, 9, 0), "early");
  int32_t afternoon = addBooking(wong, localStamp(2026, 3, 5, 15, 0), "wong");
  addBooking(chan, marchEnd(4), "day before");
  int32_t seventh = addBooking(wong, localStamp(2026, 3, 7, 10, 0), "wong");
  int32_t first = addBooking(wong, localStamp(2026, 3, 1, 8, 30), "wong");

  // The patient's remark is the text of its newest booking.
  Page day = page({"Booking", marchStart(5), marchEnd(5), "", 0}, 7);
  EXPECT_EQ(day.count, 3);
  EXPECT_EQ(day.rows, (Rows{{text(morning), "2026/3/5 09:00", chanId, "CHAN", "", "", "day before"},
                            {text(afternoon), "2026/3/5 15:00", wongId, "WONG", "", "", "wong"},
                            {text(atEnd), "2026/3/5 23:59", chanId, "CHAN", "", "", "day before"}}));
  EXPECT_TRUE(day.ended);

  // A condition replaces the range: every date, oldest first.
  Page wongs = page({"Booking", 0, 1, "patient.engName='WONG'", 0}, 7);
  EXPECT_EQ(wongs.count, 3);
  ASSERT_EQ(wongs.rows.size(), 3u);
  EXPECT_EQ(wongs.rows[0][0], text(first));
  EXPECT_EQ(wongs.rows[1][0], text(afternoon));
  EXPECT_EQ(wongs.rows[2][0], text(seventh));
  EXPECT_EQ(page({"Booking", 0, 1, "patient.engName=", 0}, 7).count, 0);

  EXPECT_EQ(report({"Booking", marchStart(1), marchEnd(31)}, 2),
            (Rows{{"1/3", "1"}, {"4/3", "1"}, {"5/3", "3"}, {"7/3", "1"}}));
  EXPECT_EQ(report({"Booking", marchStart(8), marchEnd(31)}, 2), Rows{});
}

// ---------------------------------------------------------------------------
// Consultations: the list and every report over one small clinic
//
//   5 March 09:00  CHAN  Flu 1200, Cold 50   Panadol 1, Panadol 0.5
//   6 March 10:00  CHAN  Flu 100             Syrup 2
//   6 March 11:00  WONG  Flu 100
//   2 April 09:00  WONG  Cold 70             (outside March)
// Gauze is never given.

class ClinicE2ETest : public ListE2ETest {
 protected:
  void SetUp() override {
    ListE2ETest::SetUp();
    if (HasFatalFailure()) return;
    chan = addPatient("CHAN");
    wong = addPatient("WONG");
    flu = addIll("Flu");
    cold = addIll("Cold");
    panadol = addDrug("Panadol", 100);
    syrup = addDrug("Syrup", 50);
    gauze = addDrug("Gauze", 3);
    first = consult(chan, localStamp(2026, 3, 5, 9, 0), "r",
                    {{flu, 1200, ""}, {cold, 50, ""}},
                    {{panadol, 1, ""}, {panadol, 0.5f, ""}});
    second = consult(chan, localStamp(2026, 3, 6, 10, 0), "r", {{flu, 100, ""}}, {{syrup, 2, ""}});
    third = consult(wong, localStamp(2026, 3, 6, 11, 0), "r", {{flu, 100, ""}}, {});
    april = consult(wong, localStamp(2026, 4, 2, 9, 0), "r", {{cold, 70, ""}}, {});
    for (int32_t oid : {first, second, third, april}) ASSERT_GT(oid, 0);
  }
  std::string id(const std::string& table, int32_t oid) { return text(idOf(table, oid)); }

  int32_t chan = 0, wong = 0, flu = 0, cold = 0, panadol = 0, syrup = 0, gauze = 0;
  int32_t first = 0, second = 0, third = 0, april = 0;
};

TEST_F(ClinicE2ETest, ConsultationListsByDayAndByPatient) {
  std::string chanId = id("Patient", chan);
  Page day = page({"Checking", marchStart(5), marchEnd(5), "", 0}, 7);
  EXPECT_EQ(day.count, 1);
  EXPECT_EQ(day.rows, (Rows{{text(first), "2026/3/5 09:00", chanId, "CHAN", "", "notes", "1,250"}}));
  EXPECT_TRUE(day.ended);

  // Newest first over a range; oldest first, all dates, with a condition.
  auto firstCells = [](const Page& p) {
    Cells cells;
    for (const Cells& row : p.rows) cells.push_back(row[0]);
    return cells;
  };
  Page march = page({"Checking", marchStart(1), marchEnd(31), "", 0}, 7);
  EXPECT_EQ(firstCells(march), (Cells{text(third), text(second), text(first)}));
  Page wongs = page({"Checking", 0, 1, "patient.id=" + id("Patient", wong), 0}, 7);
  EXPECT_EQ(firstCells(wongs), (Cells{text(third), text(april)}));
  EXPECT_EQ(wongs.rows.back()[6], "70");
  EXPECT_EQ(page({"Checking", 0, 1, "patient.id=", 0}, 7).count, 0);
}

TEST_F(ClinicE2ETest, ReportsCountTheRange) {
  std::vector<Field> march = {"", marchStart(1), marchEnd(31)};
  auto over = [&](const char* name) {
    std::vector<Field> request = march;
    request[0] = name;
    return request;
  };
  EXPECT_EQ(report(over("Checking"), 3), (Rows{{"5/3", "1", "1,250"}, {"6/3", "2", "200"}}));

  // Every drug, given or not; the stock after what the consultations took.
  EXPECT_EQ(report(over("Drug"), 5),
            (Rows{{id("Drug", panadol), "Panadol", "2.00", "1.50", "98.50"},
                  {id("Drug", syrup), "Syrup", "1.00", "2.00", "48.00"},
                  {id("Drug", gauze), "Gauze", "0", "0", "3.00"}}));

  // Flu: CHAN twice and WONG once; Cold: CHAN once in March.
  EXPECT_EQ(report(over("Ill"), 6),
            (Rows{{id("Ill", flu), "Flu", "2", "3", "1400", "700.00"},
                  {id("Ill", cold), "Cold", "1", "1", "50", "50.00"}}));

  // The fourth cell counts the patient's illnesses on record, whatever
  // their dates.
  Rows patients = report(over("Patient"), 6);
  ASSERT_EQ(patients.size(), 2u);
  EXPECT_EQ(patients[0], (Cells{id("Patient", chan), "CHAN", "", "2", "2", "1,350"}));
  EXPECT_EQ(patients[1], (Cells{id("Patient", wong), "WONG", "", "2", "1", "100"}));

  EXPECT_EQ(report({"PatientIll", marchStart(1), marchEnd(31), chan}, 3),
            (Rows{{dateHead, "", "2026/3/6 10:00" + totalFee + "100"},
                  {illnessHead, id("Ill", flu), "Flu" + fee + "100"},
                  {drugHead, id("Drug", syrup), "Syrup : 2.00"},
                  stars,
                  {dateHead, "", "2026/3/5 09:00" + totalFee + "1,250"},
                  {illnessHead, id("Ill", flu), "Flu" + fee + "1,200"},
                  {"-", id("Ill", cold), "Cold" + fee + "50"},
                  {drugHead, id("Drug", panadol), "Panadol : 1.00"},
                  {"-", id("Drug", panadol), "Panadol : 0.50"},
                  stars}));

  // Nothing in the range: the closing empty string alone, except for drugs.
  std::vector<Field> none = {"", 0, 1};
  for (const char* name : {"Booking", "Checking", "Ill", "Patient"}) {
    none[0] = name;
    EXPECT_EQ(report(none, 1), Rows{}) << name;
  }
  EXPECT_EQ(report({"PatientIll", 0, 1, chan}, 3), Rows{});
  none[0] = "Drug";
  EXPECT_EQ(report(none, 5).size(), 3u);
}

// ---------------------------------------------------------------------------
// Staff messages

TEST_F(ListE2ETest, StaffMessagesListForARequesterAndMarkThemRead) {
  int32_t nurse = addEmployee("NURSE");
  int32_t doctor = addEmployee("DOCTOR");
  int32_t base = marchStart(1);
  int32_t toAll = message("hello\r\nall", base + 60, "ADMIN", adminOid, 0);
  int32_t toAdmin = message("one line", base + 120, "NURSE", nurse, adminOid);
  int32_t toNurse = message("to nurse\nsecond", base + 180, "ADMIN", adminOid, nurse);
  int32_t doctors = message("private", base + 240, "DOCTOR", doctor, adminOid);
  // Newer than every employee's last look once the clock has moved on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  int32_t latest = message("now", 0, "NURSE", nurse, adminOid);
  EXPECT_EQ(getStatus("EmpMsgCheck", adminOid), 1);

  // Row: oid, raw stamp, sender, addressee, the first line.
  struct Row {
    int32_t oid, stamp;
    std::string from, to, text;
  };
  const Row rows[] = {
      {latest, 0, "NURSE", "Adminstrator", "now"},
      {doctors, base + 240, "DOCTOR", "Adminstrator", "private"},
      {toNurse, base + 180, "Adminstrator", "NURSE", "to nurse\n"},
      {toAdmin, base + 120, "NURSE", "Adminstrator", "one line"},
      {toAll, base + 60, "Adminstrator", everybody, "hello\r\n"},
  };
  // Each employee lists their own messages, on a session of their own.
  struct Case {
    const char* label;
    const char* login;
    int32_t requester;
    std::string condition;
    std::vector<int> expected;  // indexes into rows
  } cases[] = {
      {"the nurse, with messages to everybody", "NURSE", nurse, "", {0, 2, 3, 4}},
      {"the nurse alone", "NURSE", -nurse, "", {0, 2, 3}},
      {"the administrator", "ADMIN", adminOid, "", {0, 1, 2, 3, 4}},
      {"with a condition", "ADMIN", adminOid, " and message like 'hello%'", {4}},
      {"the doctor alone", "DOCTOR", -doctor, "", {1}},
  };
  for (const Case& c : cases) {
    auto list = [&] {
      ReplyReader r(ask(cmdList, {"EmpMsg", c.requester, 0, 0x7FFFFFFF, c.condition, 0}));
      EXPECT_EQ(r.int32(), int32_t(c.expected.size())) << c.label;
      for (int index : c.expected) {
        const Row& row = rows[index];
        EXPECT_EQ(r.string(), text(row.oid)) << c.label;
        int32_t stamp = r.int32();
        if (row.stamp != 0) {
          EXPECT_EQ(stamp, row.stamp) << c.label;
        } else {
          EXPECT_GT(stamp, base) << c.label;
        }
        EXPECT_EQ(r.string(), row.from) << c.label;
        EXPECT_EQ(r.string(), row.to) << c.label;
        EXPECT_EQ(r.string(), row.text) << c.label;
      }
      EXPECT_EQ(r.string(), "") << c.label;
      // The staff logged in, in login order: the administrator's session,
      // then the requester's own when it is another.
      EXPECT_EQ(r.string(), text(adminOid)) << c.label;
      EXPECT_EQ(r.string(), "Adminstrator") << c.label;
      if (std::string(c.login) != "ADMIN") {
        EXPECT_EQ(r.string(), text(std::abs(c.requester))) << c.label;
        EXPECT_EQ(r.string(), c.login) << c.label;
      }
      EXPECT_EQ(r.string(), "") << c.label;
      EXPECT_TRUE(r.atEnd()) << c.label;
    };
    if (std::string(c.login) == "ADMIN") {
      list();
    } else {
      as(c.login, list);
    }
  }
  // Listing marked everything up to now as read.
  EXPECT_EQ(getStatus("EmpMsgCheck", adminOid), 0);
  for (auto [login, who] : {std::pair{"NURSE", nurse}, std::pair{"DOCTOR", doctor}}) {
    as(login, [&] { EXPECT_EQ(getStatus("EmpMsgCheck", who), 0) << login; });
  }
}

// A message whose sender was deleted keeps the sender's id. A condition
// that follows it must not read whatever now lives under that id: while the
// id is free, and after a patient has taken it, the message simply does not
// match, its sender cell is empty, and the session goes on.
TEST_F(ListE2ETest, AMessageFromADeletedSenderNeitherMatchesNorEndsTheSession) {
  auto employee = [&](const std::string& id, const std::string& telephone) {
    EmployeeRecord e;
    e.id = e.name = id;
    e.password = "PW";
    e.telephone = telephone;
    e.permission = 1;
    Bytes b;
    e.write(b);
    int32_t oid = insert("Employee", b);
    EXPECT_GT(oid, 0) << id;
    return oid;
  };
  int32_t nurse = employee("NURSE", "x");
  int32_t doctor = employee("DOCTOR", "x");
  int32_t base = marchStart(2);
  int32_t fromNurse = message("from the nurse", base + 60, "NURSE", nurse, adminOid);
  int32_t fromDoctor = message("from the doctor", base + 120, "DOCTOR", doctor, adminOid);
  int32_t fromAdmin = message("from the administrator", base + 180, "ADMIN", adminOid, 0);

  // Each message of the requester's list with the condition, newest
  // first: oid and sender cell.
  auto listed = [&](const std::string& condition) {
    ReplyReader r(ask(cmdList, {"EmpMsg", adminOid, 0, 0x7FFFFFFF, condition, 0}));
    std::vector<std::pair<int32_t, std::string>> rows;
    int32_t count = r.int32();
    for (int32_t i = 0; i < count; i++) {
      int32_t oid = std::stoi(r.string());
      r.int32();
      std::string from = r.string();
      r.string();
      r.string();
      rows.emplace_back(oid, from);
    }
    EXPECT_EQ(r.string(), "") << condition;
    return rows;
  };
  using Listed = std::vector<std::pair<int32_t, std::string>>;
  const std::string telephoneX = " and fromEmployee.telephone='x'";
  const std::string notTelephoneX = " and not (fromEmployee.telephone='x')";
  EXPECT_EQ(listed(telephoneX), (Listed{{fromDoctor, "DOCTOR"}, {fromNurse, "NURSE"}}));

  ASSERT_EQ(remove("Employee", nurse), statusOk);
  struct Case {
    const char* state;
    std::string condition;
    Listed expected;
  } cases[] = {
      {"", telephoneX, {{fromDoctor, "DOCTOR"}}},
      {"", notTelephoneX, {{fromAdmin, "Adminstrator"}}},
      {"", "", {{fromAdmin, "Adminstrator"}, {fromDoctor, "DOCTOR"}, {fromNurse, ""}}},
  };
  for (const char* state : {"the sender's id is free", "a new record came after"}) {
    if (std::string(state) == "a new record came after") {
      // A new record takes no freed id: far fewer than the reuse margin
      // (engine286/space_allocator.h) were freed.
      ASSERT_GT(addPatient("AFTER THE NURSE"), fromAdmin);
    }
    for (const Case& c : cases) {
      EXPECT_EQ(listed(c.condition), c.expected) << state << ": '" << c.condition << "'";
    }
    // The session and the server go on serving.
    EXPECT_EQ(getStatus("Employee", doctor), statusOk) << state;
    EXPECT_EQ(read<EmpMsgRecord>("EmpMsg", fromNurse).fromEmployee, nurse) << state;
  }
  EXPECT_EQ(server->waitExit(0), -1) << "the server is still running";
}

// ---------------------------------------------------------------------------
// Hostile conditions, from an employee who may only log in

// The texts of the message rows of a staff-message list, up to the empty
// string that ends them (rows: oid, int32 stamp, sender, addressee, text).
std::vector<std::string> messageTexts(ReplyReader& r) {
  std::vector<std::string> texts;
  for (std::string oid = r.string(); !oid.empty(); oid = r.string()) {
    r.int32();
    r.string();
    r.string();
    texts.push_back(r.string());
  }
  return texts;
}

// The reply of a refused list: statusFailed in place of the count, no rows
// and, for the staff-message list, no staff.
Bytes refusal(bool withStaff) {
  Bytes b;
  Client::putInt32(b, statusFailed);
  Client::putString(b, "");
  if (withStaff) Client::putString(b, "");
  return b;
}

// A condition that tests the administrator's password ("TAKOR") answers
// the same to a right and a wrong guess: the list is refused, whichever
// way the text reaches the field, and the refusal is logged with who asked.
TEST_F(ListE2ETest, AListConditionCannotTestAPassword) {
  int32_t nurse = addEmployee("NURSE");
  int32_t base = marchStart(1);
  message("from the administrator", base + 60, "ADMIN", adminOid, nurse);
  message("from the nurse", base + 120, "NURSE", nurse, adminOid);
  auto messages = [&](const std::string& condition) -> std::vector<Field> {
    return {"EmpMsg", nurse, 0, 0x7FFFFFFF, condition, 0};
  };
  struct Case {
    const char* label;
    std::function<std::vector<Field>(const std::string& guess)> request;
    bool withStaff;
  } cases[] = {
      {"employees by password",
       [](const std::string& g) -> std::vector<Field> {
         return {"Employee", "id='ADMIN' and password like '" + g + "%'"};
       },
       false},
      {"employees by a function of the password",
       [](const std::string& g) -> std::vector<Field> {
         return {"Employee", "where (id = 'ADMIN') and (upper ( password ) >= '" + g + "')"};
       },
       false},
      {"employees ordered by password",
       [](const std::string&) -> std::vector<Field> { return {"Employee", "order by password"}; },
       false},
      {"messages by their sender's password",
       [&](const std::string& g) { return messages(" and fromEmployee.password like '" + g + "%'"); },
       true},
      {"messages by their addressee's password",
       [&](const std::string& g) { return messages(" and toEmployee.password like '" + g + "%'"); },
       true},
      {"messages ordered by their sender's password",
       [&](const std::string&) { return messages(" and 1=1 order by fromEmployee.password"); },
       true},
  };
  as("NURSE", [&] {
    for (const Case& c : cases) {
      Bytes right = ask(cmdList, c.request("T"));
      Bytes wrong = ask(cmdList, c.request("X"));
      EXPECT_EQ(right, refusal(c.withStaff)) << c.label;
      EXPECT_EQ(wrong, refusal(c.withStaff)) << c.label;
    }
  });
  const std::string& log = server->output();
  EXPECT_EQ(server->countLines("list of Employee refused"), 6) << log;
  EXPECT_EQ(server->countLines("list of EmpMsg refused"), 6) << log;
  EXPECT_EQ(server->countLines("employee NURSE"), 12) << log;
  EXPECT_NE(log.find("Employee.password"), std::string::npos) << log;
}

// The message list keeps an employee to their own messages; the text of
// the search field can only narrow it. The nurse's messages are the one to
// her, the one to everybody and her own; the doctor's private message
// never shows.
TEST_F(ListE2ETest, AMessageConditionNarrowsTheRequestersListAndNeverWidensIt) {
  int32_t nurse = addEmployee("NURSE");
  int32_t doctor = addEmployee("DOCTOR");
  int32_t base = marchStart(1);
  message("for the doctor", base + 60, "ADMIN", adminOid, doctor);
  message("to the nurse", base + 120, "DOCTOR", doctor, nurse);
  message("to everybody", base + 180, "ADMIN", adminOid, 0);
  message("from the nurse", base + 240, "NURSE", nurse, adminOid);
  using Texts = std::vector<std::string>;
  const Texts hers = {"from the nurse", "to everybody", "to the nurse"};
  struct Case {
    std::string condition;
    int32_t count;  // statusFailed: refused
    Texts listed;
  } cases[] = {
      {"", 3, hers},
      {" and message like '%'", 3, hers},
      {" and 1=1 or toEmployee.id='DOCTOR'", 3, hers},
      {" and message like 'to%') or (1=1", 2, {"to everybody", "to the nurse"}},
      {" and 1=1 or toEmployee.id='DOCTOR' order by transDate.stamp", 3,
       {"to the nurse", "to everybody", "from the nurse"}},
      {" or 1=1", statusFailed, {}},
      {" or toEmployee.id='DOCTOR'", statusFailed, {}},
      {" and nonsense(", statusFailed, {}},
  };
  as("NURSE", [&] {
    for (const Case& c : cases) {
      ReplyReader r(ask(cmdList, {"EmpMsg", nurse, 0, 0x7FFFFFFF, c.condition, 0}));
      EXPECT_EQ(r.int32(), c.count) << c.condition;
      EXPECT_EQ(messageTexts(r), c.listed) << c.condition;
    }
  });
  EXPECT_EQ(server->countLines("its condition does not compile on its own"), 3) << server->output();
}

// The texts the real client writes from its search fields and sort boxes
// list as they always did.
TEST_F(ListE2ETest, TheClientsOwnSearchTextsStillList) {
  int32_t chan = addPatient("CHAN");
  int32_t cheung = addPatient("CHEUNG");
  int32_t wong = addPatient("WONG");
  std::string chanId = text(idOf("Patient", chan));
  addBooking(chan, marchStart(5) + 3600);
  addBooking(wong, marchStart(6) + 3600);
  addBooking(chan, marchStart(7) + 3600);
  message("Mr O'Brien called", marchStart(2), "ADMIN", adminOid, 0);
  message("lunch", marchStart(3), "ADMIN", adminOid, 0);

  using Texts = std::vector<std::string>;
  auto cellsOf = [](const Page& p, size_t cell) {
    Texts out;
    for (const Cells& row : p.rows) out.push_back(row[cell]);
    return out;
  };
  struct PatientCase {
    std::string condition;
    Texts names;
  } patients[] = {
      {"", {"CHAN", "CHEUNG", "WONG"}},
      {" order by id desc", {"WONG", "CHEUNG", "CHAN"}},
      {"engName like '%CH%' order by engName desc", {"CHEUNG", "CHAN"}},
      {"id=" + chanId, {"CHAN"}},
      {"engName like '%N%' and (tel like '%%' or mobile like '%%') order by engName",
       {"CHAN", "CHEUNG", "WONG"}},
  };
  for (const PatientCase& c : patients) {
    EXPECT_EQ(cellsOf(page({"Patient", c.condition, 0}, 8), 2), c.names) << c.condition;
  }
  (void)cheung;

  struct BookingCase {
    std::string condition;
    Texts names;
  } bookings[] = {
      {"patient.id=" + chanId, {"CHAN", "CHAN"}},
      {"patient.engName like '%O%'", {"WONG"}},
      {"(patient.tel like '%%' or patient.mobile like '%%')", {"CHAN", "WONG", "CHAN"}},
  };
  for (const BookingCase& c : bookings) {
    EXPECT_EQ(cellsOf(page({"Booking", 0, 1, c.condition, 0}, 7), 3), c.names) << c.condition;
  }

  ReplyReader r(ask(cmdList, {"EmpMsg", adminOid, 0, 0x7FFFFFFF, " and message like '%O''Brien%'", 0}));
  EXPECT_EQ(r.int32(), 1);
  EXPECT_EQ(messageTexts(r), (Texts{"Mr O'Brien called"}));
}

}  // namespace
