// End-to-end tests of the server program on a damaged data file: a file
// that lost its formatted mark is refused, not formatted anew (while a file
// whose first format was cut short still formats), and --restore repairs a
// file that cannot be opened, keeping the damaged one beside it, but never
// while another server has the database open, and never from an archive
// whose data file an open would not take; after a restore, new records
// take ids that none took before it.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine286/data_file_damage.h"
#include "engine286/file_format.h"
#include "server/backup/backup_file.h"
#include "server/e2e/test_client.h"
#include "tests/support/file_content.h"

namespace {

using halvenor_test::fileAppears;
using halvenor_test::fileContent;
using halvenor_test::writeFileContent;

using namespace e2e;

// The names in `folder` that are neither `except` nor backup archives.
std::vector<std::string> otherFiles(const std::string& folder, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != except && entry.path().extension() != ".qbf") names.push_back(name);
  }
  return names;
}

// Ways a data file's header gets damaged (a disk or a program writing
// where it should not): each leaves every record in place.
struct Damage {
  const char* what;
  std::function<void(std::string&)> apply;
};
const Damage damages[] = {
    {"initialized word zeroed", [](std::string& bytes) { bytes.replace(12, 4, 4, '\0'); }},
    {"first 16 bytes zeroed", [](std::string& bytes) { bytes.replace(0, 16, 16, '\0'); }},
    {"first 16 bytes overwritten", [](std::string& bytes) { bytes.replace(0, 16, 16, '\xee'); }},
    // A commit would write the working index over the committed one.
    {"committed shadow index laid over the index",
     [](std::string& bytes) {
       dbHeader header;
       std::memcpy(&header, bytes.data(), sizeof header);
       dbRoot& committed = header.root[header.curr];
       committed.shadowIndex = committed.index;
       bytes.replace(0, sizeof header, reinterpret_cast<const char*>(&header), sizeof header);
     }},
};

// 資料庫開啟錯誤.
const std::string openFailed = "\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe9\x96\x8b\xe5\x95\x9f\xe9\x8c\xaf\xe8\xaa\xa4.";
// 資料庫不能同時開啟.
const std::string alreadyOpen =
    "\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe4\xb8\x8d\xe8\x83\xbd\xe5\x90\x8c\xe6\x99\x82\xe9\x96\x8b\xe5\x95\x9f.";
// 修復完成. 請重新執行程式.
const std::string restoreDone = "\xe4\xbf\xae\xe5\xbe\xa9\xe5\xae\x8c\xe6\x88\x90.";
// 修復失敗.
const std::string restoreFailed = "\xe4\xbf\xae\xe5\xbe\xa9\xe5\xa4\xb1\xe6\x95\x97.";
// 修復被拒絕: 備份檔中的 
const std::string entryRefused =
    "\xe4\xbf\xae\xe5\xbe\xa9\xe8\xa2\xab\xe6\x8b\x92\xe7\xb5\x95: "
    "\xe5\x82\x99\xe4\xbb\xbd\xe6\xaa\x94\xe4\xb8\xad\xe7\x9a\x84 ";
// 是空的
const std::string isEmpty = "\xe6\x98\xaf\xe7\xa9\xba\xe7\x9a\x84";
// 不是完整無損的資料庫檔
const std::string isUnsound =
    "\xe4\xb8\x8d\xe6\x98\xaf\xe5\xae\x8c\xe6\x95\xb4\xe7\x84\xa1\xe6\x90\x8d\xe7\x9a\x84"
    "\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe6\xaa\x94";

class DamagedFileTest : public ServerFixture {
 protected:
  std::string dataFile() const { return dir.file(dbName + ".quor"); }

  // A database a server ran on, with `patients` patients; `backupDue`
  // makes the next start-up back it up (into slot 0).
  void storeClinic(int patients, bool backupDue) {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    insertClinicThatRanBefore(dbDateTime(time(nullptr) - (backupDue ? 86400 : 0)), false);
    addPatients(patients, 1);
  }

  void addPatients(int count, int firstId) {
    for (int i = 0; i < count; i++) {
      Patient patient;
      patient.id = firstId + i;
      patient.engName = "patient";
      insert(patient);
    }
  }

  int patientCount() {
    DirectDatabase db(dir.path(), dbName);
    dbCursor<Patient> patients;
    return patients.select();
  }

  // Starts the server and waits for the end of its start-up: the exit
  // code when it ended, else 0 once the administrator could log in.
  int startAndLogIn() {
    startServer();
    for (int i = 0; i < 500; i++) {
      int exitCode = server->waitExit(20);
      if (exitCode >= 0) return exitCode;
      Client client(port, 100);
      if (client.connected()) return client.login("ADMIN", "TAKOR").size() > 4 ? 0 : -2;
    }
    return -1;
  }

  void stopServer() {
    ASSERT_TRUE(server->signal(SIGTERM));
    ASSERT_EQ(server->waitExit(20000), 0) << server->output();
  }
};

