// The floor under a durable commit: what the disk takes to make a few
// changed pages of a file durable, measured the ways a commit could ask it.
//
// A commit of this engine makes its pages durable, then switches the root
// in the header and makes that durable: two syncs, as LMDB's commit does
// (data pages, then the meta page). No commit can be faster than two of
// the cheapest sync below; the engine comparison's single-row commit is set
// against that.
//
// Every variant changes the same pages of a 32 MiB file (mapped, like the
// data file, or written with pwrite, like LMDB's) and waits until they are
// on the disk, with the same guarantee: on Linux, msync(MS_SYNC) of a
// shared file mapping and fdatasync both write the file's dirty pages
// (whoever dirtied them) and flush the disk's write cache. sync_file_range
// alone would do neither the flush nor the file's metadata, so it only
// appears in front of an fdatasync, to see whether starting the writes
// first gains anything.
//
//   PwriteFdatasync        pwrite the pages, fdatasync
//   MmapMsyncWhole         store into the mapping, msync the whole mapping
//   MmapMsyncPages         the same, msync only the changed pages' span
//   MmapFdatasync          store into the mapping, fdatasync
//   MmapSyncRangeFdatasync store, sync_file_range(WRITE) each page, fdatasync
// The argument is the number of changed pages, spread over the file as a
// commit's pages are.
//
// The file goes into $HALVENOR_BENCH_DIR, else $TMPDIR, else /tmp (put it
// on the disk the data files live on).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr size_t kFileSize = size_t(32) << 20;
constexpr size_t kPage = 4096;

// A scratch file of kFileSize bytes, written once so that its blocks are
// allocated (as a data file's are after use), mapped shared.
class ScratchFile {
 public:
  ScratchFile() {
    path = bench::scratchPrefix("sync-floor") + "XXXXXX";
    fd = mkstemp(path.data());
    if (fd < 0) abort();
    std::vector<char> chunk(1 << 20, 'x');
    for (size_t done = 0; done < kFileSize; done += chunk.size()) {
      if (pwrite(fd, chunk.data(), chunk.size(), off_t(done)) != ssize_t(chunk.size())) abort();
    }
    if (fdatasync(fd) != 0) abort();
    // Read back in page-sized folios, as the engine maps its data file
    // (platform/file_mapping.cpp): the writes above cached the file in
    // large folios, each of which a store would make dirty as a whole.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    void* m = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) abort();
    map = static_cast<char*>(m);
    madvise(map, kFileSize, MADV_RANDOM);
    posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    volatile char sum = 0;
    for (size_t at = 0; at < kFileSize; at += kPage) sum = char(sum + map[at]);
  }
  ~ScratchFile() {
    munmap(map, kFileSize);
    close(fd);
    unlink(path.c_str());
  }

  // The offsets of `pages` pages spread over the file, the first at 0 (the
  // header's page).
  static std::vector<size_t> spreadPages(int pages) {
    std::vector<size_t> at;
    for (int i = 0; i < pages; i++) at.push_back(size_t(i) * (kFileSize / size_t(pages)) / kPage * kPage);
    return at;
  }

  // Changes one word in each page, through the mapping.
  void store(std::vector<size_t> const& pages, int round) {
    for (size_t at : pages) std::memcpy(map + at + 64, &round, sizeof round);
  }

  std::string path;
  int fd = -1;
  char* map = nullptr;
};

void check(benchmark::State& state, int rc, char const* what) {
  if (rc != 0) state.SkipWithError(what);
}

void BM_PwriteFdatasync(benchmark::State& state) {
  ScratchFile file;
  std::vector<size_t> pages = ScratchFile::spreadPages(int(state.range(0)));
  std::vector<char> page(kPage, 'y');
  int round = 0;
  for (auto _ : state) {
    std::memcpy(page.data() + 64, &++round, sizeof round);
    for (size_t at : pages) {
      if (pwrite(file.fd, page.data(), kPage, off_t(at)) != ssize_t(kPage)) state.SkipWithError("pwrite");
    }
    check(state, fdatasync(file.fd), "fdatasync");
  }
}

void BM_MmapMsyncWhole(benchmark::State& state) {
  ScratchFile file;
  std::vector<size_t> pages = ScratchFile::spreadPages(int(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    file.store(pages, ++round);
    check(state, msync(file.map, kFileSize, MS_SYNC), "msync");
  }
}

void BM_MmapMsyncPages(benchmark::State& state) {
  ScratchFile file;
  std::vector<size_t> pages = ScratchFile::spreadPages(int(state.range(0)));
  size_t span = pages.back() + kPage;
  int round = 0;
  for (auto _ : state) {
    file.store(pages, ++round);
    check(state, msync(file.map, span, MS_SYNC), "msync");
  }
}

void BM_MmapFdatasync(benchmark::State& state) {
  ScratchFile file;
  std::vector<size_t> pages = ScratchFile::spreadPages(int(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    file.store(pages, ++round);
    check(state, fdatasync(file.fd), "fdatasync");
  }
}

void BM_MmapSyncRangeFdatasync(benchmark::State& state) {
  ScratchFile file;
  std::vector<size_t> pages = ScratchFile::spreadPages(int(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    file.store(pages, ++round);
    for (size_t at : pages) {
      check(state, sync_file_range(file.fd, off_t(at), kPage, SYNC_FILE_RANGE_WRITE), "sync_file_range");
    }
    check(state, fdatasync(file.fd), "fdatasync");
  }
}

// One page (the header's switch) and a single-row commit's eight or so.
#define SYNC_VARIANT(name) \
  BENCHMARK(name)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(bench::sized(3, 1))->DisplayAggregatesOnly(true)

SYNC_VARIANT(BM_PwriteFdatasync);
SYNC_VARIANT(BM_MmapMsyncWhole);
SYNC_VARIANT(BM_MmapMsyncPages);
SYNC_VARIANT(BM_MmapFdatasync);
SYNC_VARIANT(BM_MmapSyncRangeFdatasync);

}  // namespace
