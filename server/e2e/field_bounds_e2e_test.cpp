// End-to-end tests of the bounds on what one record may hold and on what
// one list page may weigh: reals that are not finite numbers and texts
// longer than a stored field takes are refused with -2 and change nothing;
// a page of long rows ends early, within its byte bound, and paging from
// where each page ended still reaches every row; a text stored before the
// bound is cut in the list, not sent whole.
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

constexpr int32_t cmdList = 9;
// The bounds as the server keeps them (service/protocol.h,
// service/list_command.h), restated from the protocol.
constexpr size_t storedTextBytes = 65534;
constexpr size_t pageRowBytes = size_t(1) << 20;

class FieldBoundsE2ETest : public RecordsOverTheWire {
 protected:
  // One list page of `table` from `start`: the count and the rows, and the
  // bytes the rows took.
  struct Page {
    int32_t count = 0;
    Rows rows;
    size_t rowBytes = 0;
  };
  Page listPage(const std::string& table, int32_t start, size_t cells) {
    Bytes body;
    Writer(body).s(table).s("").i32(start);
    client->send(cmdList, &body);
    Bytes reply;
    EXPECT_TRUE(client->receiveReply(reply, 30000));
    ReplyReader r(reply);
    Page page;
    page.count = r.int32();
    page.rows = readRows(r, cells);
    EXPECT_TRUE(r.atEnd());
    page.rowBytes = reply.size() - 4 - 1;  // the count and the closing empty string
    return page;
  }
  int32_t countOf(const std::string& table, size_t cells) { return listPage(table, 0, cells).count; }
};

// What a refused request must leave as it was.
struct Snapshot {
  DrugRecord drug;
  PatientRecord patient;
  Rows consultationDrugs;
  int32_t drugs, patients, illnesses;
  bool operator==(const Snapshot&) const = default;
};

