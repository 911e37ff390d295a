// End-to-end tests of the bound on a command's queries: a list whose work
// has no measure - a condition whose work multiplies (three nested EXISTS
// over patients, their illnesses and the illnesses' drugs), a condition
// that costs seconds a row (a LIKE over joined long constants), an order
// whose every key costs that much - is given up at the query time-out,
// answered as a failed list, logged with its employee and query, and the
// database is free for the other sessions at once; a stop while such a
// list runs ends the server within seconds.
//
// The data makes each list run for minutes on any machine (40 x 200 x 200
// x 200 steps; 40 rows, or some 400 sort keys, of hundreds of millions of
// steps each), so the bound, not the data, decides what happens.
#include <signal.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

// `bytes` bytes of "a" as a client can write them: string constants of
// at most 4,000 bytes joined.
std::string joinedConstants(size_t bytes) {
  std::string text = "(";
  for (size_t n = 0; n < bytes; n += 4000) {
    if (n != 0) text += " || ";
    text += "'" + std::string(std::min<size_t>(4000, bytes - n), 'a') + "'";
  }
  return text + ")";
}

// Never true, and hundreds of millions of steps each time: every place of
// the 44,000 bytes is tried against 12,000 bytes of the pattern.
const std::string costlyLike = joinedConstants(44000) + " like ('%' || " + joinedConstants(12000) + " || 'b')";

struct Search {
  const char* name;
  std::string text;    // the list's condition, with its ordering
  std::string logged;  // a part of it that the log names
};

void PrintTo(const Search& search, std::ostream* os) { *os << search.name; }

const Search searches[] = {
    // Never true: every patient runs every step of the three loops.
    {"NestedExists", "exists i: exists j: exists k: (ills[i].drugs[j].id = ills[k].id + 1000000)",
     "exists i: exists j: exists k: (ills[i].drugs[j].id = ills[k].id + 1000000)"},
    {"CostlyRows", costlyLike, costlyLike.substr(0, 200)},
    {"CostlySortKeys", "order by not " + costlyLike + ", id - (id/7)*7", costlyLike.substr(0, 200)},
};

class QueryBoundE2ETest : public ServerFixture, public ::testing::WithParamInterface<Search> {
 protected:
  void SetUp() override {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    insertClinicThatRanBefore(dbDateTime::current(), false);
    std::vector<dbReference<Drug>> drugs;
    for (int i = 0; i < 200; i++) {
      Drug drug;
      drug.id = 1001 + i;
      drug.name = "DRUG";
      drugs.push_back(insert(drug));
    }
    std::vector<dbReference<Ill>> ills;
    for (int i = 0; i < 200; i++) {
      Ill ill;
      ill.id = 1001 + i;
      ill.name = "ILL";
      for (dbReference<Drug> const& d : drugs) ill.drugs.append(d);
      ills.push_back(insert(ill));
    }
    for (int i = 0; i < 40; i++) {
      Patient patient;
      patient.id = 1001 + i;
      patient.engName = "PATIENT";
      for (dbReference<Ill> const& ill : ills) patient.ills.append(ill);
      insert(patient);
    }
  }

  static Bytes listRequest(const std::string& table, const std::string& condition) {
    Bytes body;
    Writer(body).s(table).s(condition).i32(0);
    return body;
  }

  // Starts the server with a query time-out of `seconds`, logs the
  // searcher and the other session in as the administrator, and sends the
  // searcher's list.
  void startSearch(const char* seconds) {
    startServer({"--query-timeout", seconds});
    searcher = std::make_unique<Client>(port);
    other = std::make_unique<Client>(port);
    ASSERT_GT(searcher->login("ADMIN", "TAKOR").size(), 4u);
    ASSERT_GT(other->login("ADMIN", "TAKOR").size(), 4u);
    Bytes search = listRequest("Patient", GetParam().text);
    searcher->send(cmdList, &search);
  }

  std::unique_ptr<Client> searcher, other;
  // A list the other session sends while the condition runs.
  Bytes drugs = listRequest("Drug", "");
};

TEST_P(QueryBoundE2ETest, AListPastTheBoundFailsAndFreesTheDatabaseForTheOthers) {
  ASSERT_NO_FATAL_FAILURE(startSearch("0.2"));
  // Sent while the condition runs: served as soon as it is given up.
  other->send(cmdList, &drugs);

  Bytes reply;
  ASSERT_TRUE(searcher->receiveReply(reply, 30000)) << "the list was not given up";
  ReplyReader failed(reply);
  EXPECT_EQ(failed.int32(), statusFailed);
  EXPECT_EQ(failed.string(), "");
  EXPECT_TRUE(failed.atEnd());

  Bytes otherReply;
  ASSERT_TRUE(other->receiveReply(otherReply, 30000));
  EXPECT_EQ(ReplyReader(otherReply).int32(), 200) << "the other session's list";

  // The searcher's session goes on.
  searcher->send(cmdList, &drugs);
  ASSERT_TRUE(searcher->receiveReply(reply, 30000));
  EXPECT_EQ(ReplyReader(reply).int32(), 200);

  ASSERT_TRUE(server->waitForOutput("command 9 given up: its queries ran past 200 ms"));
  std::string logLine = server->output();
  logLine = logLine.substr(logLine.find("command 9 given up"));
  logLine = logLine.substr(0, logLine.find('\n'));
  EXPECT_NE(logLine.find("employee ADMIN"), std::string::npos) << logLine;
  EXPECT_NE(logLine.find(GetParam().logged), std::string::npos) << logLine.substr(0, 300);
}

TEST_P(QueryBoundE2ETest, AStopWhileAListRunsEndsTheServerWithinSeconds) {
  ASSERT_NO_FATAL_FAILURE(startSearch("86400"));
  // The other session's lists are answered until the condition holds the
  // database (its worker may start late on a loaded machine); then one
  // waits.
  bool held = false;
  for (auto end = Clock::now() + std::chrono::seconds(60); !held && Clock::now() < end;) {
    other->send(cmdList, &drugs);
    held = other->silentFor(1000);
    Bytes reply;
    if (!held) {
      ASSERT_TRUE(other->receiveReply(reply));
    }
  }
  ASSERT_TRUE(held) << "the list never held the database";

  ASSERT_TRUE(server->signal(SIGTERM));
  EXPECT_EQ(server->waitExit(30000), 0) << "still running 30 s after the stop" << server->output();
  EXPECT_EQ(server->countLines("command 9 given up: the server is stopping"), 1) << server->output();
  EXPECT_TRUE(searcher->closedWithoutReply()) << "the list was given up, not answered";
}

INSTANTIATE_TEST_SUITE_P(Searches, QueryBoundE2ETest, ::testing::ValuesIn(searches),
                         [](const ::testing::TestParamInfo<Search>& info) { return std::string(info.param.name); });

}  // namespace
