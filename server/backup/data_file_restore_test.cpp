// Tests of restoring a data file without opening the database: the file it
// replaces is kept under its date and never over an earlier kept one, a
// failed restore keeps no copy, an entry that an open would not take
// replaces nothing, and no restore runs while the database is open.
#include "server/backup/data_file_restore.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engine286/engine.h"
#include "server/backup/backup_file.h"
#include "service/server_log.h"
#include "tests/support/file_content.h"
#include "tests/support/local_time.h"
#include "tests/support/wire_client.h"

namespace {

using halvenor_test::fileContent;
using halvenor_test::writeFileContent;

using halvenor_test::TempDir;

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class DataFileRestoreTest : public ::testing::Test {
 protected:
  void TearDown() override { halvenor_test::removeSharedObjects(dbName); }

  std::string dataFile() const { return root.file(dataFileName()); }
  std::string dataFileName() const { return dbName + ".quor"; }

  // The bytes of a sound data file of its own (the engine's, closed
  // cleanly), made once per test.
  const std::string& soundDataFile() {
    if (sound.empty()) {
      std::string name = dbName + "Made";
      std::string file = source.file(name + ".quor");
      {
        dbDatabase made;
        EXPECT_TRUE(made.open(name.c_str(), file.c_str()));
        made.close();
      }
      halvenor_test::removeSharedObjects(name);
      sound = fileContent(file);
      std::filesystem::remove(file);
    }
    return sound;
  }

  // An archive of a data file holding `content`.
  std::string archiveOf(const std::string& content) {
    writeFileContent(source.file(dataFileName()), content);
    std::string archive = source.file("archive.qbf");
    TBackupFile writer;
    EXPECT_TRUE(writer.Backup({source.file(dataFileName())}, archive));
    return archive;
  }

  // Restores `archive`; what the restore logged is in `logged`.
  DataFileRestoreResult restore(const std::string& archive, time_t now) {
    logged.clear();
    setServerLogSink([this](const std::string& line) { logged += line + "\n"; });
    DataFileRestoreResult result = restoreDataFile(dbName, root.path(), archive, now);
    setServerLogSink(nullptr);
    return result;
  }

  TempDir root, source;
  std::string sound;
  std::string logged;
  const std::string dbName =
      "Rs" + std::to_string(getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(DataFileRestoreTest, TheReplacedFileIsKeptUnderItsDateNeverOverAnEarlierOne) {
  std::string archive = archiveOf(soundDataFile());
  time_t now = halvenor_test::localTime(2026, 3, 14, 9, 26, 53);

  // No data file yet: nothing to keep.
  DataFileRestoreResult first = restore(archive, now);
  EXPECT_EQ(first.outcome, DataFileRestore::restored) << logged;
  EXPECT_EQ(first.keptFile, "");
  EXPECT_TRUE(fileContent(dataFile()) == soundDataFile());

  std::string kept = dbName + "-20260314-092653.quor";
  std::string keptAgain = dbName + "-20260314-092653-2.quor";
  writeFileContent(dataFile(), "damaged once");
  DataFileRestoreResult second = restore(archive, now);
  EXPECT_EQ(second.outcome, DataFileRestore::restored);
  EXPECT_EQ(second.keptFile, root.file(kept));
  writeFileContent(dataFile(), "damaged twice");
  DataFileRestoreResult third = restore(archive, now);
  EXPECT_EQ(third.outcome, DataFileRestore::restored);
  EXPECT_EQ(third.keptFile, root.file(keptAgain));

  EXPECT_TRUE(fileContent(dataFile()) == soundDataFile());
  EXPECT_EQ(fileContent(root.file(kept)), "damaged once");
  EXPECT_EQ(fileContent(root.file(keptAgain)), "damaged twice");
  EXPECT_EQ(filesIn(root.path()), (std::set<std::string>{dataFileName(), kept, keptAgain}));
}

TEST_F(DataFileRestoreTest, AFailedRestoreKeepsNoCopyAndLeavesTheDataFile) {
  std::string archive = archiveOf(soundDataFile());
  std::string bytes = fileContent(archive);
  writeFileContent(archive, bytes.substr(0, bytes.size() - 6));  // no end marker
  writeFileContent(dataFile(), "current");

  EXPECT_EQ(restore(archive, time(nullptr)).outcome, DataFileRestore::failed);
  EXPECT_EQ(restore(source.file("absent.qbf"), time(nullptr)).outcome, DataFileRestore::failed);
  EXPECT_EQ(fileContent(dataFile()), "current");
  EXPECT_EQ(filesIn(root.path()), std::set<std::string>{dataFileName()});
}

TEST_F(DataFileRestoreTest, AnEntryThatAnOpenWouldNotTakeReplacesNothing) {
  std::string dirty = soundDataFile();
  dirty[8] = 1;  // the dirty word: what an archive of a running server holds
  struct Case {
    const char* what;
    std::string entry;
  } cases[] = {
      {"empty", ""},
      {"shorter than a header", "archived"},
      {"garbage", std::string(256 * 1024, '\x5a')},
      {"never formatted", std::string(soundDataFile().size(), '\0')},
      {"cut to its first half", soundDataFile().substr(0, soundDataFile().size() / 2)},
      {"dirty, cut to its first half", dirty.substr(0, dirty.size() / 2)},
      {"clean, a page short", soundDataFile().substr(0, soundDataFile().size() - 4096)},
  };
  writeFileContent(dataFile(), "current");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = archiveOf(c.entry);
    EXPECT_EQ(restore(archive, time(nullptr)).outcome, DataFileRestore::failed);
    EXPECT_EQ(fileContent(dataFile()), "current");
    EXPECT_EQ(filesIn(root.path()), std::set<std::string>{dataFileName()}) << "no copy kept";
  }
  // Whole, the dirty file is taken: the next open recovers it.
  EXPECT_EQ(restore(archiveOf(dirty), time(nullptr)).outcome, DataFileRestore::restored);
  EXPECT_TRUE(fileContent(dataFile()) == dirty);
}

TEST_F(DataFileRestoreTest, NothingIsDoneWhileTheDatabaseIsOpen) {
  std::string archive = archiveOf(soundDataFile());
  {
    dbDatabase open;
    ASSERT_TRUE(open.open(dbName.c_str(), dataFile().c_str()));
    std::string before = fileContent(dataFile());
    EXPECT_EQ(restore(archive, time(nullptr)).outcome, DataFileRestore::inUse);
    EXPECT_EQ(fileContent(dataFile()), before);
    EXPECT_EQ(filesIn(root.path()), std::set<std::string>{dataFileName()});
    open.close();
  }
  // Closed, it is restored.
  EXPECT_EQ(restore(archive, time(nullptr)).outcome, DataFileRestore::restored);
  EXPECT_TRUE(fileContent(dataFile()) == soundDataFile());
}

}  // namespace
