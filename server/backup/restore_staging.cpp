// Temporary files of a restore, renamed into place at the end, and the
// kept copy of what it replaces; see restore_staging.h.
#include "server/backup/restore_staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <filesystem>

#include "server/backup/file_attributes.h"
#include "server/backup/folder_sync.h"

namespace backup {

namespace {

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// "<stem>-YYYYMMDD-HHMMSS[-n]<ending>" beside `path`.
std::string keptName(const std::string& path, time_t now, int attempt) {
  std::filesystem::path file(path);
  struct tm local {};
  localtime_r(&now, &local);
  char date[32];
  strftime(date, sizeof date, "-%Y%m%d-%H%M%S", &local);
  std::string name = file.stem().string() + date;
  if (attempt > 1) name += "-" + std::to_string(attempt);
  name += file.extension().string();
  return (file.parent_path() / name).string();
}

// Copies `from` into the new file `to` and syncs it. 0 on success; EEXIST
// when `to` exists (nothing is touched then); another error code when the
// copy failed (the partial copy is removed).
int copyInto(const std::string& from, const std::string& to) {
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return errno;
  int error = 0;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) error = errno;
  char buffer[65536];
  while (error == 0) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; error == 0 && done < n;) {
      ssize_t written = ::write(out, buffer + done, size_t(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) error = written < 0 ? errno : EIO;
      if (written > 0) done += written;
    }
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (in >= 0) ::close(in);
  if (error != 0) ::unlink(to.c_str());
  // The caller takes EEXIST for a name already taken.
  return error == EEXIST ? EIO : error;
}

}  // namespace

std::string keepBeside(const std::string& path, time_t now) {
  for (int attempt = 1; attempt < 1000; attempt++) {
    std::string kept = keptName(path, now, attempt);
    int error = ::link(path.c_str(), kept.c_str()) == 0 ? 0 : errno;
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS) {
      // No second link on this filesystem (FAT, for one): a copy.
      error = copyInto(path, kept);
    }
    if (error == EEXIST) continue;
    if (error != 0) return "";
    syncFolder(folderOf(kept));
    return kept;
  }
  return "";
}

RestoreStaging::~RestoreStaging() {
  if (fd_ >= 0) {
    ::close(fd_);
    drop(current_);
  }
  for (const Staged& staged : finished_) drop(staged.temporary);
}

void RestoreStaging::drop(const std::string& temporary) {
  (void)::unlink(temporary.c_str());
}

bool RestoreStaging::begin(const std::string& target) {
  assert(fd_ < 0);
  static std::atomic<unsigned> counter{0};
  // A name left by an earlier, interrupted restore is skipped, not reused.
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = target + ".restoring." + std::to_string(::getpid()) + "." +
                       std::to_string(counter++);
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      current_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool RestoreStaging::write(const uint8_t* bytes, size_t length) {
  assert(fd_ >= 0);
  while (length > 0) {
    ssize_t n = ::write(fd_, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool RestoreStaging::finish(const std::string& target, uint32_t dosDateTime) {
  assert(fd_ >= 0);
  // Dated before the sync, so that the date is durable with the data.
  (void)setFileDate(fd_, dosDateTime);
  bool ok = ::fsync(fd_) == 0;
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  if (!ok) {
    drop(current_);
    return false;
  }
  finished_.push_back({current_, target});
  return true;
}

bool RestoreStaging::commit() {
  assert(fd_ < 0);
  bool ok = true;
  size_t placed = 0;
  for (; placed < finished_.size(); placed++) {
    const Staged& staged = finished_[placed];
    if (::rename(staged.temporary.c_str(), staged.target.c_str()) != 0) {
      ok = false;
      break;
    }
    syncFolder(folderOf(staged.target));
  }
  // What was renamed is no longer ours to remove; the rest is dropped by
  // the destructor.
  finished_.erase(finished_.begin(), finished_.begin() + static_cast<std::ptrdiff_t>(placed));
  return ok;
}

}  // namespace backup
