// End-to-end test, against the real server program, of an employee who
// loses the right to log in while logged in: the session's next command is
// refused, the session ends, and its row leaves the list of logged-in staff
// that the other workstations see.
#include <string>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

using LoginRightTest = ClerkOverTheWire;

// The logged-in staff as the administrator's staff-message list shows
// them: the oid text of each session's employee, in login order.
std::vector<std::string> loggedInStaff(RecordsOverTheWire& admin) {
  Bytes body;
  Writer(body).i32(admin.adminOid).i32(0).i32(0x7FFFFFFF).s("").i32(0);
  Bytes reply = admin.request(cmdList, "EmpMsg", body);
  ReplyReader read(reply);
  read.int32();  // the count of messages
  while (!read.string().empty()) {
  }
  std::vector<std::string> staff;
  for (std::string oid = read.string(); !oid.empty(); oid = read.string()) {
    staff.push_back(oid);
    read.string();  // the name
  }
  EXPECT_TRUE(read.atEnd());
  return staff;
}

TEST_F(LoginRightTest, AnEmployeeWhoMayNoLongerLogInLosesTheSessionAtItsNextCommand) {
  const Bytes refusedStatus = {0xFE, 0xFF, 0xFF, 0xFF};
  const Bytes refusedPage = {0xFE, 0xFF, 0xFF, 0xFF, 0};
  const Bytes emptyReport = {0};
  int32_t patient = addPatient("CHAN TAI MAN");
  struct Case {
    const char* what;
    int32_t code;
    std::string table;
    Bytes rest;
    const Bytes& refusal;
  } cases[] = {
      {"reads a patient", cmdGet, "Patient", [&] {
         Bytes b;
         Writer(b).i32(patient);
         return b;
       }(), refusedStatus},
      {"lists the patients", cmdList, "Patient", [] {
         Bytes b;
         Writer(b).s("").i32(0);
         return b;
       }(), refusedPage},
      {"runs a report", cmdReport, "Drug", [] {
         Bytes b;
         Writer(b).i32(0).i32(0x7FFFFFFF);
         return b;
       }(), emptyReport},
  };
  const std::string clerkText = std::to_string(clerk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every screen, so that only the login right is missing later.
    setRights(clerk, allRights);
    Client clerkSession(port);
    ASSERT_GT(clerkSession.login("CLERK", "PW").size(), 4u);
    EXPECT_EQ(loggedInStaff(*this), (std::vector<std::string>{std::to_string(adminOid), clerkText}));

    setRights(clerk, allRights & ~1);  // every screen but the login right

    Bytes body;
    Writer(body).s(c.table);
    body.insert(body.end(), c.rest.begin(), c.rest.end());
    ASSERT_TRUE(clerkSession.sendRequest(c.code, body));
    Bytes reply;
    ASSERT_TRUE(clerkSession.receiveReply(reply));
    EXPECT_EQ(reply, c.refusal) << "refused";
    EXPECT_TRUE(clerkSession.closedWithoutReply()) << "the session ends";
    EXPECT_EQ(loggedInStaff(*this), (std::vector<std::string>{std::to_string(adminOid)}))
        << "the clerk's row is gone";
    // And the clerk cannot log in again.
    EXPECT_EQ(ReplyReader(Client(port).login("CLERK", "PW")).int32(), statusFailed);
  }
}

}  // namespace
