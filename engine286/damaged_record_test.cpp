// Records damaged in a real data file, as a bit flipped on the disk leaves
// them: every reader of stored records - the fetch, the scan's matcher, the
// evaluator, the sort, the index searches and walks, the row chain walks -
// finds the damage before it reads through it and throws dbDamagedRecord
// naming the table, the record and the field; the rows around the damaged
// one stay readable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <climits>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine286/database.h"
#include "engine286/record_class.h"
#include "engine286/table_test_support.h"
#include "engine286/ttree.h"
#include "engine286/typed_cursor.h"

using halvenor_test::positionOf;

namespace {

dbDatabase damageTestDatabase;

class DamageRow {
 public:
  int4 id;
  char const* name;
  char const* note;
  dbArray<int4> codes;

  DB_FIELDS(DamageRow, DB_KEY(id, dbIndexed), DB_KEY(name, dbHashed | dbIndexed), DB_FIELD(note),
            DB_FIELD(codes));
};
DB_REGISTER_IN(DamageRow, damageTestDatabase);

constexpr int rowCount = 5;

// What a damage is done to: the damaged row (id 3), the row before it in
// the chain, and the root node of the T-tree of `id`, in the working state
// of the test's transaction (written in place, as the disk would have it).
struct Stored {
  byte* victim;
  byte* before;
  oid_t victimId, beforeId, afterId;
  byte* idTreeRoot;
  oid_t idTreeRootId;
};

int offsetOf(char const* field) { return DamageRow::dbDescriptor.findFieldByName(field)->storedOffset; }

void flipBit(byte* word, int bit) {
  uint32_t value;
  std::memcpy(&value, word, 4);
  value ^= uint32_t(1) << bit;
  std::memcpy(word, &value, 4);
}
void setWord(byte* word, int32_t value) { std::memcpy(word, &value, 4); }
int32_t wordAt(byte const* word) {
  int32_t value;
  std::memcpy(&value, word, 4);
  return value;
}

// Where a damage's message points.
enum class Named { victim, before, idTreeRoot };

struct DamageCase {
  char const* what;
  void (*damage)(Stored const& s);
  Named named;
  char const* field;  // the field the message names; null for none
  bool fetchFails;    // fetching the named record fails
  // Selects that read the damaged part; "*" walks every row in chain order.
  std::vector<char const*> reads;
};

void PrintTo(DamageCase const& c, std::ostream* os) { *os << c.what; }

const DamageCase damageCases[] = {
    {"a string's offset with its high bit flipped",
     [](Stored const& s) { flipBit(s.victim + offsetOf("note") + 4, 30); }, Named::victim, "note", true,
     {"note like '%of%'", "note || '!' = 'x'", "order by note", "*"}},
    {"a string's length running past the record's end",
     [](Stored const& s) {
       byte* length = s.victim + offsetOf("note");
       setWord(length, wordAt(length) + 4096);
     },
     Named::victim, "note", true, {"note like '%of%'", "note || '!' = 'x'", "order by note", "*"}},
    {"a string's length of 0 (one bit of an empty string's 1)",
     [](Stored const& s) { setWord(s.victim + offsetOf("note"), 0); }, Named::victim, "note", true,
     {"note like '%of%'", "note = 'x'", "order by note"}},
    {"an indexed string's offset",
     [](Stored const& s) { flipBit(s.victim + offsetOf("name") + 4, 29); }, Named::victim, "name", true,
     {"name like 'row%'", "name like '%3'"}},
    {"an array's element count",
     [](Stored const& s) { flipBit(s.victim + offsetOf("codes"), 30); }, Named::victim, "codes", true,
     {"length(codes) = 2", "30 in codes", "*"}},
    {"an array's offset off its elements' alignment",
     [](Stored const& s) { flipBit(s.victim + offsetOf("codes") + 4, 0); }, Named::victim, "codes", true,
     {"*"}},
    {"an index entry pointing into the file's header",
     [](Stored const& s) { dbInternals(damageTestDatabase).setPos(s.victimId, 16); }, Named::victim, nullptr, true,
     {"note like '%of%'", "id = 3"}},
    {"a size word past the end of the file", [](Stored const& s) { flipBit(s.victim, 30); }, Named::victim,
     nullptr, true, {"note like '%of%'", "id = 3", "order by note"}},
    {"a size word below the table's fixed part",
     [](Stored const& s) { setWord(s.victim, int32_t(sizeof(dbRecord))); }, Named::victim, nullptr, true,
     {"note like '%of%'", "id = 3", "id + 0 = 3"}},
    {"a row chain link that skips a row",
     [](Stored const& s) { std::memcpy(s.before + 4, &s.afterId, sizeof(oid_t)); }, Named::before, nullptr,
     false, {"note like '%of%'", "*"}},
    {"a T-tree node's item count", [](Stored const& s) { s.idTreeRoot[10] = 0x7F; }, Named::idTreeRoot,
     nullptr, false, {"order by id", "id = 3"}},
    {"a T-tree node that is its own child",
     [](Stored const& s) { std::memcpy(s.idTreeRoot, &s.idTreeRootId, sizeof(oid_t)); },  // its left child
     Named::idTreeRoot, nullptr, false, {"order by id", "id < 3"}},
};

class DamagedRecordTest : public halvenor_test::LockedTableTest,
                          public ::testing::WithParamInterface<DamageCase> {
 protected:
  DamagedRecordTest() : LockedTableTest(damageTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 1; i <= rowCount; i++) {
      std::string name = "row " + std::to_string(i);
      std::string note = "note of row " + std::to_string(i);
      DamageRow row;
      row.id = i;
      row.name = name.c_str();
      row.note = note.c_str();
      row.codes.append(i);
      row.codes.append(10 * i);
      ids.push_back(insert(row).getOid());
    }
  }

