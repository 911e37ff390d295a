// Names of the files of named objects: see object_names.h.
#include "platform/object_names.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/env.h"

namespace platform {

std::string objectFileName(const char* name, const char* role) {
  assert(name != nullptr && role != nullptr && std::strchr(role, '#') == nullptr);
  std::string file = "/halvenor." + std::to_string(geteuid()) + ".";
  for (const char* p = name; *p != '\0'; ++p) {
    switch (*p) {
      case '/': file += "%2F"; break;
      case '%': file += "%25"; break;
      case '#': file += "%23"; break;
      default: file += *p;
    }
  }
  file += '#';
  file += role;
  return file;
}

int openObjectFile(const std::string& fileName) {
  int fd = env().shm_open(fileName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (env().fstat(fd, &st) != 0) {
    error = errno;
  } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    error = EACCES;
  }
  if (error != 0) {
    env().close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace platform
