// Cold start on a data file of about 1 GiB, against the disk's floor, in
// one run:
//   - the floor: an fsync of a fresh copy of the data file, and a cold
//     sequential read of it in 1 MiB reads (as dd does); beside it, for
//     reference, the same read past the cache (O_DIRECT);
//   - the real HalvenorServer --headless from its start to the first
//     successful login, on a fresh copy of the data file (what a copy or a
//     restore leaves: the file's pages written in the cache, not yet on
//     disk), and on a file that is not in the cache at all (a restart
//     after a reboot);
//   - after that cold start, the first full scan: a patient list whose
//     condition reads every record's remark and matches none; then the
//     same list again, warm;
//   - single-row commits by the engine on a fresh copy: the time of each
//     and the bytes each makes dirty (a commit that dirtied large page-cache
//     folios would show 64 KiB or more per changed 4 KiB page).
// Medians of the rounds, with each round's figures beside them. Nothing is
// asserted about speed; the exit code is 0 when every step worked.
//
//   cold_start_bench [--rounds N] [--server PATH]
// --server runs another build of the server program (to set two builds
// side by side); the default is the one built with this benchmark.
//
// The data file is built once per run through the engine (the server's
// first start, then patients with remarks of 4,000 bytes) in a folder under
// $HALVENOR_BENCH_DIR, else $TMPDIR, else /tmp, which needs about 3 GiB
// free; put it on the disk the data files live on. "Cold" means the data
// file's pages were written out and dropped from the cache
// (POSIX_FADV_DONTNEED); run as root, the whole page cache is dropped as
// well (/proc/sys/vm/drop_caches), so the program and its libraries start
// cold too. Otherwise that part is skipped, and the benchmark says so.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/clinic_child.h"
#include "bench/headless_server.h"
#include "database/vexla_database.h"
#include "engine286/typed_cursor.h"
#include "service/schema.h"
#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace {

using namespace halvenor_test;
using Clock = std::chrono::steady_clock;

const char* const databaseName = "ColdStart";
const char* const dataFileName = "ColdStart.quor";

// The data file: 1 GiB (the file doubles as it grows), about 0.9 GB of it
// patients.
constexpr size_t remarkBytes = 4000;
const int patientCount = bench::sized(220000, 500);
// Single-row commits measured on a fresh copy.
const int commitCount = bench::sized(1000, 10);

// The condition of the full scan: every remark is read, none matches.
const char* const fullScanCondition = "remark like '%NO SUCH NOTE%'";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string benchFolderPrefix() { return bench::scratchPrefix("coldstart"); }

[[noreturn]] void fail(const char* what) { bench::failWith("cold_start_bench", what); }

// ---------------------------------------------------------------------------
// The page cache

bool canDropWholeCache() { return geteuid() == 0; }

// Writes the file at `path` out and drops its pages from the cache; as
// root, drops the whole page cache as well. Returns the pages of the file
// still cached (0 when the kernel cannot tell).
uint64_t dropFromCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open a file to drop it from the cache");
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (canDropWholeCache()) {
    sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
  }
  // cachestat(2): the C library has no wrapper yet.
  struct {
    uint64_t offset, length;
  } range{0, 0};
  uint64_t stat[5] = {};
  uint64_t cached = syscall(451, unsigned(fd), &range, stat, 0u) == 0 ? stat[0] : 0;
  close(fd);
  return cached;
}

// Copies `from` to `to` through the cache, as cp does: the copy's pages
// are left written in the cache, not yet on disk.
void copyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) fail("cannot copy the data file");
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0) fail("cannot read the data file");
    if (got == 0) break;
    if (write(out, buffer.data(), size_t(got)) != got) fail("cannot write the copy");
  }
  close(in);
  close(out);
}

// Reads the whole file in 1 MiB reads; `direct` past the cache.
double sequentialRead(const std::string& path, bool direct) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
  if (fd < 0) return -1;
  constexpr size_t piece = 1 << 20;
  void* buffer = aligned_alloc(4096, piece);
  auto start = Clock::now();
  ssize_t got;
  while ((got = read(fd, buffer, piece)) > 0) {
  }
  double seconds = secondsSince(start);
  free(buffer);
  close(fd);
  return got == 0 ? seconds : -1;
}

// Bytes this process has made dirty for writing so far (/proc/self/io).
uint64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The server

// The server of `folder`, started now.
struct Server : bench::HeadlessServer {
  Server(const std::string& program, const std::string& folder)
      : HeadlessServer("cold_start_bench", program, folder, databaseName) {}
};
using Session = bench::AdminSession;