  Stored stored() {
    dbDatabase& db = damageTestDatabase;
    Stored s;
    s.victimId = ids[2];
    s.beforeId = ids[1];
    s.afterId = ids[3];
    s.victim = dbInternals(db).baseAddress() + positionOf(db, s.victimId);
    s.before = dbInternals(db).baseAddress() + positionOf(db, s.beforeId);
    oid_t tree = DamageRow::dbDescriptor.findFieldByName("id")->tTree;
    rootId = reinterpret_cast<dbTTreeIndex const*>(dbInternals(db).get(tree))->root;
    s.idTreeRoot = dbInternals(db).baseAddress() + positionOf(db, rootId);
    s.idTreeRootId = rootId;
    return s;
  }

  // The text and argument the message of `c`'s damage must carry.
  std::string namedText(DamageCase const& c) {
    switch (c.named) {
      case Named::victim: return "DamageRow record " + std::to_string(ids[2]);
      case Named::before: return "DamageRow record " + std::to_string(ids[1]);
      default: return "T-tree node " + std::to_string(rootId);
    }
  }
  oid_t namedId(DamageCase const& c) {
    return c.named == Named::victim ? ids[2] : c.named == Named::before ? ids[1] : rootId;
  }

  // Runs `read` and expects it to fail as damaged with the message of `c`.
  template <class Read>
  void expectDamaged(DamageCase const& c, char const* what, Read read) {
    try {
      read();
      ADD_FAILURE() << what << ": no failure";
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbDamagedRecord) << what << ": " << e.what();
      std::string message = e.what();
      std::string named = c.field != nullptr ? namedText(c) + ", field " + c.field + " is damaged: "
                                             : namedText(c);
      EXPECT_NE(message.find(named), std::string::npos) << what << ": " << message;
      EXPECT_NE(message.find(" is damaged: "), std::string::npos) << what << ": " << message;
      EXPECT_EQ(oid_t(e.getArg()), namedId(c)) << what;
    }
  }

  std::vector<oid_t> ids;
  oid_t rootId = 0;
};

TEST_P(DamagedRecordTest, EveryReaderFindsTheDamageAndTheOtherRowsStayReadable) {
  DamageCase const& c = GetParam();
  c.damage(stored());

  dbCursor<DamageRow> cursor;
  if (c.fetchFails) {
    expectDamaged(c, "fetch", [&] { cursor.at(dbReference<DamageRow>(namedId(c))); });
  }
  for (char const* read : c.reads) {
    expectDamaged(c, read, [&] {
      dbCursor<DamageRow> rows;
      if (std::strcmp(read, "*") == 0) {
        for (DamageRow* row = rows.select() > 0 ? rows.get() : nullptr; row != nullptr; row = rows.next()) {
        }
      } else {
        rows.selectByCondition(read);
      }
    });
  }
  // The first and the last row are as they were stored.
  for (int k : {0, rowCount - 1}) {
    DamageRow* row = cursor.at(dbReference<DamageRow>(ids[k]));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, k + 1);
    EXPECT_STREQ(row->note, ("note of row " + std::to_string(k + 1)).c_str());
    ASSERT_EQ(row->codes.length(), 2u);
    EXPECT_EQ(row->codes[1], 10 * (k + 1));
  }
}

