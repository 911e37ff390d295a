// A data file mapped whole into memory, the POSIX way.
//
// The engine keeps a database's file mapped at one base address for as long
// as it is open. To make growth cheap and safe, a MappedRegion reserves one
// address range as large as a file may ever be (inaccessible pages), and
// maps the file over the start of that range with MAP_SHARED | MAP_FIXED.
// Growing the file maps it again over the same range: the base never moves,
// so pointers into the mapping stay valid. Every process maps the file
// itself; the kernel's page cache makes them share the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Which file an open descriptor or a path refers to.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Contract: openFile(), then map() any number of times with growing sizes,
// then close(). Every operation returns 0 or the system's error code
// (errno); none throws. Not copyable.
class MappedRegion {
 public:
  MappedRegion() = default;
  ~MappedRegion();
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  // Opens `path` for reading (readOnly) or reading and writing; with
  // `mayCreate` a missing file is created (mode 0666 less the umask).
  int openFile(const char* path, bool readOnly, bool mayCreate);
  bool isOpen() const { return fd_ >= 0; }

  int fileSize(uint64_t* size) const;
  int identity(FileIdentity* id) const;
  // Makes the file at least `size` bytes long with the disk space really
  // reserved (posix_fallocate), so later writes through the mapping cannot
  // fail for lack of space. A full disk gives ENOSPC here, and the file
  // keeps its old length.
  int reserve(uint64_t size);
  // Cuts the file to `size` bytes (to give back a growth that could not be
  // mapped).
  int truncate(uint64_t size);

  // Maps the first `size` bytes of the file (which must be that long) at
  // the base of the reserved range of `limit` bytes, reserving the range on
  // the first call. Later calls keep the base. EFBIG when `size` exceeds
  // the range. A readable page of zeros always follows the mapped file, so
  // that a NUL-terminated read that starts inside the file ends inside the
  // range. With `preload` the newly mapped part holds data: it is read
  // in front to back, in requests as large as the disk takes, and mapped
  // before map returns (pages the cache already holds are not read again).
  // Without it (space just reserved, which reads as zeros) each page comes
  // in when it is first touched. Either way the pages read come in
  // page-sized folios, so a store into one makes only its own 4 KiB dirty.
  // The loading is a hint: when the system refuses it, the pages come in at
  // first use, one at a time.
  //
  // With `recache` as well (meant for the first map by the file's only
  // user), when the page cache holds pages of the file that were written
  // and are not yet on disk, the file's pages are first written out (msync
  // MS_SYNC, whose error is returned) and dropped from the cache before
  // they are read back: a store into a mapped large folio, as such writes
  // leave, makes all of it dirty, and every flush would write it whole.
  int map(size_t size, size_t limit, bool preload, bool recache = false);
  void* address() const { return base_; }
  size_t mappedSize() const { return mapped_; }

  // Makes the pages that hold bytes `offset` .. `offset` + `length` - 1
  // (cut to the mapped size) present and writable at once
  // (MADV_POPULATE_WRITE), as a store into each would, in one call instead
  // of one fault per page. The bytes do not change, but the pages count as
  // changed: the next flush writes them. A hint: 0 or the system's error
  // code, and the mapping works the same after a failure. Kernels before
  // 5.14 answer EINVAL.
  int prefault(size_t offset, size_t length);

  // Writes every changed page of the mapping to the disk and waits for it
  // (msync MS_SYNC).
  int flush();
  // The same for the pages that hold the bytes `offset` .. `offset` +
  // `length` - 1 of the mapping (cut to its end): changed pages outside
  // them are left for later. The disk's cache is flushed either way.
  int flush(size_t offset, size_t length);
  // Sets the file's last-write time to now.
  int touch();
  // Gives the range back and closes the file; the first error is returned,
  // but every step is taken.
  int close();

 private:
  // Reads bytes `offset` .. `offset` + `length` - 1 of the file into the
  // cache in order and maps them (see map).
  void load(size_t offset, size_t length);
  // Whether the cache holds written pages of the file not yet on disk.
  bool holdsUnwrittenPages() const;

  int fd_ = -1;
  bool readOnly_ = false;
  void* base_ = nullptr;    // start of the reserved range
  size_t reserved_ = 0;     // bytes of the reserved range
  size_t mapped_ = 0;       // bytes of it that map the file
};

// The identity of the file at `path` without opening it; ENOENT when none.
int identityOfPath(const char* path, FileIdentity* id);

// The system's text for an error code, or "unknown error code %u" when it
// has none, cut to `size` bytes (NUL included).
void errorText(int code, char* buffer, size_t size);

}  // namespace platform
