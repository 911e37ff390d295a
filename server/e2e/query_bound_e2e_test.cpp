// End-to-end tests of the bound on a command's queries: a list condition
// whose work multiplies (three nested EXISTS over patients, their
// illnesses and the illnesses' drugs) is given up at the query time-out,
// answered as a failed list, logged with its employee and condition, and
// the database is free for the other sessions at once; a stop while such a
// condition runs ends the server within seconds.
//
// The data makes the condition run for minutes on any machine (40 x 200 x
// 200 x 200 steps), so the bound, not the data, decides what happens.
#include <signal.h>

#include <memory>
#include <string>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

// Never true: every patient runs every step of the three loops.
const std::string nestedCondition =
    "exists i: exists j: exists k: (ills[i].drugs[j].id = ills[k].id + 1000000)";

class QueryBoundE2ETest : public ServerFixture {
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
  // searcher's nested condition.
  void startSearch(const char* seconds) {
    startServer({"--query-timeout", seconds});
    searcher = std::make_unique<Client>(port);
    other = std::make_unique<Client>(port);
    ASSERT_GT(searcher->login("ADMIN", "TAKOR").size(), 4u);
    ASSERT_GT(other->login("ADMIN", "TAKOR").size(), 4u);
    Bytes nested = listRequest("Patient", nestedCondition);
    searcher->send(cmdList, &nested);
  }

  std::unique_ptr<Client> searcher, other;
  // A list the other session sends while the condition runs.
  Bytes drugs = listRequest("Drug", "");
};

TEST_F(QueryBoundE2ETest, AConditionPastTheBoundFailsAndFreesTheDatabaseForTheOthers) {
  ASSERT_NO_FATAL_FAILURE(startSearch("0.2"));
  // Sent while the condition runs: served as soon as it is given up.
  other->send(cmdList, &drugs);

  Bytes reply;
  ASSERT_TRUE(searcher->receiveReply(reply, 30000)) << "the condition was not given up";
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
  EXPECT_NE(logLine.find(nestedCondition), std::string::npos) << logLine;
}

TEST_F(QueryBoundE2ETest, AStopWhileAConditionRunsEndsTheServerWithinSeconds) {
  ASSERT_NO_FATAL_FAILURE(startSearch("86400"));
  // The other session's lists are answered until the condition holds the
  // database (its worker may start late on a loaded machine); then one
  // waits.
  bool held = false;
  for (auto end = Clock::now() + std::chrono::seconds(60); !held && Clock::now() < end;) {
    other->send(cmdList, &drugs);
    held = other->silentFor(1000);
    Bytes reply;
    if (!held) ASSERT_TRUE(other->receiveReply(reply));
  }
  ASSERT_TRUE(held) << "the condition never held the database";

  ASSERT_TRUE(server->signal(SIGTERM));
  EXPECT_EQ(server->waitExit(30000), 0) << "still running 30 s after the stop" << server->output();
  EXPECT_EQ(server->countLines("command 9 given up: the server is stopping"), 1) << server->output();
  EXPECT_TRUE(searcher->closedWithoutReply()) << "the list was given up, not answered";
}

}  // namespace
