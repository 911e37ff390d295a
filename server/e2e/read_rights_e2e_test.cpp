// End-to-end tests of the read rights the server enforces, against the
// real server program: what an employee may get, list and report follows
// the screens their permission word shows them (and the records those
// screens read for their pickers and editors); a change of the word, or a
// delete, counts from the employee's next command; and other employees'
// workstation numbers and permission words go only to staff managers.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

constexpr int32_t always = 0x7FFFFFFF;

// One record of every table (a consultation and a booking of one patient,
// a message to everybody), and CLERK, whose permission word each test sets.
class ReadRightsTest : public ClerkOverTheWire {
 protected:
  void SetUp() override {
    ClerkOverTheWire::SetUp();
    drug = addDrug("aspirin", 10);
    ill = addIll("flu", {drug});
    patient = addPatient("CHAN", {ill});
    label = insert("Label", encoded(LabelRecord{0, "after meals", 0}));
    booking = addBooking(patient, localStamp(2030, 1, 1, 9, 0));
    consultation = consult(patient, localStamp(2020, 1, 1, 9, 0), "seen", {{ill, 100, ""}},
                           {{drug, 1, "after meals"}});
    message = insert("EmpMsg", encoded(EmpMsgRecord{"hello", 0, adminOid, 0, 0}));
    ASSERT_GT(label, 0);
    ASSERT_GT(consultation, 0);
    ASSERT_GT(message, 0);
  }

  // The administrator sets CLERK's permission word (no change right).
  void showScreens(int32_t word) { setRights(clerk, word); }

  // Sends a read ("get T", "list T" or "report R") on the current session;
  // true when it was answered, false when it was refused.
  bool reads(const std::string& what) {
    std::string kind = what.substr(0, what.find(' '));
    std::string name = what.substr(what.find(' ') + 1);
    if (kind == "get") {
      int32_t oid = name == "Patient"    ? patient
                    : name == "Drug"     ? drug
                    : name == "Ill"      ? ill
                    : name == "Label"    ? label
                    : name == "Booking"  ? booking
                    : name == "Checking" ? consultation
                    : name == "EmpMsg"   ? message
                                         : adminOid;
      int32_t status = getStatus(name, oid);
      EXPECT_TRUE(status == statusOk || status == statusFailed) << what << ": " << status;
      return status == statusOk;
    }
    Bytes body;
    Writer w(body);
    w.s(name);
    if (kind == "report") {
      w.i32(0).i32(always);
      if (name == "PatientIll") w.i32(patient);
      client->send(cmdReport, &body);
    } else {
      if (name == "Booking" || name == "Checking") w.i32(0).i32(always);
      if (name == "EmpMsg") w.i32(clerk).i32(0).i32(always);
      if (name != "IllName") w.s("");
      if (name != "IllName" && name != "Employee") w.i32(0);
      client->send(cmdList, &body);
    }
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply)) << what;
    ReplyReader r(reply);
    // Reports and the illness names have no count: a refusal is their
    // empty reply, and each has something to show here.
    if (kind == "report" || name == "IllName") return !r.string().empty();
    int32_t count = r.int32();
    EXPECT_GE(count, statusFailed) << what;
    return count >= 0;
  }

  int32_t drug = 0, ill = 0, patient = 0, label = 0, booking = 0, consultation = 0, message = 0;
};

const std::vector<std::string> everyRead = {
    "get Patient",   "get Drug",       "get Ill",          "get Label",      "get Booking",
    "get Checking",  "get EmpMsg",     "get Employee",     "list Patient",   "list Drug",
    "list Ill",      "list Label",     "list Booking",     "list Checking",  "list IllName",
    "list Employee", "list EmpMsg",    "report Booking",   "report Checking", "report Drug",
    "report Ill",    "report Patient", "report PatientIll"};

// What every logged-in employee reads: the staff messages and the
// employees' names, and the own record.
const std::set<std::string> everybodyReads = {"get EmpMsg", "get Employee", "list Employee",
                                              "list EmpMsg"};

