// Tests of the list command: paging, the cells of each table, the client's
// condition text (good, failing and hostile), the date lists and the
// staff-message list, each request carried over a real connection pair.
#include "service/list_command.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine286/engine.h"
#include "service/client_condition.h"
#include "service/command_pair_fixture.h"
#include "service/date_conditions.h"
#include "service/record_commands.h"
#include "service/record_encoding.h"
#include "service/server_log.h"
#include "service/session_registry.h"
#include "service/table_rules.h"

namespace {

using command_test::at;
using command_test::BodyWriter;
using Cells = std::vector<std::string>;

constexpr int32_t refused = statusFailed;

// The server's log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    setServerLogSink([this](std::string const& line) { lines.push_back(line); });
  }
  ~LogCapture() { setServerLogSink({}); }
  // The lines that contain every one of `parts`.
  int count(std::vector<std::string> const& parts) const {
    int n = 0;
    for (std::string const& line : lines) {
      bool all = true;
      for (std::string const& part : parts) all = all && line.find(part) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }
  std::vector<std::string> lines;
};

// "所有" in code page 950.
const std::string everybody = "\xa9\xd2\xa6\xb3";

// A page reply taken apart: the count and the rows of `width` cells. The
// reply must end with the empty string, right after the last row.
struct Page {
  int32_t count = -1;
  std::vector<Cells> rows;
};

class ListCommandTest : public command_test::CommandPairTest {
 protected:
  WWWconnection& list(BodyWriter const& write) { return call(cmdList, handleList, write); }

  // Reads a page of rows of `width` string cells.
  static Page pageOf(WWWconnection& reply, size_t width) {
    Page page;
    page.count = reply.readInt32();
    for (;;) {
      std::string first = reply.readString();
      if (first.empty()) break;
      Cells row{first};
      for (size_t i = 1; i < width; i++) row.push_back(reply.readString());
      page.rows.push_back(row);
    }
    EXPECT_FALSE(reply.isMalformed());
    return page;
  }

  // A table listed by condition and start index.
  Page listTable(char const* table, std::string const& condition, int32_t start, size_t width) {
    return pageOf(list([&](WWWconnection& c) {
                    c.appendString(table);
                    c.appendString(condition.c_str());
                    c.appendInt32(start);
                  }),
                  width);
  }
  Page drugs(std::string const& condition, int32_t start = 0) {
    return listTable("Drug", condition, start, 7);
  }
  Page patients(std::string const& condition) { return listTable("Patient", condition, 0, 8); }

  // A booking or consultation list.
  Page byDate(char const* table, int32_t from, int32_t to, std::string const& condition,
              size_t width) {
    return pageOf(list([&](WWWconnection& c) {
                    c.appendString(table);
                    c.appendInt32(from);
                    c.appendInt32(to);
                    c.appendString(condition.c_str());
                    c.appendInt32(0);
                  }),
                  width);
  }