TEST_F(DamagedFileTest, ADataFileWithADamagedHeaderIsRefusedAndLeftAsItIs) {
  ASSERT_NO_FATAL_FAILURE(storeClinic(50, false));
  std::string sound = fileContent(dataFile());
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string damaged = sound;
    damage.apply(damaged);
    writeFileContent(dataFile(), damaged);
    startServer();
    EXPECT_EQ(server->waitExit(20000), 1);
    const std::string& log = server->output();
    EXPECT_NE(log.find(openFailed), std::string::npos) << log;
    // Which file, and what is wrong with it.
    std::string file = std::filesystem::canonical(dataFile()).string();
    EXPECT_NE(log.find("(data file " + file + ") cannot be opened: Database file was corrupted: "),
              std::string::npos)
        << log;
    EXPECT_TRUE(fileContent(dataFile()) == damaged) << "the data file was changed";
    EXPECT_EQ(otherFiles(dir.path(), dbName + ".quor"), std::vector<std::string>{});
  }
  // Repaired by hand, the file has every patient.
  writeFileContent(dataFile(), sound);
  EXPECT_EQ(patientCount(), 50);
}

// A first start that ended while it formatted the new file: the file holds
// what that format wrote, all but its last mark, and nothing committed.
TEST_F(DamagedFileTest, AFileWhoseFirstFormatWasCutShortIsFormattedAtTheNextStart) {
  {
    dbDatabase blank;  // the server's file settings, no tables
    ASSERT_TRUE(blank.open((dbName + "_format").c_str(), dataFile().c_str()));
    blank.close();
  }
  removeSharedObjects(dbName + "_format");
  std::string halfFormatted = fileContent(dataFile());
  int32_t dirty = 1, initialized = 0;
  halfFormatted.replace(8, 4, reinterpret_cast<const char*>(&dirty), 4);
  halfFormatted.replace(12, 4, reinterpret_cast<const char*>(&initialized), 4);
  writeFileContent(dataFile(), halfFormatted);

  ASSERT_EQ(startAndLogIn(), 0) << server->output();
  stopServer();
  DirectDatabase db(dir.path(), dbName);
  dbCursor<Employee> staff;
  EXPECT_EQ(staff.select(), 1) << "the first start's administrator";
}

// A table definition that passes the open's checks but that the schema
// load cannot take (a string field stored as an int4 field) fails an
// internal check while the server opens the file: the start-up refuses the
// file as damaged, as for other damage, instead of ending on the exception.
TEST_F(DamagedFileTest, AnInternalCheckFailedWhileOpeningIsADamagedDataFile) {
  ASSERT_NO_FATAL_FAILURE(storeClinic(5, false));
  std::string content = fileContent(dataFile());
  std::vector<byte> bytes(content.begin(), content.end());
  halvenor_test::DataFileImage image(bytes);
  bool damaged = false;
  for (oid_t table : image.tables()) {
    for (int i = 0; i < image.tableRow(table).fields.size && !damaged; i++) {
      dbFieldRecord& field = image.field(table, i);
      if (field.type == tpString && image.tableRow(table).nRows > 0) {
        field.type = tpInt4;
        field.size = 4;
        damaged = true;
      }
    }
  }
  ASSERT_TRUE(damaged);
  writeFileContent(dataFile(), std::string(bytes.begin(), bytes.end()));

  startServer();
  EXPECT_EQ(server->waitExit(20000), 1);
  const std::string& log = server->output();
  EXPECT_NE(log.find(openFailed), std::string::npos) << log;
  std::string file = std::filesystem::canonical(dataFile()).string();
  EXPECT_NE(log.find("(data file " + file +
                     ") cannot be opened: Database file was corrupted: Internal check failed at "),
            std::string::npos)
      << log;
}

TEST_F(DamagedFileTest, RestoreRepairsADataFileThatCannotBeOpenedAndKeepsTheDamagedOne) {
  // The archive: the start-up's daily backup of 20 patients.
  ASSERT_NO_FATAL_FAILURE(storeClinic(20, true));
  ASSERT_EQ(startAndLogIn(), 0) << server->output();
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf")));
  stopServer();
  std::string archive = dbName + "0.qbf";
  {
    DirectDatabase db(dir.path(), dbName);
    addPatients(5, 1000);  // after the backup
  }
  std::string sound = fileContent(dataFile());

  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string damaged = sound;
    damage.apply(damaged);
    writeFileContent(dataFile(), damaged);
    std::vector<std::string> keptBefore = otherFiles(dir.path(), dbName + ".quor");

    ServerProcess restore(dir.path(), {"--restore", archive, "--database", dbName});
    ASSERT_EQ(restore.waitExit(20000), 0) << restore.output();
    EXPECT_NE(restore.output().find(restoreDone), std::string::npos) << restore.output();

    // The damaged file is kept beside the restored one, under a new name.
    std::vector<std::string> kept = otherFiles(dir.path(), dbName + ".quor");
    ASSERT_EQ(kept.size(), keptBefore.size() + 1);
    std::string keptName;
    for (const std::string& name : kept) {
      if (std::find(keptBefore.begin(), keptBefore.end(), name) == keptBefore.end()) keptName = name;
    }
    EXPECT_EQ(keptName.rfind(dbName + "-", 0), 0u) << keptName;
    EXPECT_EQ(std::filesystem::path(keptName).extension(), ".quor") << keptName;
    EXPECT_TRUE(fileContent(dir.file(keptName)) == damaged) << "the damaged file is kept as it was";
    EXPECT_NE(restore.output().find(keptName), std::string::npos) << restore.output();

    // The next start opens the archive's data.
    ASSERT_EQ(startAndLogIn(), 0) << server->output();
    stopServer();
    EXPECT_EQ(patientCount(), 20);
  }
}