// Single words of the file damaged - counts, sizes, index entries - read
// where the engine works with them, not through a record's fields.
class DamagedWordsTest : public halvenor_test::LockedTableTest {
 protected:
  DamagedWordsTest() : LockedTableTest(damageTestDatabase) {}
};

// A table's row count is only a number from the file: damaged, it makes
// no select reserve room for more rows than there are ids.
TEST_F(DamagedWordsTest, AHugeRowCountReservesNoMoreThanTheIdsThereAre) {
  dbDatabase& db = damageTestDatabase;
  for (char const* note : {"b", "c", "a"}) {
    DamageRow row;
    row.id = 1;
    row.name = row.note = note;
    insert(row);
  }
  dbTable* table = reinterpret_cast<dbTable*>(dbInternals(db).putRow(DamageRow::dbDescriptor.getTableId()));
  table->nRows = INT32_MAX;
  dbCursor<DamageRow> rows;
  rows.selectByCondition("order by note");
  std::string notes;
  for (DamageRow* row = rows.get(); row != nullptr; row = rows.next()) notes += row->note;
  EXPECT_EQ(notes, "abc");
}

// The header's size word is only a number from the file too: damaged
// below the file's length, it shrinks no mapping when the file must grow.
TEST_F(DamagedWordsTest, ASizeWordBelowTheFilesLengthShrinksNoMappingOnGrowth) {
  dbDatabase& db = damageTestDatabase;
  DamageRow row;
  row.id = 1;
  row.name = row.note = "kept";
  oid_t oid = insert(row).getOid();
  ASSERT_GT(positionOf(db, oid), 16384u) << "the row lies past the shrunk size";
  dbHeader* header = reinterpret_cast<dbHeader*>(dbInternals(db).baseAddress());
  int32_t size = header->size;
  header->size = 8192;
  dbInternals(db).extendFile(16384);
  header->size = size;  // the file stays sound for the checks at the end
  dbCursor<DamageRow> rows;
  ASSERT_NE(rows.at(dbReference<DamageRow>(oid)), nullptr);
  EXPECT_STREQ(rows->note, "kept");
}

// An entry of the committed object index damaged in the file (the working
// index, taken as it stands from a cleanly closed file, may differ from
// it): the commit frees no space by it.
TEST_F(DamagedWordsTest, ACommitFreesNothingByADamagedCommittedEntry) {
  dbDatabase& db = damageTestDatabase;
  DamageRow row;
  row.id = 1;
  row.name = row.note = "kept";
  oid_t oid = insert(row).getOid();
  db.commit();
  ASSERT_TRUE(db.lock());
  dbHeader* header = reinterpret_cast<dbHeader*>(dbInternals(db).baseAddress());
  offs_t* committed = reinterpret_cast<offs_t*>(dbInternals(db).baseAddress() + header->root[header->curr].index);
  committed[oid] = 0x7FFFFFF0;  // a record far past the end of the file
  insert(row);  // changes the page of ids that holds `oid`
  db.commit();
  ASSERT_TRUE(db.lock());
  dbCursor<DamageRow> rows;
  ASSERT_NE(rows.at(dbReference<DamageRow>(oid)), nullptr);
  EXPECT_STREQ(rows->note, "kept");
}

// What the open reports.
std::string openErrors;
void keepOpenError(int error, char const* message, int) {
  if (error == dbOpenError && message != nullptr) openErrors += std::string(message) + "\n";
}