  static std::vector<std::string> column(Page const& page, size_t i) {
    std::vector<std::string> out;
    for (Cells const& row : page.rows) out.push_back(row[i]);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Paging

TEST_F(ListCommandTest, PagesHoldTheRowsFromTheStartIndex) {
  for (int i = 0; i < 30; i++) addDrug(1001 + i, ("drug" + std::to_string(i)).c_str());
  listPageSize = 25;
  struct Case {
    int32_t start;
    int firstId;  // 0: no rows
    size_t rows;
  } cases[] = {
      {0, 1001, 25}, {25, 1026, 5}, {29, 1030, 1}, {30, 0, 0}, {31, 0, 0}, {-1, 0, 0}, {INT32_MIN, 0, 0},
  };
  for (Case const& c : cases) {
    Page page = drugs(" order by id", c.start);
    EXPECT_EQ(page.count, 30) << c.start;
    ASSERT_EQ(page.rows.size(), c.rows) << c.start;
    for (size_t i = 0; i < c.rows; i++) {
      EXPECT_EQ(page.rows[i][1], std::to_string(c.firstId + int(i))) << c.start;
    }
  }
}

TEST_F(ListCommandTest, APageHoldsAtLeastOneRowWhateverThePageSize) {
  for (int i = 0; i < 3; i++) addDrug(1001 + i, "d");
  for (int32_t size : {0, -5, 1}) {
    listPageSize = size;
    Page page = drugs(" order by id", 1);
    EXPECT_EQ(page.count, 3);
    ASSERT_EQ(page.rows.size(), 1u) << size;
    EXPECT_EQ(page.rows[0][1], "1002");
  }
}

// Two contexts over one database page by their own sizes, whatever the
// program's is.
TEST_F(ListCommandTest, EachContextPagesByItsOwnPageSize) {
  for (int i = 0; i < 10; i++) addDrug(1001 + i, "d");
  listPageSize = 25;
  VexlaServiceSettings settings;
  SessionRegistry sessions;
  LoginThrottle throttle;
  std::string clinic;
  for (int32_t size : {2, 3}) {
    std::atomic<int32_t> pageSize{size};
    ServiceContext own{database, settings, pageSize, sessions, throttle, clinic};
    served = &own;
    Page page = drugs(" order by id");
    served = &context;
    EXPECT_EQ(page.count, 10) << size;
    EXPECT_EQ(page.rows.size(), size_t(size));
  }
}

TEST_F(ListCommandTest, AnEmptyConditionListsTheWholeTable) {
  for (int i = 0; i < 4; i++) addDrug(1001 + i, "d");
  listPageSize = 3;
  EXPECT_EQ(drugs("", 0).rows.size(), 3u);
  Page rest = drugs("", 3);
  EXPECT_EQ(rest.count, 4);
  EXPECT_EQ(rest.rows.size(), 1u);
}

// The patient list's pages against the way they used to be made: the whole
// selection built and counted, then a seek to the start index. For
// conditions with and without an index, orders ascending and descending on
// the indexed number and on unindexed names with duplicates, failing and
// empty selections, starts around both ends and negative ones, the reply
// must hold the same count and the same rows: on a table of patients
// entered out of number order, after some of them (the highest and lowest
// numbers among them) were deleted, and on an empty table.
TEST_F(ListCommandTest, PatientPagesHoldWhatTheWholeSelectionHoldsFromTheStart) {
  constexpr int32_t patientCount = 260;
  char const* names[] = {"CHAN TAI MAN", "WONG", "CHEUNG SIU", "CHAN", "LEE"};
  database.lock();
  for (int32_t k = 0; k < patientCount; k++) {
    int32_t i = (k * 97) % patientCount;  // 97 is prime to 260: a permutation
    Patient p;
    p.id = 1001 + i;
    p.engName = names[i % 5];
    p.chiName = i % 2 == 0 ? "\xb3\xaf" : "";
    std::string tel = std::to_string(20000000 + i);
    p.tel = tel.c_str();
    storeNew(p);
  }
  database.commit();

  // The page as the list used to send it, and the cells of a patient row.
  auto wholeFromStart = [](std::string const& text, int32_t start, int32_t pageSize) {
    Page page;
    page.count = 0;
    database.lock();
    std::optional<ClientCondition> client = readClientCondition(Patient::dbDescriptor, text.c_str());
    if (client) {
      dbQuery query;
      addClientCondition(query, *client);
      if (!addClientOrdering(query, *client)) addText(query, " order by id");
      vexlaCursor<Patient> cursor;
      try {
        page.count = cursor.selectByQuery(query);
      } catch (dbException const&) {
        cursor.reset();
        page.count = 0;
      }
      if (start >= 0 && start < page.count) {
        for (Patient* p = cursor.seek(start); p != nullptr; p = cursor.next()) {
          page.rows.push_back({std::to_string(cursor.currentId().getOid()), std::to_string(p->id), p->engName,
                               p->chiName, p->hkid, p->tel, p->address, p->remark});
          if (int32_t(page.rows.size()) >= pageSize) break;
        }
      }
    }
    database.commit();
    return page;
  };
  std::string const conditions[] = {
      "",                                       // the patient numbers, walked
      " order by id desc",                      // the screen's first view
      "engName like 'CH%'",                     // no index, walked by number
      "engName like 'CH%' order by id desc",
      "engName = 'WONG' or id > 1200",          // no disjunct answered: walked
      "id > 1200 or engName = 'WONG'",          // partly answered: scanned and sorted
      "id > 1100 order by id desc",             // a range of the index
      "id > 1100 and engName = 'LEE' order by id",
      " order by engName",                      // duplicate names, sorted
      "chiName = '' order by engName desc, id",
      "tel = 'nobody'",                         // nothing
      "id / (id - 1150) > 0",                   // fails on one patient: nothing
      "name like",                              // does not compile: nothing
  };
  auto compareAll = [&](char const* state) {
    for (std::string const& condition : conditions) {
      for (int32_t pageSize : {25, 7, 1}) {
        listPageSize = pageSize;
        int32_t count = wholeFromStart(condition, 0, pageSize).count;
        for (int32_t start : {INT32_MIN, -1, 0, 1, 24, 25, 100, count - 1, count, count + 1, INT32_MAX}) {
          SCOPED_TRACE(::testing::Message() << state << ": \"" << condition << "\" from " << start << ", pages of "
                                            << pageSize);
          Page expected = wholeFromStart(condition, start, pageSize);
          Page page = listTable("Patient", condition, start, 8);
          ASSERT_EQ(page.count, expected.count);
          ASSERT_EQ(page.rows, expected.rows);
        }
      }
    }
  };
  testing::internal::CaptureStderr();  // the conditions that fail say so
  ASSERT_NO_FATAL_FAILURE(compareAll("all patients"));

  database.lock();
  dbCursor<Patient> doomed(dbCursorForUpdate);
  ASSERT_GT(doomed.selectByCondition("engName = 'LEE' or id = 1001 or id = 1260"), 2);
  doomed.removeSelected();
  database.commit();
  ASSERT_NO_FATAL_FAILURE(compareAll("some deleted"));

  database.lock();
  command_test::removeRows<Patient>();
  database.commit();
  ASSERT_NO_FATAL_FAILURE(compareAll("no patients"));
  testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// Cells of each table

TEST_F(ListCommandTest, DrugLabelAndIllnessRowsCarryTheirCells) {
  int32_t drug = addDrug(1001, "Panadol", 1234.5f, 1.25f);
  Page drugPage = drugs("");
  ASSERT_EQ(drugPage.rows.size(), 1u);
  EXPECT_EQ(drugPage.rows[0],
            (Cells{std::to_string(drug), "1001", "Panadol", "fever", "after meals", "1234.50", "1.25"}));

  Label l;
  l.id = 1005;
  l.name = "twice a day";
  int32_t label = store(l);
  Page labelPage = listTable("Label", "", 0, 3);
  EXPECT_EQ(labelPage.rows, (std::vector<Cells>{{std::to_string(label), "1005", "twice a day"}}));

  int32_t ill = addIll(1002, "Flu", 123456);
  Page illPage = listTable("Ill", "", 0, 6);
  EXPECT_EQ(illPage.rows,
            (std::vector<Cells>{{std::to_string(ill), "1002", "Flu", "desc", "note", "123,456"}}));
}

TEST_F(ListCommandTest, EmployeesComeWithRawOidsAndWithoutPaging) {
  listPageSize = 1;
  int32_t a = addEmployee("ANN", "Ann Lee");
  int32_t b = addEmployee("BEN", "Ben Ho");
  WWWconnection& reply = list([](WWWconnection& c) {
    c.appendString("Employee");
    c.appendString("order by id");
  });
  // The administrator the tests act as is one of them; no row carries a
  // password.
  EXPECT_EQ(reply.readInt32(), 3);
  for (auto [oid, id, name] : {std::tuple{administrator, "ADMIN", "ADMIN"},
                               std::tuple{a, "ANN", "Ann Lee"}, std::tuple{b, "BEN", "Ben Ho"}}) {
    EXPECT_EQ(reply.readInt32(), oid);
    EXPECT_STREQ(reply.readString(), id);
    EXPECT_STREQ(reply.readString(), name);
  }
  EXPECT_EQ(restOf(reply), Cells{""});
}

TEST_F(ListCommandTest, PatientsFollowTheirNumbersUnlessTheConditionOrdersThem) {
  addPatient(1003, "CHAN");
  addPatient(1001, "WONG");
  addPatient(1002, "CHEUNG");
  struct Case {
    char const* condition;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"1001", "1002", "1003"}},
      {"engName like 'CH%'", {"1002", "1003"}},
      {" order by engName", {"1003", "1002", "1001"}},
      {" order by id desc", {"1003", "1002", "1001"}},
      {"engName like 'CH%' order by engName desc", {"1002", "1003"}},
  };
  for (Case const& c : cases) EXPECT_EQ(column(patients(c.condition), 1), c.ids) << c.condition;

  Page page = patients("id=1001");
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(Cells(page.rows[0].begin() + 1, page.rows[0].end()),
            (Cells{"1001", "WONG", "", "A123456(7)", "2345 6789", "1 Queen's Road", "allergic"}));
}

TEST_F(ListCommandTest, IllnessNamesComeSortedWithoutEmptyNames) {
  addIll(1001, "b");
  addIll(1002, "");
  addIll(1003, "a");
  WWWconnection& reply = list([](WWWconnection& c) { c.appendString("IllName"); });
  EXPECT_EQ(restOf(reply), (Cells{"a", "b", ""}));
}

TEST_F(ListCommandTest, AnUnknownTableGetsOneEmptyString) {
  for (char const* table : {"Nothing", "", "drug", "EmpMsgCheck"}) {
    WWWconnection& reply = list([&](WWWconnection& c) { c.appendString(table); });
    EXPECT_EQ(restOf(reply), Cells{""}) << table;
  }
}

// ---------------------------------------------------------------------------
// The client's condition text

TEST_F(ListCommandTest, ConditionsSelectAndOrder) {
  addDrug(1001, "Amoxil");
  addDrug(1002, "Panadol");
  addDrug(1003, "Aspirin");
  Page page = drugs("name like 'A%' order by id desc");
  EXPECT_EQ(page.count, 2);
  EXPECT_EQ(column(page, 2), (std::vector<std::string>{"Aspirin", "Amoxil"}));
}

// Texts that must neither crash nor hang the server and select nothing;
// the session goes on and the next list is answered as usual.
TEST_F(ListCommandTest, ConditionsThatFailSelectNothing) {
  addDrug(1001, "Amoxil");
  addDrug(1002, "Panadol");
  std::string deep(5000, '(');
  // Shorter than one 64 KiB chunk: the test sends and serves on one thread.
  std::string longText = "name='" + std::string(60000, 'x') + "'";
  std::string cases[] = {
      "name like",                        // syntax error
      "name = 'O'Brien'",                 // an apostrophe typed into a search field
      "id = abc",                         // letters in a number field
      "nosuchfield = 1",
      "name like 'A",                     // unterminated string
      deep,                               // nesting beyond the compiler's bound
      deep + "id=1" + std::string(5000, ')'),
      "name = '\xb8\xea' and \xb8\xea",   // a code page 950 character outside quotes
      "id / 0 = 1",                       // fails while evaluated
      "id = 99999999999999999999",
      "order by nosuchfield",
      "start from first follow by name",
      longText,
  };
  for (std::string const& condition : cases) {
    Page page = drugs(condition);
    EXPECT_EQ(page.count, 0) << condition.substr(0, 40);
    EXPECT_TRUE(page.rows.empty()) << condition.substr(0, 40);
  }
  EXPECT_EQ(drugs("").count, 2) << "the session still works";
}

// A condition or an ordering that reads an employee's password would answer
// yes or no about it through the count or the order of the rows: whatever
// way the text reaches the field, the list is refused (the status in place
// of the count, no rows) and logged. Texts that only mention the word, in
// a literal or in text the engine ignores, are listed as usual.
TEST_F(ListCommandTest, AConditionOrOrderOnThePasswordIsRefusedAndLogged) {
  struct Case {
    char const* condition;
    int32_t count;  // refused, or the employees listed
  } cases[] = {
      {"id='ADMIN' and password like 'P%'", refused},
      {"id='ADMIN' and password like 'X%'", refused},
      {"where ( id = 'ADMIN' ) and ( ( password ) >= 'P' )", refused},
      {"id='ADMIN' and -- a comment\n password = 'PW'", refused},
      {"length(password) = 2", refused},
      {"password[0] = 80", refused},
      {"upper(password) like 'P%' or id = 'x'", refused},
      {"password in ('PW', 'x')", refused},
      {"current.password = 'PW'", refused},
      {"first.password = 'PW'", refused},
      {"order by password", refused},
      {"id <> '' order by id, (upper(password)) desc", refused},
      {"id='ADMIN' AND password like 'P%'", 1},       // "AND" is a name: the rest is ignored
      {"id='ADMIN' order by id garbage password", 1},
      {"name = 'password'", 0},
  };
  for (Case const& c : cases) {
    LogCapture log;
    WWWconnection& reply = list([&](WWWconnection& w) {
      w.appendString("Employee");
      w.appendString(c.condition);
    });
    EXPECT_EQ(reply.readInt32(), c.count) << c.condition;
    if (c.count == refused) {
      EXPECT_EQ(restOf(reply), Cells{""}) << c.condition;
      EXPECT_EQ(log.count({"Employee", "password", "refused", "ADMIN"}), 1) << c.condition;
    } else {
      EXPECT_TRUE(log.lines.empty()) << c.condition;
    }
  }
}

// ---------------------------------------------------------------------------
// Bookings and consultations

TEST_F(ListCommandTest, BookingsOfARangeOldestFirstAndAConditionSearchesAllDates) {
  int32_t chan = addPatient(5, "CHAN", "\xb3\xaf");
  int32_t wong = addPatient(6, "WONG");
  int32_t from = at(2026, 3, 5, 0, 0);
  int32_t to = at(2026, 3, 5, 23, 59, 59);
  int32_t evening = addBooking(chan, at(2026, 3, 5, 18, 30));
  int32_t atEnd = addBooking(wong, to);
  int32_t morning = addBooking(chan, at(2026, 3, 5, 9, 5));
  addBooking(chan, at(2026, 3, 6, 0, 0));     // after the range
  addBooking(chan, at(2026, 3, 4, 23, 59));   // before it
  int32_t lastYear = addBooking(chan, at(2025, 1, 2, 10, 0));

  Page day = byDate("Booking", from, to, "", 7);
  EXPECT_EQ(day.count, 3);
  EXPECT_EQ(column(day, 0), (std::vector<std::string>{std::to_string(morning), std::to_string(evening),
                                                      std::to_string(atEnd)}));
  EXPECT_EQ(day.rows[0], (Cells{std::to_string(morning), "2026/3/5 09:05", "5", "CHAN", "\xb3\xaf",
                                "2345 6789", "allergic"}));
  EXPECT_EQ(day.rows[2][1], "2026/3/5 23:59");

  Page hers = byDate("Booking", from, to, "patient.id=5", 7);
  EXPECT_EQ(hers.count, 5);
  EXPECT_EQ(hers.rows.front()[0], std::to_string(lastYear));
  EXPECT_EQ(hers.rows.back()[1], "2026/3/6 00:00");
}

TEST_F(ListCommandTest, ConsultationsNewestFirstWithTheirFees) {
  int32_t chan = addPatient(5, "CHAN");
  int32_t other = addPatient(7, "LEE");
  int32_t flu = addIll(1001, "Flu");
  int32_t cough = addIll(1002, "Cough");
  int32_t first = addConsultation(chan, at(2026, 3, 5, 9, 0), {{flu, 1200}, {cough, 50}});
  int32_t second = addConsultation(chan, at(2026, 3, 5, 15, 45), {}, {}, "fever");
  int32_t older = addConsultation(chan, at(2026, 1, 1, 9, 0), {{flu, 100}});
  addConsultation(other, at(2026, 3, 5, 10, 0));

  Page day = byDate("Checking", at(2026, 3, 5, 0, 0), at(2026, 3, 5, 23, 59, 59), "", 7);
  EXPECT_EQ(day.count, 3);
  ASSERT_EQ(day.rows.size(), 3u);
  EXPECT_EQ(day.rows[0], (Cells{std::to_string(second), "2026/3/5 15:45", "5", "CHAN", "", "fever", "0"}));
  EXPECT_EQ(day.rows[2], (Cells{std::to_string(first), "2026/3/5 09:00", "5", "CHAN", "", "cough", "1,250"}));

  // A condition searches every date, oldest first, whatever the range.
  Page hers = byDate("Checking", at(2030, 1, 1, 0, 0), at(2030, 1, 2, 0, 0), "patient.id=5", 7);
  EXPECT_EQ(column(hers, 0), (std::vector<std::string>{std::to_string(older), std::to_string(first),
                                                       std::to_string(second)}));
}

TEST_F(ListCommandTest, ARowWithoutItsPatientHasEmptyPatientCells) {
  int32_t chan = addPatient(5, "CHAN");
  int32_t gone = addBooking(chan, at(2026, 3, 5, 9, 0));
  int32_t none = addBooking(0, at(2026, 3, 5, 10, 0));
  removeRecord<Patient>(chan);
  Page page = byDate("Booking", at(2026, 3, 5, 0, 0), at(2026, 3, 6, 0, 0), "", 7);
  EXPECT_EQ(page.rows, (std::vector<Cells>{{std::to_string(gone), "2026/3/5 09:00", "", "", "", "", ""},
                                           {std::to_string(none), "2026/3/5 10:00", "", "", "", "", ""}}));
}

TEST_F(ListCommandTest, AConditionThatMeetsANullPatientSelectsNothing) {
  addBooking(addPatient(5, "CHAN"), at(2026, 3, 5, 9, 0));
  addBooking(0, at(2026, 3, 5, 10, 0));
  EXPECT_EQ(byDate("Booking", 0, 0, "patient.engName='CHAN'", 7).count, 0);
  EXPECT_EQ(byDate("Booking", 0, 0, "patient.id=5", 7).count, 0);
  EXPECT_EQ(byDate("Booking", 0, 0, "patient<>null and patient.id=5", 7).count, 1);
}

// ---------------------------------------------------------------------------
// Staff messages

class StaffMessagesTest : public ListCommandTest {
 protected:
  void SetUp() override {
    ListCommandTest::SetUp();
    sessionRegistry.clear();
    ann = addEmployee("ANN", "Ann");
    ben = addEmployee("BEN", "Ben");
    cat = addEmployee("CAT", "Cat");
  }
  void TearDown() override {
    sessionRegistry.clear();
    ListCommandTest::TearDown();
  }

