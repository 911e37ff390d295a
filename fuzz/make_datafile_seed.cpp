// Writes the seed of the data file fuzzer (datafile_fuzz.cpp): a small
// data file of the server's schema holding a few records of every clinic
// table (staff, the settings rows, drugs, illnesses, label texts,
// patients, bookings, consultations with the illnesses and drugs they
// took, staff messages), stored through the real record layer and closed
// cleanly. Its object index is the smallest the format allows, and the
// zeros at its end are cut off (the fuzzer gives them back), so the seed
// stays near 100 KB.
//
//   make_datafile_seed fuzz/corpus/datafile/clinic
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/vexla_database.h"
#include "engine286/typed_cursor.h"
#include "service/record_encoding.h"
#include "service/schema.h"

namespace {

// The smallest file the format lays out: 512 KiB with an object index of
// 9,216 ids, and room for what is stored here.
vexlaDatabase seedDatabase(dbDatabase::dbAllAccess, 512 * 1024, 512 * 1024, dbFirstUserId, 1);

// Code page 950 texts.
const char* const chineseNames[] = {"\xb3\xaf\xa4\x6a\xa4\xe5", "\xa7\x51\xa4\x70\xa9\xfa",
                                    "\xa4\xfd\xae\x61\xae\x6b", "\xb1\x69\xac\xfc\xc4\xd6"};

template <class T>
dbReference<T> store(T& record) {
  return dbReference<T>(oid_t(storeNew(record)));
}

void storeClinic() {
  Employee admin;
  admin.id = "ADMIN";
  admin.name = "Adminstrator";
  admin.password = "TAKOR";
  admin.permission = admin.insertPermission = admin.updatePermission = admin.deletePermission = 0x1FFFF;
  admin.messageDate = dbDateTime(1767225600);
  dbReference<Employee> adminRef = store(admin);
  Employee nurse;
  nurse.id = "NURSE";
  nurse.name = "Nurse";
  nurse.password = "PW";
  nurse.permission = 1;
  nurse.remark = "front desk";
  dbReference<Employee> nurseRef = store(nurse);

  ServerSetup setup;
  setup.port = 8001;
  setup.autoStart = true;
  setup.maxCount = 25;
  setup.maxClient = 2;
  insert(setup);
  BackupRecord backup;
  backup.totalBackup = 7;
  backup.everyday = true;
  backup.path = "backup";
  insert(backup);

  std::vector<dbReference<Drug>> drugs;
  const char* drugNames[] = {"PANADOL", "AMOXICILLIN", "COUGH SYRUP"};
  for (int i = 0; i < 3; i++) {
    Drug drug;
    drug.id = 1001 + i;
    drug.name = drugNames[i];
    drug.function = "fever";
    drug.remark = "after meals";
    drug.label = "three times a day";
    drug.totalQuantity = 100.5f;
    drug.quantity = 2;
    drugs.push_back(store(drug));
  }
  std::vector<dbReference<Ill>> ills;
  const char* illNames[] = {"FLU", "COLD"};
  for (int i = 0; i < 2; i++) {
    Ill ill;
    ill.id = 1001 + i;
    ill.name = illNames[i];
    ill.description = "seasonal";
    ill.remark = "rest";
    ill.price = 150 + 50 * i;
    ill.drugs.append(drugs[size_t(i)]);
    ill.drugs.append(drugs[2]);
    ills.push_back(store(ill));
  }
  const char* labelTexts[] = {"twice a day", "before sleep"};
  for (int i = 0; i < 2; i++) {
    Label label;
    label.id = 1001 + i;
    label.name = labelTexts[i];
    store(label);
  }

  const char* engNames[] = {"CHAN TAI MAN", "LEE SIU MING", "WONG KA YAN", "HO MEI LING"};
  std::vector<dbReference<Patient>> patients;
  for (int i = 0; i < 4; i++) {
    Patient patient;
    patient.id = 1001 + i;
    patient.engName = engNames[i];
    patient.chiName = chineseNames[i];
    patient.hkid = "A123456(7)";
    patient.address = "1 Queen's Road Central";
    patient.tel = "2345 6789";
    patient.mobile = "9123 4567";
    patient.contactPerson = "family";
    patient.contactTel = "2345 0000";
    patient.regDate = dbDateTime(1767225600 + 86400 * i);
    patient.birthDate.stamp = 30000 + i;
    patient.sex = i % 2 == 0;
    patient.remark = i == 0 ? "allergic to penicillin" : "";
    for (int k = 0; k <= i % 2; k++) patient.ills.append(ills[size_t(k)]);
    patients.push_back(store(patient));
  }

  for (int i = 0; i < 3; i++) {
    Booking booking;
    booking.transDate = dbDateTime(1772323200 + 3600 * i);
    booking.patient = patients[size_t(i)];
    store(booking);
  }
  for (int i = 0; i < 2; i++) {
    Checking consultation;
    consultation.transDate = dbDateTime(1772323200 + 86400 * i);
    consultation.patient = patients[size_t(i)];
    consultation.history = "cough for three days";
    IllTake illTake;
    illTake.ill = ills[size_t(i)];
    illTake.price = 150;
    consultation.illTakes.append(insert(illTake));
    DrugTake drugTake;
    drugTake.drug = drugs[size_t(i)];
    drugTake.quantity = 6;
    drugTake.label = "three times a day";
    consultation.drugTakes.append(insert(drugTake));
    store(consultation);
  }

  EmpMsg toAll;
  toAll.transDate = dbDateTime(1772323200);
  toAll.fromEmployee = adminRef;
  toAll.message = "clinic closes at six\ntoday";
  store(toAll);
  EmpMsg toNurse;
  toNurse.transDate = dbDateTime(1772326800);
  toNurse.fromEmployee = adminRef;
  toNurse.toEmployee = nurseRef;
  toNurse.message = "please call Mr Chan";
  store(toNurse);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/halvenor-seed-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string folder = pattern;
  std::string file = folder + "/seed.quor";
  registerServerSchema(seedDatabase);
  std::string name = "DatafileSeed" + std::to_string(getpid());
  if (!seedDatabase.open(name.c_str(), file.c_str())) return 1;
  seedDatabase.lock();
  storeClinic();
  seedDatabase.commit();
  seedDatabase.close();

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  std::filesystem::remove_all(folder);
  if (!out) return 1;
  printf("%s: %zu bytes\n", argv[1], bytes.size());
  return 0;
}
