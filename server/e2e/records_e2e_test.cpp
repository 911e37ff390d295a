// End-to-end tests of the record commands (get 5, insert 6, update 7,
// delete 8) against the real server program. The records are written and
// read here field by field from the wire layouts of the eight main tables,
// not with the server's encoders, so a change of layout on either side
// shows. The server runs with TZ pinned to a zone without daylight saving,
// so that "the end of the visit's day" is a known second.
#include <functional>
#include <string>
#include <vector>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

// Code page 950 text as it travels: 中文 and 一日三次.
const std::string chineseText = "\xa4\xa4\xa4\xe5";
const std::string dosageText = "\xa4\x40\xa4\xe9\xa4\x54\xa6\xb8";

// The server with its administrator logged in, and requests by table.
class RecordsTest : public RecordsOverTheWire {};

// ---------------------------------------------------------------------------
// Encodings

TEST_F(RecordsTest, EveryTableReadsBackWhatWasStored) {
  EmployeeRecord nurse{"NURSE", chineseText, "pw", "night shift", "n@clinic", "2345 6789",
                       0x7F, 0x3F, 0x1F, 0x0F, 4242, 5};
  int32_t nurseOid = insert("Employee", [&] { Bytes b; nurse.write(b); return b; }());
  ASSERT_GT(nurseOid, 0);
  EXPECT_EQ(read<EmployeeRecord>("Employee", nurseOid), nurse);

  DrugRecord drug{7, "Panadol", "pain", "after meals", dosageText, 12.5f, 2.5f, 3};
  int32_t drugOid = insert("Drug", [&] { Bytes b; drug.write(b); return b; }());
  ASSERT_GT(drugOid, 0);
  EXPECT_EQ(read<DrugRecord>("Drug", drugOid), drug);

  LabelRecord label{8, dosageText, -7};
  int32_t labelOid = insert("Label", [&] { Bytes b; label.write(b); return b; }());
  ASSERT_GT(labelOid, 0);
  EXPECT_EQ(read<LabelRecord>("Label", labelOid), label);

  // An illness with its usual drugs, the same drug twice.
  IllRecord ill{9, "Flu", "fever", "winter", 150, 2};
  Bytes illBody;
  ill.write(illBody);
  writeOidList(illBody, {drugOid, drugOid});
  int32_t illOid = insert("Ill", illBody);
  ASSERT_GT(illOid, 0);
  Rows usualDrugs;
  EXPECT_EQ(read<IllRecord>("Ill", illOid, {&usualDrugs}, 4), ill);
  Rows drugRow = {{text(drugOid), "7", "Panadol", "2.50"}};
  drugRow.push_back(drugRow[0]);
  EXPECT_EQ(usualDrugs, drugRow);

  // Patients with and without dates, with their illnesses.
  PatientRecord dated{10, "Chan Tai Man", chineseText, "A123456(7)", "1 Main St", "2111 1111",
                      "9111 1111", "Chan Siu Ming", "2222 2222",
                      localStamp(2020, 1, 2, 9, 30, 0), 36526.25, 1, "allergic", 4};
  PatientRecord undated{11, "Lee", "", "", "", "", "", "", "", -1, -1.0, 0, "", 0};
  for (PatientRecord* p : {&dated, &undated}) {
    Bytes b;
    p->write(b);
    writeOidList(b, {illOid});
    int32_t oid = insert("Patient", b);
    ASSERT_GT(oid, 0);
    Rows illnesses;
    EXPECT_EQ(patient(oid, &illnesses), *p);
    EXPECT_EQ(illnesses, (Rows{{text(illOid), "9", "Flu"}}));
  }

  // A consultation with its illness rows (fee with thousands separators)
  // and drug rows (two decimals and the label).
  int32_t patientOid = addPatient("Wong");
  CheckingRecord consultation{"cough\r\nsore throat", localStamp(2026, 3, 5, 10, 0, 0),
                              patientOid, 6};
  Bytes checkingBody;
  consultation.write(checkingBody);
  writeConsultationExtras(checkingBody, "seen", {{illOid, 1500, ""}}, {{drugOid, 5, "bid"}});
  int32_t checkingOid = insert("Checking", checkingBody);
  ASSERT_GT(checkingOid, 0);
  Rows illnessRows, drugRows;
  EXPECT_EQ(read<CheckingRecord>("Checking", checkingOid, {&illnessRows, &drugRows}, 4, 5),
            consultation);
  EXPECT_EQ(illnessRows, (Rows{{text(illOid), "9", "Flu", "1,500"}}));
  EXPECT_EQ(drugRows, (Rows{{text(drugOid), "7", "Panadol", "5.00", "bid"}}));

  BookingRecord booking{localStamp(2026, 3, 9, 11, 15, 0), patientOid, 1};
  Bytes bookingBody;
  booking.write(bookingBody);
  Client::putString(bookingBody, "booked");
  int32_t bookingOid = insert("Booking", bookingBody);
  ASSERT_GT(bookingOid, 0);
  EXPECT_EQ(read<BookingRecord>("Booking", bookingOid), booking);

  // A message keeps what was sent but its date, which the server stamps.
  EmpMsgRecord message{"hello\r\nthere", 0, adminOid, nurseOid, 0};
  int32_t before = int32_t(time(nullptr));
  int32_t messageOid = insert("EmpMsg", [&] { Bytes b; message.write(b); return b; }());
  int32_t after = int32_t(time(nullptr));
  ASSERT_GT(messageOid, 0);
  EmpMsgRecord stored = read<EmpMsgRecord>("EmpMsg", messageOid);
  EXPECT_GE(stored.transDate, before);
  EXPECT_LE(stored.transDate, after);
  stored.transDate = message.transDate;
  EXPECT_EQ(stored, message);
}