  struct Reply {
    int32_t count = -1;
    std::vector<Cells> rows;  // oid, stamp (as text), sender, addressee, text
    std::vector<Cells> staff;
  };

  Reply messages(int32_t requester, std::string const& condition = "", int32_t start = 0,
                 int32_t from = 0, int32_t to = INT32_MAX) {
    WWWconnection& reply = list([&](WWWconnection& c) {
      c.appendString("EmpMsg");
      c.appendInt32(requester);
      c.appendInt32(from);
      c.appendInt32(to);
      c.appendString(condition.c_str());
      c.appendInt32(start);
    });
    Reply r;
    r.count = reply.readInt32();
    for (std::string oid = reply.readString(); !oid.empty(); oid = reply.readString()) {
      Cells row{oid, std::to_string(reply.readInt32())};
      for (int i = 0; i < 3; i++) row.push_back(reply.readString());
      r.rows.push_back(row);
    }
    for (std::string oid = reply.readString(); !oid.empty(); oid = reply.readString()) {
      r.staff.push_back({oid, reply.readString()});
    }
    EXPECT_EQ(reply.readPosition(), reply.messageSize());
    EXPECT_FALSE(reply.isMalformed());
    return r;
  }

  // The employee's own poll: logs in as the employee and asks.
  int32_t newMessagesOf(int32_t employee) {
    logInAs(employee);
    return call(cmdGet, handleGet, [&](WWWconnection& c) {
             c.appendString("EmpMsgCheck");
             c.appendInt32(employee);
           }).readInt32();
  }

