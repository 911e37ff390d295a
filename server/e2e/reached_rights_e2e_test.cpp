// End-to-end tests, against the real server program, of what a request
// reaches beside the table it names: a list's condition or order that
// follows references and array elements into other tables is read with the
// rights of the tables it reaches (and of an employee record, with the
// hiding of its workstation and permission words); a get's nested rows of
// a table the reader may not read come without their contents; updating a
// staff message of another employee answers as for a missing one; and a
// consultation never stores a stock out of the real numbers.
#include <string>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

constexpr int32_t always = 0x7FFFFFFF;
constexpr int32_t refused = statusFailed;

// A drug with a stock of 123 that is the usual drug of an illness, a
// patient who had the illness with a booking, NURSE (workstation 4242) and
// a message from CLERK to NURSE; CLERK's permission word is set by each
// case.
class ReachedRightsTest : public ClerkOverTheWire {
 protected:
  void SetUp() override {
    ClerkOverTheWire::SetUp();
    drug = addDrug("aspirin", 123);
    ill = addIll("flu", {drug});
    patient = addPatient("CHAN", {ill});
    booking = addBooking(patient, localStamp(2030, 1, 1, 9, 0));
    nurse = addEmployee("NURSE", nursePermission);
    EmployeeRecord stored = read<EmployeeRecord>("Employee", nurse);
    stored.hdsn = 4242;
    ASSERT_EQ(update("Employee", nurse, encoded(stored)), statusOk);
    setRights(clerk, allRights);  // to send the message as CLERK
    as("CLERK", [&] { message = insert("EmpMsg", encoded(EmpMsgRecord{"hello", 0, clerk, nurse, 0})); });
    ASSERT_GT(message, 0);
  }

  // The count a list answers (statusFailed when refused) for `condition`;
  // a staff-message condition starts with " and " as the client's does.
  int32_t listed(const std::string& table, const std::string& condition) {
    Bytes body;
    Writer w(body);
    if (table == "Booking") w.i32(0).i32(always);
    if (table == "EmpMsg") w.i32(clerk).i32(0).i32(always);
    w.s(condition).i32(0);
    Bytes reply = request(cmdList, table, body);
    EXPECT_FALSE(reply.empty()) << table << ": " << condition;
    return reply.empty() ? INT32_MIN : ReplyReader(reply).int32();
  }

  static constexpr int32_t nursePermission = patientBit | bookingBit;
  int32_t drug = 0, ill = 0, patient = 0, booking = 0, nurse = 0, message = 0;
};