// ---------------------------------------------------------------------------
// The data file

// A remark of remarkBytes for patient `n`: clinical filler, different for
// each patient, never holding the full scan's text.
std::string remarkOf(int n) {
  static const char* const words[] = {"fever", "cough", "headache", "rash", "follow-up", "review",
                                      "penicillin", "allergy", "blood pressure", "diabetic",
                                      "dressing", "x-ray", "referred", "stable", "improving"};
  std::string text = "Patient " + std::to_string(n) + ":";
  for (unsigned i = unsigned(n) * 2654435761u; text.size() < remarkBytes; i = i * 1103515245u + 12345u) {
    text += ' ';
    text += words[(i >> 16) % (sizeof words / sizeof words[0])];
  }
  text.resize(remarkBytes);
  return text;
}

// Adds the patients to the data file in `folder`, in a child process (the
// engine's database object is the process's one).
bool addPatients(const std::string& folder) {
  std::vector<double> none;
  return bench::inClinicChild(folder, 0, none, [](std::vector<double>&) {
    if (!database.open(databaseName)) return false;
    database.lock();
    // No daily backup of this file should ever start under the measures.
    bench::turnDailyBackupOff();
    std::string name, remark;
    for (int i = 0; i < patientCount; i++) {
      name = "PATIENT " + std::to_string(i);
      remark = remarkOf(i);
      Patient p;
      p.id = 1001 + i;
      p.engName = name.c_str();
      p.remark = remark.c_str();
      insert(p);
      if (i % 16384 == 16383) {
        database.commit();
        database.lock();
      }
    }
    database.commit();
    database.close();
    return true;
  });
}

// Builds the data file in `folder`: the server's own first start (its
// settings, administrator and versions), then the patients.
void buildDataFile(const std::string& program, const std::string& folder) {
  {
    Server server(program, folder);
    Session session(server);
    if (!session.login()) fail("cannot log in to the first start");
  }
  if (!addPatients(folder)) fail("cannot add the patients");
}

// Opens a fresh copy in `folder` with the engine and commits one new
// patient per transaction, in a child process. Writes the seconds of the
// open, the median microseconds of a commit and the bytes made dirty per
// commit to `results`.
bool measureCommits(const std::string& folder, double results[3]) {
  std::vector<double> figures;
  bool worked = bench::inClinicChild(folder, 3, figures, [](std::vector<double>& out) {
    auto start = Clock::now();
    if (!database.open(databaseName)) return false;
    out[0] = secondsSince(start);
    std::vector<double> micros;
    uint64_t before = bytesWritten();
    for (int i = 0; i < commitCount; i++) {
      auto commitStart = Clock::now();
      database.lock();
      Patient p;
      p.id = 1001 + patientCount + i;
      p.engName = "COMMITTED ONE BY ONE";
      insert(p);
      database.commit();
      micros.push_back(secondsSince(commitStart) * 1e6);
    }
    out[2] = double(bytesWritten() - before) / commitCount;
    std::sort(micros.begin(), micros.end());
    out[1] = micros[micros.size() / 2];
    database.close();
    return true;
  });
  if (worked) std::copy(figures.begin(), figures.end(), results);
  return worked;
}

// ---------------------------------------------------------------------------
// The figures