  int32_t ann = 0, ben = 0, cat = 0;
};

TEST_F(StaffMessagesTest, ARequesterSeesMessagesFromAndToThemAndToEverybodyNewestFirst) {
  int32_t toAnn = addMessage(ben, ann, 1000, "hello Ann");
  int32_t fromAnn = addMessage(ann, cat, 2000, "line one\r\nline two");
  int32_t toAll = addMessage(cat, 0, 3000, "meeting\n");
  addMessage(ben, cat, 4000, "not for Ann");

  logInAs(ann);
  Reply all = messages(ann);
  EXPECT_EQ(all.count, 3);
  EXPECT_EQ(all.rows, (std::vector<Cells>{{std::to_string(toAll), "3000", "Cat", everybody, "meeting\n"},
                                          {std::to_string(fromAnn), "2000", "Ann", "Cat", "line one\r\n"},
                                          {std::to_string(toAnn), "1000", "Ben", "Ann", "hello Ann"}}));

  Reply own = messages(-ann);
  EXPECT_EQ(own.count, 2);
  EXPECT_EQ(column(Page{own.count, own.rows}, 0),
            (std::vector<std::string>{std::to_string(fromAnn), std::to_string(toAnn)}));

  // The client's condition follows with its own " and "; the range bounds.
  EXPECT_EQ(messages(ann, " and fromEmployee.name='Ben'").count, 1);
  EXPECT_EQ(messages(ann, "", 0, 1500, 3000).count, 2);
}

// The server's clause keeps a requester to their own messages: the client's
// text is joined to it as "(server clause) and (client text)", its own
// ordering kept apart. A text that widens the list, that does not compile
// on its own, or that reads a password through the message's employees is
// refused and logged.
TEST_F(StaffMessagesTest, TheClientsTextNarrowsTheRequestersMessagesAndNeverWidensThem) {
  int32_t toAnn = addMessage(ben, ann, 1000, "hello Ann");
  int32_t toAll = addMessage(cat, 0, 3000, "meeting");
  int32_t toCat = addMessage(ben, cat, 2000, "for Cat only");
  int32_t fromAnn = addMessage(ann, ben, 4000, "from Ann");
  (void)toCat;
  auto oids = [](std::vector<int32_t> v) {
    std::vector<std::string> out;
    for (int32_t oid : v) out.push_back(std::to_string(oid));
    return out;
  };
  struct Case {
    char const* condition;
    int32_t count;                 // refused, or Ann's messages listed ...
    std::vector<int32_t> listed;   // ... in this order
  } cases[] = {
      {"", 3, {fromAnn, toAll, toAnn}},
      {" and message like '%'", 3, {fromAnn, toAll, toAnn}},
      {"message like '%Ann%'", 2, {fromAnn, toAnn}},
      {" and 1=1 or toEmployee.id='CAT'", 3, {fromAnn, toAll, toAnn}},
      {" and message like '%') or (1=1", 3, {fromAnn, toAll, toAnn}},
      {" and 1=1 or toEmployee.id='CAT' order by transDate.stamp", 3, {toAnn, toAll, fromAnn}},
      {" and message like '%' order by transDate.stamp x) or (1=1", 3, {toAnn, toAll, fromAnn}},
      {" and message like '%' order by transDate.stamp) or (1=1", refused, {}},  // ")" unbalanced
      {" and toEmployee = null -- only those for everybody", 1, {toAll}},
      {" or 1=1", refused, {}},
      {" or toEmployee.id='CAT'", refused, {}},
      {") or (1=1", refused, {}},
      {" and nonsense(", refused, {}},
      {" and ", refused, {}},
      {" and order by transDate.stamp", refused, {}},
      {" AND 1=1", refused, {}},
      {" and fromEmployee.password like 'P%'", refused, {}},
      {" and toEmployee.password = ''", refused, {}},
      {" and 1=1 order by fromEmployee.password", refused, {}},
  };
  logInAs(ann);
  sessionRegistry.add({ann, "2026/3/5 09:01", "Ann", "10.0.0.3"});
  for (Case const& c : cases) {
    LogCapture log;
    Reply r = messages(ann, c.condition);
    EXPECT_EQ(r.count, c.count) << c.condition;
    EXPECT_EQ(column(Page{r.count, r.rows}, 0), oids(c.listed)) << c.condition;
    if (c.count == refused) {
      EXPECT_TRUE(r.staff.empty()) << c.condition;
      EXPECT_EQ(log.count({"EmpMsg", "refused", "ANN"}), 1) << c.condition;
    } else {
      EXPECT_EQ(r.staff.size(), 1u) << c.condition;
      EXPECT_TRUE(log.lines.empty()) << c.condition;
    }
  }
}

// A refused list leaves the requester's messages unread.
TEST_F(StaffMessagesTest, ARefusedListMarksNothingAsRead) {
  addMessage(ben, ann, int32_t(time(nullptr)) - 10, "new");
  EXPECT_EQ(newMessagesOf(ann), 1);
  EXPECT_EQ(messages(ann, " or 1=1").count, refused);
  EXPECT_EQ(newMessagesOf(ann), 1);
}

TEST_F(StaffMessagesTest, ListingMarksEverythingAsReadAndTheStaffFollow) {
  addMessage(ben, ann, int32_t(time(nullptr)) - 10, "new");
  addMessage(cat, 0, int32_t(time(nullptr)) - 5, "for all");
  sessionRegistry.add({ben, "2026/3/5 09:00", "Ben", "10.0.0.2"});
  sessionRegistry.add({ann, "2026/3/5 09:01", "Ann", "10.0.0.3"});
  EXPECT_EQ(newMessagesOf(ann), 2);

  Reply r = messages(ann);  // still logged in as Ann
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.staff, (std::vector<Cells>{{std::to_string(ben), "Ben"}, {std::to_string(ann), "Ann"}}));
  EXPECT_EQ(newMessagesOf(ann), 0);
  EXPECT_EQ(newMessagesOf(ben), 1) << "only the requester is marked";
}