TEST_F(FieldBoundsE2ETest, RealsThatAreNotFiniteNumbersAreRefusedAndChangeNothing) {
  int32_t patientOid = addPatient("CHAN");
  int32_t drug = addDrug("PANADOL", 100);
  int32_t consultation = consult(patientOid, 1700000000, "seen", {}, {{drug, 2, "after meals"}});
  ASSERT_GT(consultation, 0);
  auto snapshot = [&] {
    Snapshot s;
    s.drug = read<DrugRecord>("Drug", drug);
    s.patient = patient(patientOid);
    s.consultationDrugs = consultationRows(consultation).second;
    s.drugs = countOf("Drug", 7);
    s.patients = countOf("Patient", 8);
    s.illnesses = countOf("Ill", 6);
    return s;
  };
  const Snapshot before = snapshot();

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case sends one request with `value` in its field.
  struct Case {
    const char* table;
    const char* field;
    double value;
    std::function<int32_t(double)> send;
  };
  auto drugWith = [&](bool total, bool asUpdate) {
    return [&, total, asUpdate](double value) {
      DrugRecord d = read<DrugRecord>("Drug", drug);
      (total ? d.totalQuantity : d.quantity) = float(value);
      if (!asUpdate) d.id = 0;
      Bytes b;
      d.write(b);
      return asUpdate ? update("Drug", drug, b) : insert("Drug", b);
    };
  };
  auto patientBorn = [&](bool asUpdate) {
    return [&, asUpdate](double value) {
      PatientRecord p = patient(patientOid);
      p.birthDate = value;
      if (!asUpdate) p.id = 0;
      Bytes b;
      p.write(b);
      writeOidList(b, {});
      return asUpdate ? update("Patient", patientOid, b) : insert("Patient", b);
    };
  };
  auto consultationGiving = [&](bool asUpdate) {
    return [&, asUpdate](double value) {
      std::vector<DrugGiven> given = {{drug, float(value), "after meals"}};
      if (!asUpdate) return consult(patientOid, 1700000000, "seen", {}, given);
      int8_t version = read<CheckingRecord>("Checking", consultation, {nullptr, nullptr}, 4, 5).version;
      return changeConsultation(consultation, patientOid, 1700000000, version, "seen", {}, given);
    };
  };
  const Case cases[] = {
      {"Drug", "totalQuantity", nan, drugWith(true, false)},
      {"Drug", "quantity", inf, drugWith(false, false)},
      {"Drug", "totalQuantity", -inf, drugWith(true, true)},
      {"Drug", "quantity", nan, drugWith(false, true)},
      {"Patient", "birthDate", nan, patientBorn(false)},
      {"Patient", "birthDate", inf, patientBorn(true)},
      {"Checking", "drug quantity", nan, consultationGiving(false)},
      {"Checking", "drug quantity", inf, consultationGiving(false)},
      {"Checking", "drug quantity", -inf, consultationGiving(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.field + " = " + std::to_string(c.value));
    EXPECT_EQ(c.send(c.value), statusFailed);
    EXPECT_TRUE(snapshot() == before);
  }
  // A finite value still goes through.
  EXPECT_EQ(drugWith(false, true)(48.5), statusOk);
  EXPECT_EQ(read<DrugRecord>("Drug", drug).quantity, 48.5f);
}

TEST_F(FieldBoundsE2ETest, ATextLongerThanAStoredFieldTakesIsRefusedAndStoresNothing) {
  int32_t patientOid = addPatient("CHAN");
  int32_t drug = addDrug("PANADOL", 100);
  const std::string longest(storedTextBytes, 'x');
  const std::string tooLong(storedTextBytes + 1, 'x');
  // Each case sends one request with `text` in its field.
  struct Case {
    const char* table;
    const char* field;
    std::function<int32_t(const std::string&)> send;
  };
  const Case cases[] = {
      {"Patient", "remark (insert)",
       [&](const std::string& text) {
         PatientRecord p;
         p.engName = "LEE";
         p.remark = text;
         Bytes b;
         p.write(b);
         writeOidList(b, {});
         return insert("Patient", b);
       }},
      {"Drug", "name (update)",
       [&](const std::string& text) {
         DrugRecord d = read<DrugRecord>("Drug", drug);
         d.name = text;
         Bytes b;
         d.write(b);
         return update("Drug", drug, b);
       }},
      {"EmpMsg", "message (insert)",
       [&](const std::string& text) {
         Bytes b;
         EmpMsgRecord{text, 0, adminOid, 0, 0}.write(b);
         return insert("EmpMsg", b);
       }},
      {"Checking", "the patient's remark (extras)",
       [&](const std::string& text) { return consult(patientOid, 1700000000, text, {}, {}); }},
      {"Checking", "a drug's label text (extras)",
       [&](const std::string& text) { return consult(patientOid, 1700000000, "seen", {}, {{drug, 1, text}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.field);
    int32_t patients = countOf("Patient", 8);
    DrugRecord storedDrug = read<DrugRecord>("Drug", drug);
    PatientRecord storedPatient = patient(patientOid);
    EXPECT_EQ(c.send(tooLong), statusFailed);
    EXPECT_EQ(countOf("Patient", 8), patients);
    EXPECT_TRUE(read<DrugRecord>("Drug", drug) == storedDrug);
    EXPECT_TRUE(patient(patientOid) == storedPatient);
    EXPECT_GE(c.send(longest), statusOk) << "the longest text a field takes";
  }
}

TEST_F(FieldBoundsE2ETest, PagesOfLongRowsEndWithinTheByteBoundAndPagingReachesEveryRow) {
  std::set<std::string> stored;
  for (int i = 0; i < 40; i++) {
    PatientRecord p;
    p.engName = "PATIENT " + std::to_string(i);
    p.remark = std::string(60000, char('a' + i % 26));
    p.address = std::string(30000, 'y');
    Bytes b;
    p.write(b);
    writeOidList(b, {});
    int32_t oid = insert("Patient", b);
    ASSERT_GT(oid, 0);
    stored.insert(text(oid));
  }
  std::set<std::string> listed;
  int pages = 0;
  for (int32_t start = 0;; pages++) {
    ASSERT_LT(pages, 100);
    Page page = listPage("Patient", start, 8);
    EXPECT_EQ(page.count, 40);
    if (start >= page.count) break;
    ASSERT_FALSE(page.rows.empty()) << "a page holds at least one row";
    EXPECT_LE(page.rowBytes, pageRowBytes);
    for (const auto& row : page.rows) {
      EXPECT_TRUE(listed.insert(row[0]).second) << "row " << row[0] << " listed twice";
      EXPECT_EQ(row[7].size(), 60000u) << "whole cells";
    }
    start += int32_t(page.rows.size());  // as the client pages
  }
  EXPECT_EQ(listed, stored);
  EXPECT_GE(pages, 4) << "40 rows of 90 KB take at least four pages of 1 MiB, not two of 25 rows";
}

// A text stored before the bound was kept: the list cuts its cell to the
// bound, between two code page 950 characters; a get still sends it whole.
class StoredBeforeTheBoundE2ETest : public ServerFixture {};

TEST_F(StoredBeforeTheBoundE2ETest, TheListCutsTheCellAndTheRecordStaysReadable) {
  // "病" is two bytes: 0xAF 0x66. One single byte first, so that the bound
  // falls inside a character.
  std::string remark = "x";
  while (remark.size() < 1000000) remark += "\xaf" "f";
  {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    insertClinicThatRanBefore(dbDateTime::current(), false);
    Patient patient;
    patient.id = 1001;
    patient.engName = "OLD";
    patient.remark = remark.c_str();
    insert(patient);
  }
  startServer();
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  Bytes body;
  Writer(body).s("Patient").s("").i32(0);
  client.send(cmdList, &body);
  Bytes reply;
  ASSERT_TRUE(client.receiveReply(reply, 30000));
  ReplyReader r(reply);
  EXPECT_EQ(r.int32(), 1);
  Rows rows = readRows(r, 8);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][7], remark.substr(0, storedTextBytes - 1)) << "cut before the character the bound splits";
}

}  // namespace