// Patients stored after the backup are gone after the restore, and the
// patients stored next take ids that none of them had: a workstation
// still showing one of the lost ones cannot reach a new one by its id.
TEST_F(DamagedFileTest, AfterARestoreNewPatientsTakeIdsNoneTookBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(storeClinic(3, true));
  ASSERT_EQ(startAndLogIn(), 0) << server->output();
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf")));
  stopServer();
  auto threePatients = [this] {
    DirectDatabase db(dir.path(), dbName);
    std::vector<oid_t> oids;
    for (int i = 0; i < 3; i++) {
      Patient patient;
      patient.engName = "NEW";
      oids.push_back(insert(patient).getOid());
    }
    return oids;
  };
  std::vector<oid_t> lost = threePatients();

  ServerProcess restore(dir.path(), {"--restore", dbName + "0.qbf", "--database", dbName});
  ASSERT_EQ(restore.waitExit(20000), 0) << restore.output();
  ASSERT_EQ(patientCount(), 3);
  for (oid_t oid : threePatients()) {
    EXPECT_GT(oid, lost.back()) << "the lost patients had " << lost[0] << " to " << lost.back();
  }
  ASSERT_EQ(startAndLogIn(), 0) << server->output();
  stopServer();
  EXPECT_EQ(patientCount(), 6);
}

TEST_F(DamagedFileTest, RestoreIsRefusedWhileAServerHasTheDatabaseOpen) {
  ASSERT_NO_FATAL_FAILURE(storeClinic(3, true));
  ASSERT_EQ(startAndLogIn(), 0) << server->output();
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf")));
  struct stat before {};
  ASSERT_EQ(stat(dataFile().c_str(), &before), 0);

  ServerProcess restore(dir.path(), {"--restore", dbName + "0.qbf", "--database", dbName});
  EXPECT_EQ(restore.waitExit(20000), 1);
  EXPECT_NE(restore.output().find(alreadyOpen), std::string::npos) << restore.output();

  // The running server's file is the same file, nothing was put beside it,
  // and the server goes on serving.
  struct stat after {};
  ASSERT_EQ(stat(dataFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(otherFiles(dir.path(), dbName + ".quor"), std::vector<std::string>{});
  EXPECT_GT(Client(port).login("ADMIN", "TAKOR").size(), 4u);
}

// An archive whose data file entry is empty, garbage or cut short is
// refused before anything is replaced: the program says which entry and
// why, the old data file stays as it was (no copy is kept), and the next
// start opens the clinic's data with its old password.
TEST_F(DamagedFileTest, RestoreRefusesAnArchiveWhoseDataFileWouldNotOpen) {
  ASSERT_NO_FATAL_FAILURE(storeClinic(4, true));
  ASSERT_EQ(startAndLogIn(), 0) << server->output();
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf")));
  stopServer();
  std::string current = fileContent(dataFile());
  std::string sound;  // the data file as the good archive holds it
  {
    TempDir unpacked;
    TBackupFile reader;
    ASSERT_TRUE(reader.Restore(dir.file(dbName + "0.qbf"), unpacked.path()));
    sound = fileContent(unpacked.file(dbName + ".quor"));
  }
  ASSERT_GT(sound.size(), 8192u);

  struct Case {
    const char* what;
    std::string entry;
    const std::string& cause;
  } cases[] = {
      {"empty", "", isEmpty},
      {"garbage", std::string(64 * 1024, '\x37'), isUnsound},
      {"cut short", sound.substr(0, sound.size() / 2), isUnsound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir source;
    writeFileContent(source.file(dbName + ".quor"), c.entry);
    std::string archive = dir.file("bad.qbf");
    TBackupFile writer;
    ASSERT_TRUE(writer.Backup({source.file(dbName + ".quor")}, archive));

    ServerProcess restore(dir.path(), {"--restore", archive, "--database", dbName});
    EXPECT_EQ(restore.waitExit(20000), 1);
    const std::string& output = restore.output();
    EXPECT_NE(output.find(entryRefused + dbName + ".quor " + c.cause), std::string::npos) << output;
    EXPECT_NE(output.find(restoreFailed), std::string::npos) << output;
    EXPECT_EQ(output.find(restoreDone), std::string::npos) << output;
    EXPECT_TRUE(fileContent(dataFile()) == current) << "the data file changed";
    EXPECT_EQ(otherFiles(dir.path(), dbName + ".quor"), std::vector<std::string>{});
  }
  ASSERT_EQ(startAndLogIn(), 0) << server->output();
  stopServer();
  EXPECT_EQ(patientCount(), 4);
}

}  // namespace
