// The file attributes the backup archive works with, on Linux.
//
// The archives come from a system whose files carried an "archive"
// attribute: set whenever a file is written, cleared by a backup, and used by
// incremental backups to take only files changed since. Linux has none, so
// its nearest meaning is kept in a user extended attribute:
//   - "user.halvenor.archived" holds the file's modification time (seconds
//     and nanoseconds) as it was when the file was last archived;
//   - the archive attribute is set when that extended attribute is missing
//     or no longer matches the file's modification time (the file is new or
//     was written since), and cleared by storing the current time there;
//   - on a file system without user extended attributes every file counts as
//     changed and clearing does nothing, so an incremental backup takes all.
// A file's "age" is its last-write time as a DOS date-time (dos_time.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace backup {

// True when the file was never archived or was written since it last was.
bool hasArchiveAttribute(const std::string& path);
// Marks the file as archived in its present state; other attributes stay.
void clearArchiveAttribute(const std::string& path);

// The file's last-write time as a DOS date-time, or nothing when the file
// does not exist.
std::optional<uint32_t> fileAge(const std::string& path);

// Sets the last-write time of the open file `fd` to the DOS date-time
// `dosDateTime`; false when the value is no date or the time cannot be set.
bool setFileDate(int fd, uint32_t dosDateTime);

}  // namespace backup