struct Figure {
  const char* what;
  std::vector<double> values;
  double median() const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

void printFigure(const Figure& f, const char* unit, double scale) {
  printf("  %-52s %9.3f %s   (", f.what, f.median() * scale, unit);
  for (size_t i = 0; i < f.values.size(); i++) printf("%s%.3f", i ? ", " : "", f.values[i] * scale);
  printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = bench::sized(3, 1);
  std::string program = HALVENOR_SERVER_BIN;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, atoi(argv[++i]));
    } else if (strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      program = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--rounds N] [--server PATH]\n", argv[0]);
      return 2;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);

  TempDir work(benchFolderPrefix());
  if (work.path().empty()) fail("cannot make the scratch folder");
  std::string seedFolder = work.file("seed"), serverFolder = work.file("server"),
              commitFolder = work.file("commit");
  for (const std::string& folder : {seedFolder, serverFolder, commitFolder}) mkdir(folder.c_str(), 0755);
  std::string seed = seedFolder + "/" + dataFileName;
  std::string served = serverFolder + "/" + dataFileName;

  printf("Cold start of %s\nin %s\n", program.c_str(), work.path().c_str());
  if (canDropWholeCache()) {
    printf("Cold: the data file written out and dropped from the cache, and the whole page cache dropped (root).\n");
  } else {
    printf("Not root: the whole page cache is not dropped (skipped); cold means only the data file's pages\n"
           "were written out and dropped (POSIX_FADV_DONTNEED), the program and its libraries stay cached.\n");
  }
  auto buildStart = Clock::now();
  buildDataFile(program, seedFolder);
  struct stat st;
  if (stat(seed.c_str(), &st) != 0) fail("no data file was built");
  printf("Data file: %d patients with %zu-byte remarks, %.0f MiB, built in %.1f s.\n\n", patientCount,
         remarkBytes, double(st.st_size) / (1 << 20), secondsSince(buildStart));

  Figure fsyncCopy{"floor: fsync of a fresh copy", {}};
  Figure coldRead{"floor: cold sequential read, 1 MiB reads", {}};
  Figure floorTotal{"floor: the two together", {}};
  Figure directRead{"(the same read past the cache, O_DIRECT)", {}};
  Figure loginAfterCopy{"start to first login, after a fresh copy", {}};
  Figure loginCold{"start to first login, cold", {}};
  Figure firstScan{"first full scan after that cold start", {}};
  Figure startToScan{"start to the end of that first scan", {}};
  Figure warmScan{"the same scan again (warm)", {}};
  uint64_t leftCached = 0;
  std::string floorCopy = work.file("floor-copy");

  for (int round = 1; round <= rounds; round++) {
    printf("round %d of %d\n", round, rounds);
    // The floor.
    copyFile(seed, floorCopy);
    {
      int fd = open(floorCopy.c_str(), O_RDONLY | O_CLOEXEC);
      auto start = Clock::now();
      if (fsync(fd) != 0) fail("cannot fsync the copy");
      fsyncCopy.values.push_back(secondsSince(start));
      close(fd);
    }
    leftCached = std::max(leftCached, dropFromCache(floorCopy));
    coldRead.values.push_back(sequentialRead(floorCopy, false));
    floorTotal.values.push_back(fsyncCopy.values.back() + coldRead.values.back());
    dropFromCache(floorCopy);
    directRead.values.push_back(sequentialRead(floorCopy, true));
    unlink(floorCopy.c_str());

    // The server on a fresh copy.
    unlink(served.c_str());
    copyFile(seed, served);
    {
      auto start = Clock::now();
      Server server(program, serverFolder);
      Session session(server);
      if (!session.login()) fail("cannot log in after a fresh copy");
      loginAfterCopy.values.push_back(secondsSince(start));
    }

    // The server on a file that is not in the cache.
    leftCached = std::max(leftCached, dropFromCache(served));
    {
      auto start = Clock::now();
      Server server(program, serverFolder);
      {
        Session session(server);
        if (!session.login()) fail("cannot log in after a cold start");
        loginCold.values.push_back(secondsSince(start));
        auto scanStart = Clock::now();
        if (session.listPatients(fullScanCondition) != 0) fail("the full scan failed");
        firstScan.values.push_back(secondsSince(scanStart));
        startToScan.values.push_back(secondsSince(start));
        scanStart = Clock::now();
        if (session.listPatients(fullScanCondition) != 0) fail("the warm scan failed");
        warmScan.values.push_back(secondsSince(scanStart));
      }
    }
  }

  // Commits on a fresh copy, opened by the engine itself.
  std::string commitCopy = commitFolder + "/" + dataFileName;
  copyFile(seed, commitCopy);
  double commits[3];
  if (!measureCommits(commitFolder, commits)) fail("cannot measure the commits");

  printf("\nMedians of %d rounds (each round in brackets):\n", rounds);
  for (const Figure* f : {&fsyncCopy, &coldRead, &floorTotal, &directRead, &loginAfterCopy, &loginCold,
                          &firstScan, &startToScan, &warmScan}) {
    printFigure(*f, "s", 1);
  }
  double floor = floorTotal.median();
  printf("\nAgainst the floor (fsync of a copy + cold sequential read, %.3f s):\n", floor);
  printf("  start to first login after a fresh copy            %6.2fx\n", loginAfterCopy.median() / floor);
  printf("  first full scan after a cold start                 %6.2fx\n", firstScan.median() / floor);
  printf("  cold start to the end of the first full scan       %6.2fx\n", startToScan.median() / floor);
  printf("\nThe engine on a fresh copy: open %.3f s; single-row commit %.0f us (median of %d),\n"
         "%.1f KiB made dirty per commit.\n",
         commits[0], commits[1], commitCount, commits[2] / 1024);
  if (leftCached != 0) {
    printf("\nNote: up to %llu pages of a dropped file stayed in the cache.\n", (unsigned long long)leftCached);
  }
  return 0;
}