TEST_F(RecordsTest, UnknownTablesAndMissingRecordsAreRefused) {
  for (int32_t code : {cmdGet, cmdInsert, cmdUpdate, cmdDelete}) {
    Bytes rest;
    Client::putInt32(rest, 1);
    EXPECT_EQ(statusOf(request(code, "Nurse", rest)), statusFailed) << "code " << code;
  }
  for (const char* table : {"Employee", "Drug", "Label", "Booking", "EmpMsg", "Checking", "Ill",
                            "Patient"}) {
    EXPECT_EQ(get(table, 424242), (Bytes{0xFE, 0xFF, 0xFF, 0xFF})) << table;
  }
  EXPECT_EQ(getStatus("Patient", adminOid), statusFailed) << "an oid of another table";
  EXPECT_EQ(getStatus("Drug", -1), statusFailed);
}

// ---------------------------------------------------------------------------
// Numbering

TEST_F(RecordsTest, NumbersStartAt1001FollowTheHighestAndStayUnique) {
  // Each table's record with a chosen number, and its extras.
  struct Table {
    const char* name;
    std::function<Bytes(int32_t id)> encode;
  } tables[] = {
      {"Patient", [](int32_t id) { Bytes b; PatientRecord p; p.id = id; p.write(b); writeOidList(b, {}); return b; }},
      {"Drug", [](int32_t id) { Bytes b; DrugRecord d; d.id = id; d.write(b); return b; }},
      {"Label", [](int32_t id) { Bytes b; LabelRecord{id, "l", 0}.write(b); return b; }},
      {"Ill", [](int32_t id) { Bytes b; IllRecord i; i.id = id; i.write(b); writeOidList(b, {}); return b; }},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    // The number is the first field of each of these encodings.
    auto numberOf = [&](int32_t oid) {
      Bytes reply = get(table.name, oid);
      ReplyReader r(reply);
      EXPECT_EQ(r.int32(), statusOk);
      return r.int32();
    };
    int32_t first = insert(table.name, table.encode(0));
    int32_t second = insert(table.name, table.encode(0));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    EXPECT_EQ(numberOf(first), 1001);
    EXPECT_EQ(numberOf(second), 1002);
    int32_t chosen = insert(table.name, table.encode(5000));
    ASSERT_GT(chosen, 0);
    EXPECT_EQ(numberOf(chosen), 5000);
    EXPECT_EQ(insert(table.name, table.encode(1001)), statusFailed) << "a number taken";
    EXPECT_EQ(numberOf(insert(table.name, table.encode(0))), 5001);
  }
}

