// Staging of the files a restore writes, and keeping the file it replaces.
//
// A restore must never leave a target half written: each file is written
// under a temporary name beside its target ("<target>.restoring.<pid>.<n>"),
// dated, synced and closed, and all of them are renamed over their targets
// only once the whole archive has been read and found sound. Whatever was
// not committed is removed when the staging ends, so a failed restore leaves
// the old files as they were.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace backup {

// Keeps the file `path` beside itself under a dated name before a restore
// replaces it: "<stem>-YYYYMMDD-HHMMSS<ending>" in the local time of `now`,
// with "-2", "-3", ... added while that name is taken, so an earlier kept
// file is never replaced. The kept name is a second link to the file where
// the filesystem has them (the file itself stays where it is, so its folder
// never lacks it), else a synced copy. Returns the kept name, or "" when
// the file could not be kept (nothing is left behind then).
std::string keepBeside(const std::string& path, time_t now);

class RestoreStaging {
 public:
  RestoreStaging() = default;
  ~RestoreStaging();  // removes every staged file that was not committed
  RestoreStaging(const RestoreStaging&) = delete;
  RestoreStaging& operator=(const RestoreStaging&) = delete;

  // Starts a file meant to become `target`, creating its temporary file in
  // target's folder. Requires that no file is under way. False when the
  // temporary file cannot be created.
  bool begin(const std::string& target);
  // True between begin() and finish().
  bool underWay() const { return fd_ >= 0; }
  // The open temporary file of the file under way, for reading and
  // writing (what was written can be checked before it is committed).
  int fd() const { return fd_; }
  // Appends to the file under way; false when the bytes could not be written.
  bool write(const uint8_t* bytes, size_t length);
  // Ends the file under way: it is to become `target` (which may differ from
  // the name given to begin()), gets the DOS date-time `dosDateTime` as its
  // last-write time (an impossible date leaves the time of writing), is
  // synced and closed. False when any of that fails; the file is then dropped.
  bool finish(const std::string& target, uint32_t dosDateTime);
  // Renames every finished file over its target, in the order they were
  // finished, and syncs their folders. False when one could not be put in
  // place (those before it are in place, those after it are dropped).
  bool commit();

 private:
  struct Staged {
    std::string temporary;
    std::string target;
  };

  void drop(const std::string& temporary);

  std::vector<Staged> finished_;
  std::string current_;  // temporary name of the file under way
  int fd_ = -1;
};

}  // namespace backup