TEST_F(ReadRightsTest, EachScreenReadsWhatItShowsAndNothingMore) {
  struct Case {
    const char* screens;
    int32_t word;
    std::set<std::string> reads;  // besides everybodyReads
  } cases[] = {
      // The patient editor picks the patient's illnesses.
      {"patients", patientBit, {"get Patient", "list Patient", "get Ill", "list Ill"}},
      // The drug editor keeps the label phrases.
      {"drugs", patientBit | drugBit,
       {"get Patient", "list Patient", "get Ill", "list Ill", "get Drug", "list Drug",
        "get Label", "list Label"}},
      // The illness editor picks usual drugs.
      {"illnesses", patientBit | illBit,
       {"get Patient", "list Patient", "get Ill", "list Ill", "get Drug", "list Drug"}},
      // The booking editor picks or adds a patient.
      {"bookings", patientBit | bookingBit,
       {"get Patient", "list Patient", "get Ill", "list Ill", "get Booking", "list Booking"}},
      // The consultation editor reads nearly everything, and the history.
      {"consultations", patientBit | checkingBit,
       {"get Patient", "list Patient", "get Ill", "list Ill", "get Drug", "list Drug", "get Label",
        "list Label", "get Booking", "list Booking", "get Checking", "list Checking",
        "list IllName", "report PatientIll"}},
      {"reports", patientBit | reportBit,
       {"get Patient", "list Patient", "get Ill", "list Ill", "report Booking", "report Checking",
        "report Drug", "report Ill", "report Patient"}},
      {"employees", patientBit | employeeBit, {"get Patient", "list Patient", "get Ill", "list Ill"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screens);
    showScreens(c.word);
    as("CLERK", [&] {
      for (const std::string& what : everyRead) {
        bool expected = c.reads.count(what) > 0 || everybodyReads.count(what) > 0;
        EXPECT_EQ(reads(what), expected) << what;
      }
    });
  }
  // Every right reads everything.
  showScreens(allRights);
  as("CLERK", [&] {
    for (const std::string& what : everyRead) EXPECT_TRUE(reads(what)) << what;
  });
}

// A change of the permission word, or a delete, counts from the open
// session's next command.
TEST_F(ReadRightsTest, APermissionChangeCountsFromTheNextCommand) {
  showScreens(patientBit | drugBit);
  auto clerkSession = std::make_unique<Client>(port);
  ASSERT_GT(clerkSession->login("CLERK", "PW").size(), 4u);
  auto onClerk = [&](const std::string& what) {
    std::swap(client, clerkSession);
    bool answered = reads(what);
    std::swap(client, clerkSession);
    return answered;
  };
  EXPECT_TRUE(onClerk("list Drug"));
  showScreens(patientBit);
  EXPECT_FALSE(onClerk("list Drug")) << "the drug screen taken away";
  EXPECT_FALSE(onClerk("get Drug"));
  showScreens(patientBit | reportBit);
  EXPECT_TRUE(onClerk("report Drug")) << "the reports given";
  // Without the right to log in, nothing is read any more: the next
  // command is refused and the session ends.
  showScreens(0);
  EXPECT_FALSE(onClerk("get Patient"));
  EXPECT_TRUE(clerkSession->closedWithoutReply()) << "the session ends";
  showScreens(allRights);
  clerkSession = std::make_unique<Client>(port);
  ASSERT_GT(clerkSession->login("CLERK", "PW").size(), 4u);
  EXPECT_TRUE(onClerk("list Checking")) << "given back";

  // Deleted: the next command is refused and the session ends.
  ASSERT_EQ(remove("Employee", clerk), statusOk);
  Bytes body;
  Writer(body).s("Patient").s("").i32(0);
  clerkSession->send(cmdList, &body);
  Bytes reply;
  if (clerkSession->receiveReply(reply)) {
    EXPECT_EQ(ReplyReader(reply).int32(), statusFailed);
  }
  EXPECT_TRUE(clerkSession->closedWithoutReply());
}

// Workstation numbers and permission words of other employees go only to
// those with the employee screen; the own record comes whole.
TEST_F(ReadRightsTest, WorkstationsAndPermissionsGoOnlyToStaffManagers) {
  int32_t nurse = addEmployee("NURSE");
  EmployeeRecord stored = read<EmployeeRecord>("Employee", nurse);
  stored.hdsn = 4242;
  stored.permission = patientBit | bookingBit;
  stored.insertPermission = bookingBit;
  stored.updatePermission = bookingBit;
  stored.deletePermission = bookingBit;
  ASSERT_EQ(update("Employee", nurse, encoded(stored)), statusOk);
  stored = read<EmployeeRecord>("Employee", nurse);

  // The employee list by a condition on what is hidden.
  auto listed = [&](const std::string& condition) {
    Bytes b;
    Writer(b).s(condition);
    return ReplyReader(request(cmdList, "Employee", b)).int32();
  };

  showScreens(patientBit | bookingBit);
  EmployeeRecord ownStored = read<EmployeeRecord>("Employee", clerk);
  as("CLERK", [&] {
    EmployeeRecord seen = read<EmployeeRecord>("Employee", nurse);
    EXPECT_EQ(seen.id, "NURSE");
    EXPECT_EQ(seen.name, "NURSE") << "names stay visible";
    EXPECT_EQ(seen.hdsn, 0);
    EXPECT_EQ(seen.permission, 0);
    EXPECT_EQ(seen.insertPermission, 0);
    EXPECT_EQ(seen.updatePermission, 0);
    EXPECT_EQ(seen.deletePermission, 0);
    EXPECT_EQ(seen.password, "");
    EXPECT_EQ(read<EmployeeRecord>("Employee", clerk), ownStored) << "the own record, whole";
    EXPECT_EQ(listed(""), 3) << "the names for the messages";
    EXPECT_EQ(listed("hdsn=4242"), statusFailed);
    EXPECT_EQ(listed("permission=9"), statusFailed);
  });

  showScreens(patientBit | employeeBit);
  as("CLERK", [&] {
    EmployeeRecord seen = read<EmployeeRecord>("Employee", nurse);
    stored.password = "";  // the password needs the update right as well
    EXPECT_EQ(seen, stored) << "a staff manager sees the rest";
    EXPECT_EQ(listed("hdsn=4242"), 1);
  });
}

}  // namespace