TEST_F(StaffMessagesTest, ADeletedSenderOrAddresseeListsWithAnEmptyName) {
  int32_t fromBen = addMessage(ben, ann, 1000, "from Ben");
  int32_t toCat = addMessage(ann, cat, 2000, "to Cat");
  removeRecord<Employee>(ben);
  removeRecord<Employee>(cat);
  logInAs(ann);
  Reply r = messages(ann);
  EXPECT_EQ(r.rows, (std::vector<Cells>{{std::to_string(toCat), "2000", "Ann", "", "to Cat"},
                                        {std::to_string(fromBen), "1000", "", "Ann", "from Ben"}}));
}

TEST_F(StaffMessagesTest, AnUnknownRequesterGetsAnEmptyPageAndTheStaff) {
  addMessage(ann, 0, 1000, "for all");
  sessionRegistry.add({ann, "2026/3/5 09:00", "Ann", "10.0.0.3"});
  for (int32_t requester : {0, 999999, -999999, INT32_MIN}) {
    Reply r = messages(requester);
    EXPECT_EQ(r.count, 0) << requester;
    EXPECT_TRUE(r.rows.empty()) << requester;
    EXPECT_EQ(r.staff, (std::vector<Cells>{{std::to_string(ann), "Ann"}})) << requester;
  }
}

