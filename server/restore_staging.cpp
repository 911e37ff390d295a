// Temporary files of a restore, renamed into place at the end; see
// restore_staging.h.
#include "server/restore_staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <filesystem>

#include "server/file_attributes.h"

namespace backup {

namespace {

// Makes a rename in `folder` durable.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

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
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
