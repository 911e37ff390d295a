// Tests of the schema upgrades the server runs at start-up, on data files
// built the way older versions left them.
#include "server/program/schema_upgrade.h"

#include <vector>

#include "engine286/test_data_folder.h"
#include "server/e2e/test_client.h"

namespace {

// Works on the database directly rather than over the wire, and after each test the fixture's
// ".quor" data file must still pass the soundness check.
class SchemaUpgradeTest : public e2e::DirectDatabaseTest {
 protected:
  SchemaUpgradeTest() : DirectDatabaseTest("Up") {}

  void afterClose() override { halvenor_test::expectSoundDataFile(dir.file(dbName + ".quor")); }

  // Records the schema version an older program would have left; upgradeSchema reads it back
  // through storedSchemaVersion.
  void storeVersion(int16_t version) {
    DataVersion row;
    row.schemaVersion = version;
    insert(row);
  }

  dbReference<Ill> addIll(const char* name) {
    Ill ill;
    ill.name = name;
    return insert(ill);
  }

  // A consultation as old versions stored it: illnesses in `ills`.
  dbReference<Checking> addOldChecking(std::vector<dbReference<Ill>> ills,
                                       std::vector<dbReference<IllTake>> takes = {}) {
    // Builds a consultation the old way: illnesses sit in `ills`, and any IllTake rows passed in
    // are already attached.
    Checking checking;
    for (const auto& ill : ills) checking.ills.append(ill);
    for (const auto& take : takes) checking.illTakes.append(take);
    return insert(checking);
  }

  // The illnesses and prices of a consultation's IllTake rows, in order.
  std::vector<std::pair<oid_t, int>> illTakesOf(dbReference<Checking> ref) {
    dbCursor<Checking> checking;
    checking.at(ref);
    // Every call also checks that the upgrade emptied the old `ills` list, so it only suits
    // consultations that have been upgraded.
    EXPECT_EQ(checking->ills.length(), 0u) << "the old list is emptied";
    std::vector<dbReference<IllTake>> refs(checking->illTakes.get(),
                                           checking->illTakes.get() + checking->illTakes.length());
    std::vector<std::pair<oid_t, int>> takes;
    dbCursor<IllTake> take;
    for (const auto& r : refs) {
      take.at(r);
      takes.emplace_back(take->ill.getOid(), take->price);
    }
    return takes;
  }

  int illTakeRows() {
    dbCursor<IllTake> takes;
    // select() returns the number of IllTake rows in the whole table, across all consultations.
    return takes.select();
  }
};

// From version 14, twoOld's a and b become two IllTake rows at price 0. Mixed keeps c at 250 and
// gains a after it. The consultation with no illnesses gains nothing. That makes 4 rows: kept,
// plus 2, plus 1.
TEST_F(SchemaUpgradeTest, FromVersion14OldIllnessesBecomeIllTakesInOrder) {
  storeVersion(14);
  dbReference<Ill> a = addIll("A"), b = addIll("B"), c = addIll("C");
  IllTake kept;
  kept.ill = c;
  kept.price = 250;
  dbReference<IllTake> keptRef = insert(kept);
  dbReference<Checking> twoOld = addOldChecking({a, b});
  dbReference<Checking> mixed = addOldChecking({a}, {keptRef});
  dbReference<Checking> none = addOldChecking({}, {});
  Patient patient;
  dbReference<Patient> patientRef = insert(patient);

  // false marks an existing database, so the stored version decides which steps run.
  upgradeSchema(false);
  EXPECT_EQ(storedSchemaVersion(), 15);
  using Takes = std::vector<std::pair<oid_t, int>>;
  EXPECT_EQ(illTakesOf(twoOld), (Takes{{a.getOid(), 0}, {b.getOid(), 0}}));
  EXPECT_EQ(illTakesOf(mixed), (Takes{{c.getOid(), 250}, {a.getOid(), 0}}))
      << "appended after the ones it had";
  EXPECT_EQ(illTakesOf(none), Takes{});
  EXPECT_EQ(illTakeRows(), 4);
  dbCursor<Patient> patients;
  patients.at(patientRef);
  // Version 14 is already past the oid step, so this patient's oid stays 0.
  EXPECT_EQ(patients->oid, 0) << "oids were filled before version 13 only";
  // Committed first, so the second start meets version 15 and runs no step: no rows are duplicated
  // and no second DataVersion row is added.
  database.commit();

  // A second start changes nothing.
  upgradeSchema(false);
  EXPECT_EQ(illTakeRows(), 4);
  EXPECT_EQ(illTakesOf(twoOld), (Takes{{a.getOid(), 0}, {b.getOid(), 0}}));
  dbCursor<DataVersion> versions;
  EXPECT_EQ(versions.select(), 1);
}

// Starting from 12, each main table's `oid` field is set to the record's database oid, and the
// later IllTake step runs as well.
TEST_F(SchemaUpgradeTest, BeforeVersion13EveryMainRecordGetsItsOwnIdAsOid) {
  storeVersion(12);
  Patient patient;
  Drug drug;
  Booking booking;
  dbReference<Patient> p = insert(patient);
  dbReference<Drug> d = insert(drug);
  dbReference<Ill> i = addIll("A");
  dbReference<Booking> bk = insert(booking);
  dbReference<Checking> ch = addOldChecking({i});

  upgradeSchema(false);
  EXPECT_EQ(dbCursor<Patient>().at(p)->oid, int4(p.getOid()));
  EXPECT_EQ(dbCursor<Drug>().at(d)->oid, int4(d.getOid()));
  EXPECT_EQ(dbCursor<Ill>().at(i)->oid, int4(i.getOid()));
  EXPECT_EQ(dbCursor<Booking>().at(bk)->oid, int4(bk.getOid()));
  EXPECT_EQ(dbCursor<Checking>().at(ch)->oid, int4(ch.getOid()));
  EXPECT_EQ(illTakesOf(ch).size(), 1u) << "and the later steps follow";
  EXPECT_EQ(storedSchemaVersion(), 15);
}

TEST_F(SchemaUpgradeTest, ANewDatabaseOnlyStoresTheCurrentVersion) {
  dbReference<Checking> ch = addOldChecking({addIll("A")});
  // true marks a new database: only currentSchemaVersion is stored, the old `ills` list stays as
  // it is, and no IllTake row is made.
  upgradeSchema(true);
  EXPECT_EQ(storedSchemaVersion(), currentSchemaVersion);
  dbCursor<Checking> checking;
  EXPECT_EQ(checking.at(ch)->ills.length(), 1u);
  EXPECT_EQ(illTakeRows(), 0);
}

// With no DataVersion row the stored version reads as 0, so both the oid step and the IllTake step
// run.
TEST_F(SchemaUpgradeTest, AnOldDatabaseWithoutVersionRowRunsEveryStep) {
  Patient patient;
  dbReference<Patient> p = insert(patient);
  dbReference<Checking> ch = addOldChecking({addIll("A")});
  EXPECT_EQ(storedSchemaVersion(), 0);
  upgradeSchema(false);
  EXPECT_EQ(dbCursor<Patient>().at(p)->oid, int4(p.getOid()));
  EXPECT_EQ(illTakesOf(ch).size(), 1u);
  EXPECT_EQ(storedSchemaVersion(), 15);
}

// A stored version above 15 is neither lowered nor upgraded.
TEST_F(SchemaUpgradeTest, ANewerVersionIsKept) {
  storeVersion(16);
  upgradeSchema(false);
  EXPECT_EQ(storedSchemaVersion(), 16);
}

}  // namespace
