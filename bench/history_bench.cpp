// What a clinic's history costs: the same 10,000 live patients after 0,
// 100,000, 1,000,000 and 10,000,000 cycles of one patient inserted and
// deleted (the live rows fixed, the rows ever inserted growing), and for
// each data file:
//   - its size;
//   - the engine's open of it (warm: the file in the page cache);
//   - single-row commits: a patient inserted and committed, the median of
//     200;
//   - the real HalvenorServer --headless from its start to the first
//     successful login (warm), then the first command (the patient list's
//     first page), and the server's resident memory after it, all of it
//     and the part beside the mapping (RssAnon);
//   - its backup archive: the data file archived as the server's backup
//     does (TBackupFile, fastest compression), its bytes.
// None of these should grow with the history: a commit costs what it
// changed, and start-up, memory and backups follow the live rows.
//
//   history_bench [--server PATH]
// The files go into a folder under $HALVENOR_BENCH_DIR, else $TMPDIR, else
// /tmp (the largest history needs up to about 1 GiB there), removed at the
// end. The cycles are committed 1,000 at a time. Nothing is asserted about
// speed; the exit code is 0 when every step worked.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/clinic_child.h"
#include "bench/headless_server.h"
#include "database/vexla_database.h"
#include "engine286/typed_cursor.h"
#include "server/backup/backup_file.h"
#include "service/schema.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const program = "history_bench";
const char* const databaseName = "History";
const char* const dataFileName = "History.quor";
const int livePatients = bench::sized(10000, 500);
const std::vector<long> histories = bench::sized<std::vector<long>>({0, 100000, 1000000, 10000000}, {0, 1000, 10000});
const int commitCount = bench::sized(200, 10);
const long cyclesPerCommit = 1000;

[[noreturn]] void fail(const std::string& what) { bench::failWith(program, what); }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Patient patientNumbered(int32_t id, const char* name) {
  Patient p;
  p.id = id;
  p.engName = name;
  return p;
}

// The data file in `folder`, which holds the server's first start: no
// daily backup under the measures, the live patients, then `cycles`
// patients inserted and deleted.
bool buildHistory(const std::string& folder, long cycles) {
  std::vector<double> none;
  return bench::inClinicChild(folder, 0, none, [&](std::vector<double>&) {
    if (!database.open(databaseName)) return false;
    database.lock();
    bench::turnDailyBackupOff();
    for (int i = 0; i < livePatients; i++) insert(patientNumbered(1001 + i, "LIVE PATIENT"));
    database.commit();
    for (long done = 0; done < cycles;) {
      database.lock();
      for (long k = 0; k < cyclesPerCommit && done < cycles; k++, done++) {
        dbReference<Patient> ref = insert(patientNumbered(1001 + livePatients, "PASSING PATIENT"));
        dbCursor<Patient> passing(dbCursorForUpdate);
        if (passing.at(ref) == nullptr) return false;
        passing.removeCurrent();
      }
      database.commit();
    }
    database.close();
    return true;
  });
}

// The engine's open (seconds) and the median single-row commit
// (microseconds) on the data file in `folder`.
bool measureEngine(const std::string& folder, double& openSeconds, double& commitMicros) {
  std::vector<double> figures;
  bool worked = bench::inClinicChild(folder, 2, figures, [&](std::vector<double>& out) {
    auto start = Clock::now();
    if (!database.open(databaseName)) return false;
    out[0] = secondsSince(start);
    std::vector<double> micros;
    for (int i = 0; i < commitCount; i++) {
      auto commitStart = Clock::now();
      database.lock();
      insert(patientNumbered(2000001 + i, "COMMITTED ONE BY ONE"));
      database.commit();
      micros.push_back(secondsSince(commitStart) * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    out[1] = micros[micros.size() / 2];
    database.close();
    return true;
  });
  if (worked) {
    openSeconds = figures[0];
    commitMicros = figures[1];
  }
  return worked;
}

// Counts what is written to it.
class CountingBuffer : public std::streambuf {
 public:
  uint64_t bytes = 0;

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) bytes++;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += uint64_t(n);
    return n;
  }
};

uint64_t backupBytes(const std::string& dataFile) {
  TBackupFile archive;
  CountingBuffer counter;
  std::ostream out(&counter);
  if (!archive.BackupToStream({dataFile}, out)) fail("cannot back up " + dataFile);
  return counter.bytes;
}

void copyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) fail("cannot copy " + from + ": " + error.message());
}

}  // namespace

int main(int argc, char** argv) {
  std::string serverProgram = HALVENOR_SERVER_BIN;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      serverProgram = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--server PATH]\n", argv[0]);
      return 2;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  halvenor_test::TempDir work(bench::scratchPrefix("history"));
  if (work.path().empty()) fail("cannot make the scratch folder");
  std::string seedFolder = work.file("seed"), folder = work.file("history");
  for (const std::string& f : {seedFolder, folder}) mkdir(f.c_str(), 0755);
  {
    bench::HeadlessServer firstStart(program, serverProgram, seedFolder, databaseName);
    bench::AdminSession session(firstStart);
    if (!session.login()) fail("cannot log in to the first start");
  }
  printf("%d live patients; each cycle inserts and deletes one patient.\n\n", livePatients);
  printf("| cycles | file MiB | engine open ms | commit p50 µs | start to login ms | first list ms | RSS MiB | "
         "RssAnon MiB | backup MB |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::string dataFile = folder + "/" + dataFileName;
  for (long cycles : histories) {
    std::filesystem::remove(dataFile);
    copyFile(seedFolder + "/" + dataFileName, dataFile);
    if (!buildHistory(folder, cycles)) fail("cannot build the history of " + std::to_string(cycles) + " cycles");
    struct stat st;
    if (stat(dataFile.c_str(), &st) != 0) fail("no data file");
    double fileMiB = double(st.st_size) / (1 << 20);
    double backupMB = double(backupBytes(dataFile)) / 1e6;
    // The server before the engine's commits, so that both see the same
    // history.
    double loginMs, listMs;
    long rssKb, anonKb;
    {
      auto start = Clock::now();
      bench::HeadlessServer server(program, serverProgram, folder, databaseName);
      bench::AdminSession session(server);
      if (!session.login()) fail("cannot log in");
      loginMs = secondsSince(start) * 1e3;
      auto listStart = Clock::now();
      if (session.listPatients(" order by id") < livePatients) fail("the patient list failed");
      listMs = secondsSince(listStart) * 1e3;
      rssKb = server.statusKb("VmRSS");
      anonKb = server.statusKb("RssAnon");
    }
    double openSeconds = 0, commitMicros = 0;
    if (!measureEngine(folder, openSeconds, commitMicros)) fail("cannot measure the commits");
    printf("| %ld | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |\n", cycles, fileMiB, openSeconds * 1e3,
           commitMicros, loginMs, listMs, double(rssKb) / 1024, double(anonKb) / 1024, backupMB);
  }
  return 0;
}
