// A data file mapped whole into memory at a base address that never moves:
// see file_mapping.h.
#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace platform {

namespace {

// The system's page size, asked once (each commit's flushes round to it).
size_t pageSize() {
  static size_t const size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

// The most one read-ahead request for a file asks for. The kernel reads at
// most the device's read-ahead window or its largest request, whichever is
// larger, and drops the rest of a longer one; both are at least 128 KiB
// unless set lower by hand.
constexpr size_t loadPiece = size_t(128) << 10;

}  // namespace

MappedRegion::~MappedRegion() { close(); }

int MappedRegion::openFile(const char* path, bool readOnly, bool mayCreate) {
  if (fd_ >= 0) return EBUSY;
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (mayCreate && !readOnly) flags |= O_CREAT;
  int fd;
  do {
    fd = env().open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // The database reaches its pages in no particular order.
  env().posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  fd_ = fd;
  readOnly_ = readOnly;
  return 0;
}

int MappedRegion::fileSize(uint64_t* size) const {
  struct stat st;
  if (env().fstat(fd_, &st) != 0) return errno;
  *size = uint64_t(st.st_size);
  return 0;
}

int MappedRegion::identity(FileIdentity* id) const {
  struct stat st;
  if (env().fstat(fd_, &st) != 0) return errno;
  id->device = uint64_t(st.st_dev);
  id->inode = uint64_t(st.st_ino);
  return 0;
}

int MappedRegion::reserve(uint64_t size) {
  if (readOnly_) return EBADF;
  uint64_t before;
  if (int rc = fileSize(&before)) return rc;
  int rc;
  do {
    rc = env().posix_fallocate(fd_, 0, off_t(size));
  } while (rc == EINTR);
  if (rc != 0) {
    // A failed reservation may have grown the file part of the way; give
    // that back so the file keeps the length its users know.
    uint64_t after;
    if (fileSize(&after) == 0 && after > before) truncate(before);
  }
  return rc;
}

int MappedRegion::truncate(uint64_t size) {
  if (readOnly_) return EBADF;
  if (env().ftruncate(fd_, off_t(size)) != 0) return errno;
  return 0;
}

int MappedRegion::map(size_t size, size_t limit, bool preload, bool recache) {
  if (fd_ < 0) return EBADF;
  if (size == 0) return EINVAL;
  if (base_ == nullptr) {
    // One inaccessible range as large as the file may ever be, and a page
    // more for the zeros that follow it (below): the file is mapped over
    // its start, now and after every growth.
    void* range = env().mmap(nullptr, limit + pageSize(), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return errno;
    base_ = range;
    reserved_ = limit + pageSize();
  }
  if (size > reserved_ - pageSize()) return EFBIG;
  int prot = readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE;
  // Growing maps only the new part: a failed MAP_FIXED may already have
  // unmapped what it was to replace, and the part in use must survive.
  size_t from = size > mapped_ && mapped_ % pageSize() == 0 ? mapped_ : 0;
  char* start = static_cast<char*>(base_) + from;
  if (env().mmap(start, size - from, prot, MAP_SHARED | MAP_FIXED, fd_, off_t(from)) == MAP_FAILED) {
    return errno;
  }
  // No read-ahead on faults: it puts the file into large page-cache folios,
  // and a store into a mapped folio makes the whole folio (64 KiB to 1 MiB)
  // dirty, so every commit's flush would write that much for each changed
  // 4 KiB page. Instead a part that holds data is read in at once, in order
  // and page-sized (load). Freshly reserved space is not: there is nothing
  // to read, and asking for it would only fill the cache with zeroed pages
  // up front, the unused end of the growth included, and push them out of
  // the processor's caches before the stores that first touch them. Both
  // are only hints: the mapping works the same without them.
  env().madvise(start, size - from, MADV_RANDOM);
  if (preload && recache && holdsUnwrittenPages()) {
    // Someone wrote the file through the cache a moment ago (a copy, a
    // restore): it sits there in the large folios the writes made. Written
    // out, those pages are clean, and the cache lets go of every clean page
    // nobody maps; load then reads them back page-sized.
    if (env().msync(start, size - from, MS_SYNC) != 0) return errno;
    env().posix_fadvise(fd_, off_t(from), off_t(size - from), POSIX_FADV_DONTNEED);
  }
  if (preload) load(from, size - from);
  if (size < mapped_) {
    // Give the part past the new end back to the inaccessible reservation.
    env().mmap(static_cast<char*>(base_) + size, mapped_ - size, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  }
  mapped_ = size;
  // A page of zeros right after the file's last page (the kernel fills the
  // rest of that page with zeros; a growth maps the file over this one):
  // text read up to its NUL from anywhere in the file ends there at the
  // latest, whatever a damaged file holds.
  size_t end = (size + pageSize() - 1) / pageSize() * pageSize();
  if (env().mmap(static_cast<char*>(base_) + end, pageSize(), PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    return errno;
  }
  return 0;
}

void MappedRegion::load(size_t offset, size_t length) {
  // Front to back, one read-ahead request per piece. The kernel reads each
  // whole, in page-sized folios and in requests as large as the disk
  // takes, while the populate below maps the pages in order and waits for
  // those still on their way. A fault alone would read one page
  // (MADV_RANDOM), at a small fraction of the disk's speed in order. Pages
  // already in the cache are left as they are.
  for (size_t at = offset; at < offset + length; at += loadPiece) {
    size_t piece = std::min(loadPiece, offset + length - at);
    // The same answer would come for the rest of the file.
    if (env().posix_fadvise(fd_, off_t(at), off_t(piece), POSIX_FADV_WILLNEED) != 0) break;
  }
  // Kernels before 5.14 refuse it; the pages then come in at first use.
  env().madvise(static_cast<char*>(base_) + offset, length, MADV_POPULATE_READ);
}

bool MappedRegion::holdsUnwrittenPages() const {
  CacheStat stat;
  // A kernel that cannot tell (before 6.5) leaves the cache as it is.
  if (env().cachestat(fd_, 0, 0, &stat) != 0) return false;
  return stat.dirty + stat.writeback != 0;
}

int MappedRegion::prefault(size_t offset, size_t length) {
  if (base_ == nullptr || readOnly_) return EBADF;
  if (offset >= mapped_ || length == 0) return 0;
  size_t from = offset / pageSize() * pageSize();
  size_t to = std::min(mapped_, offset + std::min(length, mapped_ - offset));
  if (env().madvise(static_cast<char*>(base_) + from, to - from, MADV_POPULATE_WRITE) != 0) return errno;
  return 0;
}

int MappedRegion::flush() { return flush(0, mapped_); }

int MappedRegion::flush(size_t offset, size_t length) {
  if (base_ == nullptr || offset >= mapped_ || length == 0) return 0;
  size_t from = offset / pageSize() * pageSize();
  size_t to = std::min(mapped_, offset + std::min(length, mapped_ - offset));
  if (env().msync(static_cast<char*>(base_) + from, to - from, MS_SYNC) != 0) return errno;
  return 0;
}

int MappedRegion::touch() {
  if (env().futimens(fd_, nullptr) != 0) return errno;
  return 0;
}

int MappedRegion::close() {
  int rc = 0;
  if (base_ != nullptr) {
    if (env().munmap(base_, reserved_) != 0) rc = errno;
    base_ = nullptr;
    reserved_ = mapped_ = 0;
  }
  if (fd_ >= 0) {
    if (env().close(fd_) != 0 && rc == 0) rc = errno;
    fd_ = -1;
  }
  return rc;
}

int identityOfPath(const char* path, FileIdentity* id) {
  struct stat st;
  if (env().stat(path, &st) != 0) return errno;
  id->device = uint64_t(st.st_dev);
  id->inode = uint64_t(st.st_ino);
  return 0;
}

void errorText(int code, char* buffer, size_t size) {
  if (size == 0) return;
  const char* text = ::strerrordesc_np(code);
  if (text != nullptr) {
    std::snprintf(buffer, size, "%s", text);
  } else {
    std::snprintf(buffer, size, "unknown error code %u", unsigned(code));
  }
}

}  // namespace platform
