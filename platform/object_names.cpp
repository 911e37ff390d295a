// Names of the files of named objects: see object_names.h.
#include "platform/object_names.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "platform/file_mapping.h"

namespace platform {

namespace {

// Where shm_open keeps the files it names (glibc on Linux).
constexpr char kShmFolder[] = "/dev/shm";

// The start of the shm_open name of every object of this user.
std::string userPrefix() { return "/halvenor." + std::to_string(geteuid()) + "."; }

// `path` with links, "." and ".." resolved; a missing last part is kept as
// it is, after its resolved folder. Empty when its folder cannot be found.
std::string resolvedPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  if (realpath(folder.c_str(), buffer) == nullptr) return "";
  std::string resolved = buffer;
  if (resolved.back() != '/') resolved += '/';
  return resolved + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

thread_local std::string objectFileProblem;

// The user `uid` as "user <uid> (<login name>)", without the name when
// there is none.
std::string userText(uid_t uid) {
  std::string text = "user " + std::to_string(uid);
  char buffer[1024];
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    text += std::string(" (") + found->pw_name + ")";
  }
  return text;
}

std::string causeText(int code) {
  char text[256];
  errorText(code, text, sizeof text);
  return text;
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

}  // namespace

std::string objectFileName(const char* name, const char* role) {
  assert(name != nullptr && role != nullptr && std::strchr(role, '#') == nullptr);
  std::string file = userPrefix();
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
  std::string path = kShmFolder + fileName;
  int fd = env().shm_open(fileName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    objectFileProblem = path + " cannot be opened: " + causeText(errno);
    return -1;
  }
  struct stat st;
  int error = 0;
  if (env().fstat(fd, &st) != 0) {
    error = errno;
    objectFileProblem = path + " cannot be examined: " + causeText(error);
  } else if (st.st_uid != geteuid()) {
    error = EACCES;
    objectFileProblem = path + " belongs to " + userText(st.st_uid) + ", not to " + userText(geteuid()) +
                        ", who runs this program: refused; its owner or root must remove it";
  } else if ((st.st_mode & 077) != 0) {
    error = EACCES;
    objectFileProblem = path + " is open to other users (mode " + modeText(st.st_mode) +
                        "): refused; remove it";
  }
  if (error != 0) {
    env().close(fd);
    errno = error;
    return -1;
  }
  objectFileProblem.clear();
  return fd;
}

const std::string& lastObjectFileProblem() { return objectFileProblem; }

bool isObjectFilePath(const std::string& path) {
  std::string shm = resolvedPath(kShmFolder);
  std::string file = resolvedPath(path);
  if (shm.empty() || file.empty()) return false;
  std::string prefix = shm + userPrefix();
  return file.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace platform
