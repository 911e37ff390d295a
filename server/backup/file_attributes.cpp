// Archive attribute and file dates on Linux; see file_attributes.h.
#include "server/backup/file_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "server/backup/dos_time.h"

namespace backup {

namespace {

constexpr const char* kArchivedAttribute = "user.halvenor.archived";

std::string modificationStamp(const struct stat& info) {
  return std::to_string(static_cast<long long>(info.st_mtim.tv_sec)) + "." +
         std::to_string(static_cast<long>(info.st_mtim.tv_nsec));
}

}  // namespace

bool hasArchiveAttribute(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  char stored[64];
  ssize_t n = ::getxattr(path.c_str(), kArchivedAttribute, stored, sizeof stored);
  if (n < 0) return true;  // never archived, or no extended attributes here
  return std::string(stored, static_cast<size_t>(n)) != modificationStamp(info);
}

void clearArchiveAttribute(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  std::string stamp = modificationStamp(info);
  // Failure (no extended attributes, read-only file) leaves the file
  // counted as changed, which only makes an incremental backup take it.
  (void)::setxattr(path.c_str(), kArchivedAttribute, stamp.data(), stamp.size(), 0);
}

std::optional<uint32_t> fileAge(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return dosDateTimeFromTime(info.st_mtim.tv_sec);
}

bool setFileDate(int fd, uint32_t dosDateTime) {
  std::optional<time_t> when = timeFromDosDateTime(dosDateTime);
  if (!when) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;  // last access: now
  times[1].tv_sec = *when;
  times[1].tv_nsec = 0;
  return ::futimens(fd, times) == 0;
}

}  // namespace backup