// A table's description (its metatable row) damaged in the file: the open
// that loads it is refused and says which record, instead of reading its
// field entries from elsewhere.
TEST(DamagedSchemaTest, ADamagedTableDescriptionRefusesTheOpenAndSaysWhichRecord) {
  std::string folder;
  ASSERT_NO_FATAL_FAILURE(halvenor_test::makeTestFolder("damaged", folder));
  std::string name = halvenor_test::uniqueDatabaseName("dmg");
  std::string path = folder + "/" + name + ".fdb";
  dbDatabase& db = damageTestDatabase;
  halvenor_test::ClosingGuard closing(db);
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  ASSERT_TRUE(db.lock());
  DamageRow row;
  row.id = 1;
  row.name = row.note = "one";
  insert(row);
  oid_t tableId = DamageRow::dbDescriptor.getTableId();
  off_t fieldsPair = off_t(positionOf(db, tableId) + offsetof(dbTable, fields) + 4);
  db.commit();
  db.close();

  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t offset = 0;
  ASSERT_EQ(pread(fd, &offset, 4, fieldsPair), 4);
  uint32_t damaged = offset ^ (1u << 20);
  ASSERT_EQ(pwrite(fd, &damaged, 4, fieldsPair), 4);
  openErrors.clear();
  dbDatabase::dbErrorHandler before = db.setErrorHandler(keepOpenError);
  EXPECT_FALSE(db.open(name.c_str(), path.c_str()));
  db.setErrorHandler(before);
  // The open's checks of the stored table descriptions find it first.
  EXPECT_NE(openErrors.find("table row " + std::to_string(tableId)), std::string::npos) << openErrors;

  // As it was, the file opens again.
  ASSERT_EQ(pwrite(fd, &offset, 4, fieldsPair), 4);
  ::close(fd);
  EXPECT_TRUE(db.open(name.c_str(), path.c_str()));
  db.close();
  halvenor_test::expectSoundDataFile(path);
  std::filesystem::remove_all(folder);
}

// A table large enough for the parallel scan, bound to a database with
// four scan threads.
dbDatabase parallelDamageDatabase(dbDatabase::dbAllAccess, 0, dbDefaultExtensionQuantum,
                                  dbDefaultInitIndexSize, 4);

class ScanRow {
 public:
  int4 id;
  char const* note;

  DB_FIELDS(ScanRow, DB_FIELD(id), DB_FIELD(note));
};
DB_REGISTER_IN(ScanRow, parallelDamageDatabase);

std::vector<int> reportedErrors;
void keepReportedError(int error, char const*, int) { reportedErrors.push_back(error); }

class ParallelScanDamageTest : public halvenor_test::LockedTableTest {
 protected:
  ParallelScanDamageTest() : LockedTableTest(parallelDamageDatabase) {}
};

// The scan's helper threads find the damaged row, whether they test it
// through the evaluator or directly; the select throws as the sequential
// scan would, and nothing is reported (the log is the catcher's).
TEST_F(ParallelScanDamageTest, AHelperThreadFindsTheDamagedRowAndTheSelectThrows) {
  dbDatabase& db = parallelDamageDatabase;
  std::vector<oid_t> ids;
  for (int i = 0; i < 3000; i++) {
    ScanRow row;
    row.id = i;
    row.note = "a note";
    ids.push_back(insert(row).getOid());
  }
  char const* const conditions[] = {"note || '' = 'x'", "note = 'x'"};
  dbCursor<ScanRow> rows;
  for (char const* condition : conditions) {
    ASSERT_EQ(rows.selectByCondition(condition), 0);
    ASSERT_EQ(rows.lastSelectPath(), dbAnyCursor::dbPathParallelScan);
  }

  oid_t victim = ids[2500];
  int noteOffset = ScanRow::dbDescriptor.findFieldByName("note")->storedOffset;
  flipBit(dbInternals(db).baseAddress() + positionOf(db, victim) + noteOffset + 4, 30);

  for (char const* condition : conditions) {
    SCOPED_TRACE(condition);
    reportedErrors.clear();
    dbDatabase::dbErrorHandler before = db.setErrorHandler(keepReportedError);
    try {
      rows.selectByCondition(condition);
      ADD_FAILURE() << "no failure";
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbDamagedRecord) << e.what();
      std::string named = "ScanRow record " + std::to_string(victim) + ", field note is damaged: ";
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
    db.setErrorHandler(before);
    EXPECT_TRUE(reportedErrors.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedRecordTest, ::testing::ValuesIn(damageCases),
                         [](::testing::TestParamInfo<DamageCase> const& info) {
                           std::string name;
                           for (char const* p = info.param.what; *p != '\0'; p++) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