// Each probe is asked by CLERK with a permission word that does not read
// what the path reaches (refused, whatever the guess) and with one that
// does (served: the count the condition selects). Probes that stay within
// what the first word reads are served to it as well.
TEST_F(ReachedRightsTest, APathIsReadWithTheRightsOfTheTableItReaches) {
  const int32_t patientsOnly = patientBit;
  const int32_t bookings = patientBit | bookingBit;
  struct Case {
    const char* table;
    std::string condition;
    int32_t screens;
    int32_t count;  // refused, or the records listed
  } cases[] = {
      // Another employee's workstation, permission words and when they
      // last read their messages, through the addressee of one's own
      // message: in a condition and in an order.
      {"EmpMsg", " and toEmployee.hdsn = 4242", patientsOnly, refused},
      {"EmpMsg", " and toEmployee.hdsn = 4243", patientsOnly, refused},
      {"EmpMsg", " and toEmployee.hdsn = 4242", patientBit | employeeBit, 1},
      {"EmpMsg", " and toEmployee.hdsn = 4243", patientBit | employeeBit, 0},
      {"EmpMsg", " and fromEmployee.permission > 0", patientsOnly, refused},
      {"EmpMsg", " and (toEmployee.permission / 8) - (toEmployee.permission / 16) * 2 = 1",
       patientsOnly, refused},
      {"EmpMsg", " and toEmployee.deletePermission = 0", patientsOnly, refused},
      {"EmpMsg", " and toEmployee.permission = " + std::to_string(nursePermission),
       patientBit | employeeBit, 1},
      {"EmpMsg", " and 1=1 order by toEmployee.hdsn", patientsOnly, refused},
      {"EmpMsg", " and 1=1 order by toEmployee.hdsn desc, transDate.stamp", patientBit | employeeBit, 1},
      {"EmpMsg", " and toEmployee.messageDate.stamp > 0", patientsOnly, refused},
      {"EmpMsg", " and toEmployee.messageDate.stamp > 0", allRights, refused},
      {"EmpMsg", " and 1=1 order by fromEmployee.messageDate.stamp", allRights, refused},
      // What every employee sees of another stays searchable.
      {"EmpMsg", " and toEmployee.name = 'NURSE'", patientsOnly, 1},
      {"EmpMsg", " and toEmployee.id = 'NURSE' order by toEmployee.name", patientsOnly, 1},
      // A drug's stock, name and remark through an illness's usual drugs.
      {"Ill", "exists i: (drugs[i].totalQuantity = 123)", patientsOnly, refused},
      {"Ill", "exists i: (drugs[i].totalQuantity = 124)", patientsOnly, refused},
      {"Ill", "drugs[0].name like 'a%'", patientsOnly, refused},
      {"Ill", "exists i: (drugs[i].remark = '')", bookings, refused},
      {"Ill", "length(drugs) > 0 order by drugs[0].totalQuantity", patientsOnly, refused},
      {"Ill", "exists i: (drugs[i].totalQuantity = 123)", patientBit | illBit, 1},
      {"Ill", "exists i: (drugs[i].totalQuantity = 124)", patientBit | drugBit, 0},
      {"Ill", "length(drugs) > 0 order by drugs[0].totalQuantity", patientBit | illBit, 1},
      // The illness's own list of drugs is the illness's.
      {"Ill", "length(drugs) = 1", patientsOnly, 1},
      // Through a patient's illnesses, and from a booking through its
      // patient.
      {"Patient", "exists i: exists j: (ills[i].drugs[j].totalQuantity = 123) order by id",
       patientsOnly, refused},
      {"Patient", "exists i: exists j: (ills[i].drugs[j].name = 'aspirin') order by id",
       bookings, refused},
      {"Patient", "exists i: exists j: (ills[i].drugs[j].totalQuantity = 123) order by id",
       patientBit | checkingBit, 1},
      {"Patient", "exists i: (ills[i].name = 'flu') order by id", patientsOnly, 1},
      {"Booking", "exists i: exists j: (patient.ills[i].drugs[j].totalQuantity = 123)", bookings,
       refused},
      {"Booking", "patient.engName = 'CHAN' order by patient.ills[0].drugs[0].totalQuantity",
       bookings, refused},
      {"Booking", "exists i: exists j: (patient.ills[i].drugs[j].totalQuantity = 123)",
       bookings | drugBit, 1},
      {"Booking", "patient.engName = 'CHAN' and patient.ills[0].name = 'flu'", bookings, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ":" + c.condition + " with screens " + std::to_string(c.screens));
    setRights(clerk, c.screens);
    as("CLERK", [&] { EXPECT_EQ(listed(c.table, c.condition), c.count); });
  }
  EXPECT_GT(server->countLines("its condition or order reads Employee.hdsn"), 0) << server->output();
  EXPECT_GT(server->countLines("its condition or order reads Drug.totalQuantity"), 0) << server->output();
}