TEST_F(RecordsTest, NumberingStopsAtTheTopOfTheRange) {
  auto label = [](int32_t id) { Bytes b; LabelRecord{id, "l", 0}.write(b); return b; };
  ASSERT_GT(insert("Label", label(2147483647)), 0);
  EXPECT_EQ(insert("Label", label(0)), statusFailed) << "no number after the highest";
  EXPECT_GT(insert("Label", label(1)), 0) << "a chosen number still goes in";
}

TEST_F(RecordsTest, LoginNamesStayUniqueWhateverTheyHoldInside) {
  auto employee = [](const std::string& id, int8_t version = 0) {
    Bytes b;
    EmployeeRecord e;
    e.id = id;
    e.version = version;
    e.write(b);
    return b;
  };
  for (const char* id : {"NURSE", "O'NEIL", "X' or id<>'"}) {
    SCOPED_TRACE(id);
    int32_t oid = insert("Employee", employee(id));
    ASSERT_GT(oid, 0);
    EXPECT_EQ(insert("Employee", employee(id)), statusFailed);
    EXPECT_EQ(update("Employee", oid, employee("ADMIN")), statusFailed);
    EXPECT_EQ(update("Employee", oid, employee(id)), statusOk) << "its own name again";
  }
}

TEST_F(RecordsTest, AnOidOfTheWrongTableRefusesTheWholeInsert) {
  int32_t drug = addDrug("D", 1);
  int32_t ill = addIll("I");
  // Each insert names a record of another table in its extras.
  struct Case {
    const char* table;
    std::function<Bytes()> encode;
  } cases[] = {
      {"Patient", [&] { Bytes b; PatientRecord{}.write(b); writeOidList(b, {ill, drug}); return b; }},
      {"Ill", [&] { Bytes b; IllRecord{}.write(b); writeOidList(b, {drug, ill}); return b; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(insert(c.table, c.encode()), statusFailed);
  }
  // Nothing of them was stored: the numbers go on where they were.
  EXPECT_EQ(read<PatientRecord>("Patient", addPatient("P"), {nullptr}, 3).id, 1001);
  EXPECT_EQ(read<IllRecord>("Ill", addIll("J"), {nullptr}, 4).id, 1002);
}

// ---------------------------------------------------------------------------
// Versions

TEST_F(RecordsTest, UpdatesCheckTheVersionTheyRead) {
  // Each table's record with a text and a version, and how to read both
  // back.
  struct Table {
    const char* name;
    std::function<Bytes(const std::string& text, int8_t version)> encode;
    std::function<std::pair<std::string, int8_t>(RecordsTest&, int32_t oid)> load;
  } tables[] = {
      {"Employee",
       [](const std::string& t, int8_t v) { Bytes b; EmployeeRecord e; e.id = "E" + t; e.name = t; e.version = v; e.write(b); return b; },
       [](RecordsTest& s, int32_t oid) { auto e = s.read<EmployeeRecord>("Employee", oid); return std::pair(e.name, e.version); }},
      {"Drug",
       [](const std::string& t, int8_t v) { Bytes b; DrugRecord d; d.name = t; d.version = v; d.write(b); return b; },
       [](RecordsTest& s, int32_t oid) { auto d = s.read<DrugRecord>("Drug", oid); return std::pair(d.name, d.version); }},
      {"Label",
       [](const std::string& t, int8_t v) { Bytes b; LabelRecord{0, t, v}.write(b); return b; },
       [](RecordsTest& s, int32_t oid) { auto l = s.read<LabelRecord>("Label", oid); return std::pair(l.name, l.version); }},
      {"Patient",
       [](const std::string& t, int8_t v) { Bytes b; PatientRecord p; p.engName = t; p.version = v; p.write(b); writeOidList(b, {}); return b; },
       [](RecordsTest& s, int32_t oid) { auto p = s.patient(oid); return std::pair(p.engName, p.version); }},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    int32_t oid = insert(table.name, table.encode("first", 0));
    ASSERT_GT(oid, 0);
    const std::pair<std::string, int8_t> updated("second", 1);
    EXPECT_EQ(update(table.name, oid, table.encode("second", 0)), statusOk);
    EXPECT_EQ(table.load(*this, oid), updated);
    EXPECT_EQ(update(table.name, oid, table.encode("stale", 0)), statusVersionMismatch);
    EXPECT_EQ(table.load(*this, oid), updated);

    int32_t gone = insert(table.name, table.encode("gone", 0));
    ASSERT_GT(gone, 0);
    EXPECT_EQ(remove(table.name, gone), statusOk);
    EXPECT_EQ(update(table.name, gone, table.encode("again", 0)), statusNotFound);
    EXPECT_EQ(getStatus(table.name, gone), statusFailed);
    EXPECT_EQ(remove(table.name, gone), statusFailed);

    // The next record takes a new oid, so an edit of the deleted record
    // from a screen that read it before still finds nothing.
    int32_t next = insert(table.name, table.encode("next", 0));
    EXPECT_GT(next, gone);
    EXPECT_EQ(update(table.name, gone, table.encode("stale", 0)), statusNotFound);
    const std::pair<std::string, int8_t> stored("next", 0);
    EXPECT_EQ(table.load(*this, next), stored);
  }
}

TEST_F(RecordsTest, The128thUpdateWrapsTheVersion) {
  auto label = [](int8_t version) { Bytes b; LabelRecord{1, "phrase", version}.write(b); return b; };
  int32_t oid = insert("Label", label(0));
  ASSERT_GT(oid, 0);
  for (int i = 0; i < 128; i++) ASSERT_EQ(update("Label", oid, label(int8_t(i))), statusOk) << i;
  EXPECT_EQ(read<LabelRecord>("Label", oid).version, -128);
  EXPECT_EQ(update("Label", oid, label(127)), statusVersionMismatch);
  EXPECT_EQ(update("Label", oid, label(-128)), statusOk);
  EXPECT_EQ(read<LabelRecord>("Label", oid).version, -127);
}

// ---------------------------------------------------------------------------
// Bookings

TEST_F(RecordsTest, ABookingRewritesThePatientsRemarkAndRaisesItsVersion) {
  int32_t patientOid = addPatient("Ho");
  PatientRecord before = patient(patientOid);
  ASSERT_EQ(before.version, 0);

  int32_t bookingOid = addBooking(patientOid, localStamp(2026, 4, 1, 9, 0, 0), "bring x-ray");
  PatientRecord after = patient(patientOid);
  EXPECT_EQ(after.remark, "bring x-ray");
  EXPECT_EQ(after.version, 1);
  // An editor that read the patient before the booking is refused.
  Bytes edited;
  before.write(edited);
  writeOidList(edited, {});
  EXPECT_EQ(update("Patient", patientOid, edited), statusVersionMismatch);

  // A booking update sets the remark again and raises the version again.
  Bytes changed;
  BookingRecord{localStamp(2026, 4, 2, 9, 0, 0), patientOid, 0}.write(changed);
  Client::putString(changed, "fasting");
  EXPECT_EQ(update("Booking", bookingOid, changed), statusOk);
  after = patient(patientOid);
  EXPECT_EQ(after.remark, "fasting");
  EXPECT_EQ(after.version, 2);

  // A booking for a patient that does not exist is refused.
  Bytes orphan;
  BookingRecord{localStamp(2026, 4, 1, 9, 0, 0), 424242, 0}.write(orphan);
  Client::putString(orphan, "x");
  EXPECT_EQ(insert("Booking", orphan), statusFailed);
}

// ---------------------------------------------------------------------------
// Consultations

TEST_F(RecordsTest, AConsultationCreatesIllnessesTakesStockAndClearsTheDaysBookings) {
  int32_t patientOid = addPatient("Cheung");
  int32_t otherOid = addPatient("Lam");
  int32_t scarce = addDrug("Scarce", 3);
  int32_t plenty = addDrug("Plenty", 10);

  // Bookings around a visit on 5 March at 10:00, and whether each stays.
  struct Appointment {
    const char* what;
    int32_t patient;
    int32_t when;
    bool stays;
    int32_t oid = 0;
  } appointments[] = {
      {"a day earlier", patientOid, localStamp(2026, 3, 4, 9, 0, 0), false},
      {"earlier that day", patientOid, localStamp(2026, 3, 5, 8, 0, 0), false},
      {"later that day", patientOid, localStamp(2026, 3, 5, 23, 59, 58), false},
      {"the day's last second", patientOid, localStamp(2026, 3, 5, 23, 59, 59), true},
      {"the next day", patientOid, localStamp(2026, 3, 6, 9, 0, 0), true},
      {"another patient", otherOid, localStamp(2026, 3, 5, 9, 0, 0), true},
  };
  for (Appointment& a : appointments) a.oid = addBooking(a.patient, a.when);
  int8_t versionBefore = patient(patientOid).version;

  int32_t visit = consult(patientOid, localStamp(2026, 3, 5, 10, 0, 0), "follow up",
                          {{byName, 1500, "Gout"}}, {{scarce, 5, "bid"}, {plenty, 1, "tid"}});
  ASSERT_GT(visit, 0);

  for (const Appointment& a : appointments) {
    EXPECT_EQ(getStatus("Booking", a.oid), a.stays ? statusOk : statusFailed) << a.what;
  }
  EXPECT_FLOAT_EQ(stock(scarce), -2) << "stock may go below zero";
  EXPECT_FLOAT_EQ(stock(plenty), 9);

  // The illness given by name is the first of an empty table: number 1000,
  // the fee as its usual price.
  auto [illnesses, drugs] = consultationRows(visit);
  ASSERT_EQ(illnesses.size(), 1u);
  int32_t goutOid = std::stoi(illnesses[0][0]);
  EXPECT_EQ(illnesses[0], (std::vector<std::string>{text(goutOid), "1000", "Gout", "1,500"}));
  Rows usualDrugs;
  IllRecord gout = read<IllRecord>("Ill", goutOid, {&usualDrugs}, 4);
  EXPECT_EQ(gout.id, 1000);
  EXPECT_EQ(gout.name, "Gout");
  EXPECT_EQ(gout.price, 1500);
  EXPECT_EQ(gout.description + gout.remark, "");
  EXPECT_TRUE(usualDrugs.empty());
  EXPECT_EQ(drugs, (Rows{{text(scarce), "1001", "Scarce", "5.00", "bid"},
                         {text(plenty), "1002", "Plenty", "1.00", "tid"}}));

  Rows patientIllnesses;
  PatientRecord seen = patient(patientOid, &patientIllnesses);
  EXPECT_EQ(seen.remark, "follow up");
  EXPECT_EQ(seen.version, versionBefore) << "a consultation leaves the version alone";
  EXPECT_EQ(patientIllnesses, (Rows{{text(goutOid), "1000", "Gout"}}));

  // Named again, by name and by oid, in one consultation: the same illness,
  // two fees, listed once for the patient.
  int32_t again = consult(patientOid, localStamp(2026, 3, 12, 10, 0, 0), "",
                          {{byName, 200, "Gout"}, {goutOid, 300, ""}}, {});
  ASSERT_GT(again, 0);
  EXPECT_EQ(consultationRows(again).first, (Rows{{text(goutOid), "1000", "Gout", "200"},
                                                 {text(goutOid), "1000", "Gout", "300"}}));
  patient(patientOid, &patientIllnesses);
  EXPECT_EQ(patientIllnesses.size(), 1u);
  Rows otherIllnesses;
  patient(otherOid, &otherIllnesses);
  EXPECT_TRUE(otherIllnesses.empty());
}

TEST_F(RecordsTest, AConsultationUpdateGivesStockBackAndAppliesTheNewLists) {
  int32_t patientOid = addPatient("Yip");
  int32_t drugA = addDrug("A", 10);
  int32_t drugB = addDrug("B", 10);
  int32_t flu = addIll("Flu");
  int32_t cold = addIll("Cold");
  int32_t when = localStamp(2026, 5, 1, 10, 0, 0);
  int32_t visit = consult(patientOid, when, "first", {{flu, 100, ""}}, {{drugA, 2, "x"}});
  ASSERT_GT(visit, 0);
  ASSERT_FLOAT_EQ(stock(drugA), 8);

  // 2 of A become 3 of A and 1 of B; Flu becomes Cold.
  ASSERT_EQ(changeConsultation(visit, patientOid, when, 0, "second", {{cold, 250, ""}},
                               {{drugA, 3, "y"}, {drugB, 1, "z"}}),
            statusOk);
  EXPECT_FLOAT_EQ(stock(drugA), 7);
  EXPECT_FLOAT_EQ(stock(drugB), 9);
  auto [illnesses, drugs] = consultationRows(visit);
  EXPECT_EQ(illnesses, (Rows{{text(cold), "1002", "Cold", "250"}}));
  EXPECT_EQ(drugs, (Rows{{text(drugA), "1001", "A", "3.00", "y"},
                         {text(drugB), "1002", "B", "1.00", "z"}}));
  EXPECT_EQ(read<CheckingRecord>("Checking", visit, {&illnesses, &drugs}, 4, 5).version, 1);
  Rows patientIllnesses;
  EXPECT_EQ(patient(patientOid, &patientIllnesses).remark, "second");
  EXPECT_EQ(patientIllnesses, (Rows{{text(flu), "1001", "Flu"}, {text(cold), "1002", "Cold"}}))
      << "illnesses no longer treated stay with the patient";

  // A stale update changes nothing: no stock, no remark, no lists.
  EXPECT_EQ(changeConsultation(visit, patientOid, when, 0, "stale", {},
                               {{drugA, 100, "s"}}),
            statusVersionMismatch);
  EXPECT_FLOAT_EQ(stock(drugA), 7);
  EXPECT_FLOAT_EQ(stock(drugB), 9);
  EXPECT_EQ(patient(patientOid).remark, "second");
  EXPECT_EQ(consultationRows(visit), std::pair(illnesses, drugs));

  // Empty lists give everything back and keep the patient's illnesses.
  ASSERT_EQ(changeConsultation(visit, patientOid, when, 1, "third", {}, {}), statusOk);
  EXPECT_FLOAT_EQ(stock(drugA), 10);
  EXPECT_FLOAT_EQ(stock(drugB), 10);
  EXPECT_EQ(consultationRows(visit), std::pair(Rows{}, Rows{}));
  patient(patientOid, &patientIllnesses);
  EXPECT_EQ(patientIllnesses.size(), 2u);
}

TEST_F(RecordsTest, AConsultationRefusedHalfwayLeavesNothingBehind) {
  int32_t patientOid = addPatient("Kwok");
  int32_t drug = addDrug("A", 10);
  int32_t when = localStamp(2026, 6, 1, 10, 0, 0);
  int32_t booking = addBooking(patientOid, localStamp(2026, 6, 1, 9, 0, 0), "kept");
  PatientRecord before = patient(patientOid);

  // The second drug's oid names the patient, not a drug.
  EXPECT_EQ(consult(patientOid, when, "lost", {{byName, 100, "Measles"}},
                    {{drug, 1, "x"}, {patientOid, 1, "y"}}),
            statusFailed);
  Rows illnesses;
  EXPECT_EQ(patient(patientOid, &illnesses), before);
  EXPECT_TRUE(illnesses.empty());
  EXPECT_FLOAT_EQ(stock(drug), 10);
  EXPECT_EQ(getStatus("Booking", booking), statusOk);

  // Nor does an update that names a missing illness change anything.
  int32_t visit = consult(patientOid, when, "seen", {}, {{drug, 1, "x"}});
  ASSERT_GT(visit, 0);
  EXPECT_EQ(changeConsultation(visit, patientOid, when, 0, "lost", {{424242, 100, ""}},
                               {{drug, 5, "x"}}),
            statusFailed);
  EXPECT_FLOAT_EQ(stock(drug), 9);
  EXPECT_EQ(read<CheckingRecord>("Checking", visit, {&illnesses, &illnesses}, 4, 5).version, 0);

  // What the server stored: one consultation with its one drug, no illness.
  server->kill();
  DirectDatabase db(dir.path(), dbName);
  ASSERT_TRUE(db.opened());
  dbCursor<Checking> consultations;
  dbCursor<IllTake> illnessesTreated;
  dbCursor<DrugTake> drugsGiven;
  dbCursor<Ill> ills;
  EXPECT_EQ(consultations.select(), 1);
  EXPECT_EQ(illnessesTreated.select(), 0);
  EXPECT_EQ(drugsGiven.select(), 1);
  EXPECT_EQ(ills.select(), 0);
}

// ---------------------------------------------------------------------------
// Deletes

TEST_F(RecordsTest, RecordsStillNamedElsewhereAreNotDeleted) {
  // Writes a patient or an illness back as read, with an empty list.
  auto clearList = [&](const char* table, int32_t oid, auto record) {
    Bytes b;
    record.write(b);
    writeOidList(b, {});
    EXPECT_EQ(update(table, oid, b), statusOk);
  };
  int32_t other = 0;  // the record that names the one to delete
  struct Case {
    const char* what;
    const char* table;
    std::function<int32_t()> make;  // the record to delete, and `other`
    std::function<void()> release;  // makes `other` let go of it
  } cases[] = {
      {"patient with a booking", "Patient",
       [&] {
         int32_t p = addPatient("Booked");
         other = addBooking(p, localStamp(2026, 7, 1, 9, 0, 0));
         return p;
       },
       [&] { EXPECT_EQ(remove("Booking", other), statusOk); }},
      {"drug named by an illness", "Drug",
       [&] {
         int32_t d = addDrug("Usual", 1);
         other = addIll("Treated", {d});
         return d;
       },
       [&] { clearList("Ill", other, read<IllRecord>("Ill", other, {nullptr}, 4)); }},
      {"illness named by a patient", "Ill",
       [&] {
         int32_t i = addIll("Had");
         other = addPatient("Sick", {i});
         return i;
       },
       [&] { clearList("Patient", other, patient(other)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t oid = c.make();
    EXPECT_EQ(remove(c.table, oid), statusFailed);
    EXPECT_EQ(getStatus(c.table, oid), statusOk);
    c.release();
    EXPECT_EQ(remove(c.table, oid), statusOk);
    EXPECT_EQ(getStatus(c.table, oid), statusFailed);
  }
}

// ---------------------------------------------------------------------------
// Staff messages

TEST_F(RecordsTest, StaffMessagesCountAsNewAndOnlyTheSenderDeletesThem) {
  int32_t nurse = addEmployee("NURSE");
  int32_t clerk = addEmployee("CLERK");
  // A new employee has seen everything up to the second of its insert;
  // messages of that same second would not count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto send = [&](int32_t from, int32_t to) {
    Bytes b;
    EmpMsgRecord{"note", 0, from, to, 0}.write(b);
    return insert("EmpMsg", b);
  };
  ASSERT_GT(send(adminOid, 0), 0);
  int32_t toNurse = send(adminOid, nurse);
  ASSERT_GT(toNurse, 0);
  ASSERT_GT(send(adminOid, nurse), 0);

  // Each employee's poll counts for them alone.
  auto countOf = [&](const char* login, int32_t oid) {
    int32_t count = INT32_MIN;
    auto ask = [&] { count = getStatus("EmpMsgCheck", oid); };
    if (std::string(login) == "ADMIN") {
      ask();
    } else {
      as(login, ask);
    }
    return count;
  };
  struct Count {
    const char* who;
    const char* login;
    int32_t oid;
    int32_t expected;
  } counts[] = {
      {"the nurse: to everybody and twice to her", "NURSE", nurse, 3},
      {"the clerk: to everybody", "CLERK", clerk, 1},
      {"the sender", "ADMIN", adminOid, 0},
      {"not an employee", "ADMIN", toNurse, statusFailed},
      {"another employee", "CLERK", nurse, statusFailed},
  };
  for (const Count& c : counts) EXPECT_EQ(countOf(c.login, c.oid), c.expected) << c.who;

  // Only the sender deletes, as the employee logged in.
  as("NURSE", [&] {
    EXPECT_EQ(remove("EmpMsg", toNurse, {nurse}), statusFailed);
    EXPECT_EQ(remove("EmpMsg", toNurse, {adminOid}), statusFailed) << "naming the sender";
  });
  EXPECT_EQ(remove("EmpMsg", toNurse, {0}), statusFailed);
  EXPECT_EQ(remove("EmpMsg", toNurse, {adminOid}), statusOk);
  EXPECT_EQ(remove("EmpMsg", toNurse, {adminOid}), statusFailed);
  EXPECT_EQ(countOf("NURSE", nurse), 2);

  // A message from nobody, or to a record that is no employee, is refused.
  EXPECT_EQ(send(0, nurse), statusFailed);
  EXPECT_EQ(send(adminOid, toNurse), statusFailed);
  EXPECT_EQ(countOf("NURSE", nurse), 2);
}

}  // namespace
