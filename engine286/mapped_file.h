// dbMappedFile: the data file of one database, mapped whole into memory.
//
// The database object owns exactly one; its base address is the base of
// every offset in the file. The mapping carries a name made of the database
// name and a version ("<db>.<version>"): a process that grows the file raises
// the version in the shared monitor, and the others, seeing it change, map
// the file again at its new size. On this platform the base address never
// moves when the file grows (see platform/file_mapping.h).
#pragma once

#include <cstddef>

#include "engine286/file_format.h"
#include "engine286/monitor.h"
#include "platform/file_mapping.h"

// Contract: every operation that can fail returns 0 for success or the
// operating system's error code; none throws. Not copyable.
class dbMappedFile {
 public:
  dbMappedFile() = default;
  ~dbMappedFile();
  dbMappedFile(const dbMappedFile&) = delete;
  dbMappedFile& operator=(const dbMappedFile&) = delete;

  // Opens `fileName` (read-only: an existing file only; otherwise created
  // when missing), touches it and maps it whole under `sharedName`, its
  // pages read in front to back and mapped before open returns (in
  // requests as large as the disk takes, into page-sized folios:
  // platform::MappedRegion::map). A writable open of an empty file maps
  // `initSize` bytes, which read as zeros. A file larger than
  // dbMaxFileSize gives EFBIG, an empty file opened read-only EINVAL.
  //
  // `onlyUser` says that no other process has the database open. When the
  // cache holds pages of the file that someone wrote and that are not yet
  // on disk (a file copied or restored just before), a writable open by the
  // only user writes them out, drops the file's cached pages and reads them
  // back page-sized (platform::MappedRegion::map): in the large folios such
  // writes leave, a commit would write every changed folio whole. An error
  // writing them out fails the open.
  int open(char const* fileName, char const* sharedName, bool readonly, size_t initSize,
           bool onlyUser = false);

  // Maps the same file at `size` bytes under `sharedName`. With
  // `initialize` (the process that grows the file) the file is first
  // extended, its new space reserved on disk and reading as zeros; without
  // it (a process following another's growth, whose new part is then read
  // in as at open) the file must already be that long. The base address
  // stays where it is.
  int setSize(size_t size, char const* sharedName, bool initialize = true);

  // Makes the pages of bytes `pos` .. `pos` + `size` - 1 present and
  // writable now, in one call instead of a fault at the first store into
  // each (platform::MappedRegion::prefault); the next flush writes them.
  // Only a hint: a failure is ignored, and a kernel that does not know the
  // call is not asked again.
  void prefault(size_t pos, size_t size);

  // Writes the whole mapping to disk and waits for it.
  int flush();
  // Writes the pages that hold bytes `pos` .. `pos` + `size` - 1 to disk
  // and waits for them; changed pages elsewhere wait for a later flush.
  int flushPages(size_t pos, size_t size);
  // A range flush: does nothing; the whole-mapping flush makes data durable.
  int flush(offs_t pos, size_t size);

  // Frees the name, unmaps and closes the file.
  int close();
  // Sets the file's last-write time to now.
  int touch();

  // Device and inode of the open file.
  int identity(dbFileIdentity* id) const;
  // Device and inode of the file named `fileName`, without opening it.
  static int identityOf(char const* fileName, dbFileIdentity* id);

  // The system's text for `code` ("unknown error code %u" when none), cut
  // to `bufSize` bytes.
  static void errorText(int code, char* buf, size_t bufSize);

  byte* getAddress() const { return static_cast<byte*>(region.address()); }
  size_t getSize() const { return region.mappedSize(); }
  char const* getName() const { return sharedName; }
  bool isOpen() const { return region.isOpen(); }

 private:
  platform::MappedRegion region;
  char* sharedName = nullptr;  // owned copy of the mapping name
  bool readonly = false;
  bool prefaultUnsupported = false;  // the kernel refused prefault as unknown

  void setName(char const* name);
};