// An illness's usual drugs come as rows of the drug's oid with empty
// number, name and quantity to a reader who may not read drugs: the oids
// are the illness's own, and an editor that saves the illness keeps them.
TEST_F(ReachedRightsTest, AnIllnessGivesItsUsualDrugsOnlyToDrugReaders) {
  IllRecord stored = read<IllRecord>("Ill", ill, {nullptr}, 4);
  struct Case {
    int32_t screens;
    Rows drugs;
  } cases[] = {
      {patientBit, {{text(drug), "", "", ""}}},
      {patientBit | bookingBit, {{text(drug), "", "", ""}}},
      {patientBit | illBit, {{text(drug), "1001", "aspirin", "1"}}},
      {patientBit | checkingBit, {{text(drug), "1001", "aspirin", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screens);
    setRights(clerk, c.screens);
    as("CLERK", [&] {
      Rows drugs;
      EXPECT_EQ(read<IllRecord>("Ill", ill, {&drugs}, 4), stored);
      EXPECT_EQ(drugs, c.drugs);
    });
  }
}

// Another employee's message and a missing one answer an update alike,
// whatever version is sent; the own message is changed as usual.
TEST_F(ReachedRightsTest, UpdatingAnotherEmployeesMessageAnswersAsForAMissingOne) {
  int32_t fromAdmin = insert("EmpMsg", encoded(EmpMsgRecord{"for everybody", 0, adminOid, 0, 0}));
  ASSERT_GT(fromAdmin, 0);
  EmpMsgRecord adminsMessage = read<EmpMsgRecord>("EmpMsg", fromAdmin);
  setRights(clerk, patientBit);
  as("CLERK", [&] {
    int32_t gone = insert("EmpMsg", encoded(EmpMsgRecord{"soon gone", 0, clerk, 0, 0}));
    ASSERT_GT(gone, 0);
    ASSERT_EQ(remove("EmpMsg", gone, {clerk}), statusOk);
    for (int8_t version : {adminsMessage.version, int8_t(adminsMessage.version + 1)}) {
      EmpMsgRecord rewritten{"changed", 0, clerk, 0, version};
      EXPECT_EQ(update("EmpMsg", fromAdmin, encoded(rewritten)), statusNotFound) << int(version);
      EXPECT_EQ(update("EmpMsg", gone, encoded(rewritten)), statusNotFound) << int(version);
    }
    EmpMsgRecord own = read<EmpMsgRecord>("EmpMsg", message);
    own.message = "changed";
    EXPECT_EQ(update("EmpMsg", message, encoded(own)), statusOk);
    EXPECT_EQ(read<EmpMsgRecord>("EmpMsg", message).message, "changed");
  });
  EXPECT_EQ(read<EmpMsgRecord>("EmpMsg", fromAdmin), adminsMessage);
}

// A consultation whose quantities would carry a drug's stock beyond the
// largest real (to an infinity) is refused and stores nothing: not the
// consultation, not the stock, not the bookings it would remove. Stocks
// that stay finite, however large, are kept.
TEST_F(ReachedRightsTest, AStockNeverLeavesTheRealNumbers) {
  const float huge = 3.0e38f;
  int32_t when = localStamp(2030, 1, 1, 10, 0);
  auto consultations = [&] {
    Bytes body;
    Writer(body).i32(0).i32(always).s("").i32(0);
    return ReplyReader(request(cmdList, "Checking", body)).int32();
  };
  // Three finite quantities that together pass the largest real, taken
  // off and given back.
  EXPECT_EQ(consult(patient, when, "r", {}, {{drug, huge, ""}, {drug, huge, ""}, {drug, huge, ""}}),
            statusFailed);
  EXPECT_EQ(consult(patient, when, "r", {}, {{drug, -huge, ""}, {drug, -huge, ""}}), statusFailed);
  EXPECT_EQ(stock(drug), 123.0f);
  EXPECT_EQ(consultations(), 0);
  EXPECT_EQ(getStatus("Booking", booking), statusOk) << "the visit's bookings stay";
  EXPECT_EQ(RecordsOverTheWire::patient(patient).remark, "booked");

  // Down to about -3e38 and back: finite all the way.
  int32_t visit = consult(patient, when, "r", {}, {{drug, huge, ""}});
  ASSERT_GT(visit, 0);
  EXPECT_EQ(stock(drug), 123.0f - huge);
  // The stock set high meanwhile: giving the quantity back would pass the
  // largest real, so the update is refused and changes nothing.
  DrugRecord high = read<DrugRecord>("Drug", drug);
  high.totalQuantity = huge;
  ASSERT_EQ(update("Drug", drug, encoded(high)), statusOk);
  int8_t version = read<CheckingRecord>("Checking", visit, {nullptr, nullptr}, 4, 5).version;
  EXPECT_EQ(changeConsultation(visit, patient, when, version, "r2", {}, {}), statusFailed);
  EXPECT_EQ(stock(drug), huge);
  EXPECT_EQ(consultationRows(visit).second.size(), 1u) << "the drug given stays";
  // Given back into a stock it fits: kept.
  high.totalQuantity = 0;
  high.version = read<DrugRecord>("Drug", drug).version;
  ASSERT_EQ(update("Drug", drug, encoded(high)), statusOk);
  EXPECT_EQ(changeConsultation(visit, patient, when, version, "r2", {}, {}), statusOk);
  EXPECT_EQ(stock(drug), huge);
  EXPECT_EQ(consultations(), 1);
}

}  // namespace
