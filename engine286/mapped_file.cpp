// dbMappedFile: the data file mapped whole, under a versioned mapping name.
#include "engine286/mapped_file.h"

#include <cerrno>
#include <cstring>

dbMappedFile::~dbMappedFile() { close(); }

void dbMappedFile::setName(char const* name) {
  // `name` may be the name held now (getName()): copied before it goes.
  char* copy = nullptr;
  if (name != nullptr) {
    size_t len = std::strlen(name) + 1;
    copy = new char[len];
    std::memcpy(copy, name, len);
  }
  delete[] sharedName;
  sharedName = copy;
}

int dbMappedFile::open(char const* fileName, char const* name, bool readonly_, size_t initSize,
                       bool onlyUser) {
  readonly = readonly_;
  int rc = region.openFile(fileName, readonly, !readonly);
  if (rc != 0) return rc;
  // Nobody relies on the time stamp of a read-only open; a file we may not
  // change the times of is still readable.
  rc = region.touch();
  if (rc != 0 && !readonly) {
    region.close();
    return rc;
  }
  uint64_t fileSize;
  rc = region.fileSize(&fileSize);
  if (rc == 0 && fileSize > dbMaxFileSize) rc = EFBIG;
  size_t mapSize = size_t(fileSize);
  bool isNew = rc == 0 && !readonly && fileSize == 0;
  if (isNew) {
    // A new file: give it its initial size now, reading as zeros.
    mapSize = initSize;
    rc = region.reserve(initSize);
  }
  if (rc == 0) rc = region.map(mapSize, dbMaxFileSize, !isNew, onlyUser && !readonly);
  if (rc != 0) {
    region.close();
    return rc;
  }
  setName(name);
  return 0;
}

int dbMappedFile::setSize(size_t size, char const* name, bool initialize) {
  uint64_t fileSize;
  int rc = region.fileSize(&fileSize);
  if (rc != 0) return rc;
  if (initialize) {
    rc = region.reserve(size);
    if (rc != 0) return rc;
  } else if (fileSize < size) {
    // Another process grew the file; it must already be that long, or
    // touching the new pages would fault.
    return EINVAL;
  }
  // Space this process has just reserved reads as zeros: nothing to load.
  rc = region.map(size, dbMaxFileSize, !initialize);
  if (rc != 0) {
    // The file keeps the length its header and its other users know.
    if (initialize && fileSize < size) region.truncate(fileSize);
    return rc;
  }
  setName(name);
  return 0;
}

void dbMappedFile::prefault(size_t pos, size_t size) {
  if (prefaultUnsupported) return;
  if (region.prefault(pos, size) == EINVAL) prefaultUnsupported = true;
}

int dbMappedFile::flush() { return region.flush(); }

int dbMappedFile::flushPages(size_t pos, size_t size) { return region.flush(pos, size); }

int dbMappedFile::flush(offs_t, size_t) { return 0; }

int dbMappedFile::close() {
  setName(nullptr);
  return region.close();
}

int dbMappedFile::touch() { return region.touch(); }

int dbMappedFile::identity(dbFileIdentity* id) const {
  platform::FileIdentity fid;
  int rc = region.identity(&fid);
  if (rc == 0) *id = dbFileIdentity{fid.device, fid.inode};
  return rc;
}

int dbMappedFile::identityOf(char const* fileName, dbFileIdentity* id) {
  platform::FileIdentity fid;
  int rc = platform::identityOfPath(fileName, &fid);
  if (rc == 0) *id = dbFileIdentity{fid.device, fid.inode};
  return rc;
}

void dbMappedFile::errorText(int code, char* buf, size_t bufSize) {
  platform::errorText(code, buf, bufSize);
}
