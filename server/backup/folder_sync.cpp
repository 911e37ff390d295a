// Making a rename durable; see folder_sync.h.
#include "server/backup/folder_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace backup {

int syncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace backup