// Nobody reads another's messages by naming them, nor marks them read.
TEST_F(StaffMessagesTest, ARequesterOtherThanTheOneLoggedInListsNothing) {
  addMessage(ben, ann, int32_t(time(nullptr)) - 10, "for Ann only");
  sessionRegistry.add({ben, "2026/3/5 09:00", "Ben", "10.0.0.2"});
  logInAs(ben);
  for (int32_t requester : {ann, -ann}) {
    Reply r = messages(requester);
    EXPECT_EQ(r.count, 0) << requester;
    EXPECT_TRUE(r.rows.empty()) << requester;
    EXPECT_EQ(r.staff, (std::vector<Cells>{{std::to_string(ben), "Ben"}})) << requester;
  }
  EXPECT_EQ(newMessagesOf(ann), 1) << "Ann's message is still new to her";
}

TEST_F(StaffMessagesTest, PagesOfMessages) {
  listPageSize = 2;
  logInAs(ann);
  for (int i = 0; i < 5; i++) addMessage(ann, 0, 1000 + i, "m");
  EXPECT_EQ(messages(ann, "", 0).rows.size(), 2u);
  Reply last = messages(ann, "", 4);
  EXPECT_EQ(last.count, 5);
  ASSERT_EQ(last.rows.size(), 1u);
  EXPECT_EQ(last.rows[0][1], "1000");
}

}  // namespace

// The page start comes last and is read only for a list that is run: a
// request cut before it is answered as before when the list is refused or
// names somebody else, and the session goes on (call() checks that
// nothing was read past the end).
TEST_F(StaffMessagesTest, AListThatIsNotRunReadsNoPageStart) {
  addMessage(ben, ann, 1000, "hello Ann");
  logInAs(ann);
  struct Case {
    int32_t requester;
    char const* condition;
    int32_t count;
  } cases[] = {{ann, " or 1=1", refused}, {ben, "", 0}};
  for (Case const& c : cases) {
    WWWconnection& reply = list([&](WWWconnection& w) {
      w.appendString("EmpMsg");
      w.appendInt32(c.requester);
      w.appendInt32(0);
      w.appendInt32(INT32_MAX);
      w.appendString(c.condition);
    });
    EXPECT_EQ(reply.readInt32(), c.count) << c.condition;
  }
}
