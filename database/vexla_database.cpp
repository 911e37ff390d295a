// vexlaDatabase: the open rules, touching the data file, and the program's
// global database.
#include "database/vexla_database.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace {

// Filesystem magic numbers not in <linux/magic.h> on every system.
const long fsCifs = 0xFF534D42;
const long fsSmb2 = 0xFE534D42;
const long fsCeph = 0x00C36400;
const long fsFuse = 0x65735546;
const long fsUdf = 0x15013346;
const long fsNcp = 0x564C;
const long fsOcfs2 = 0x7461636F;
const long fsGfs2 = 0x01161970;
const long fsLustre = 0x0BD00BD0;
const long fs9p = 0x01021997;
}  // namespace

vexlaDatabase database(dbDatabase::dbAllAccess, 1024 * 1024, 4 * 1024 * 1024, 65536, 1);

vexlaDatabase::vexlaDatabase(dbAccessType type, size_t dbInitSize, size_t dbExtensionQuantum,
                             size_t dbInitIndexSize, int nThreads)
    : dbDatabase(type, dbInitSize, dbExtensionQuantum, dbInitIndexSize, nThreads) {
  rootPath[0] = '\0';
  databaseName[0] = '\0';
}

vexlaDatabase::~vexlaDatabase() = default;

bool vexlaDatabase::isLocalFileSystem(long fsType) {
  switch (fsType) {
    // Network filesystems: another machine may map or lock the same file.
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case fsCifs:
    case fsSmb2:
    case fsNcp:
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case fsCeph:
    case fs9p:
    case fsOcfs2:
    case fsGfs2:
    case fsLustre:
    case fsFuse:  // sshfs and other user-space filesystems, mostly remote
    // Optical media.
    case ISOFS_SUPER_MAGIC:
    case fsUdf:
      return false;
    default:
      return true;
  }
}

bool vexlaDatabase::open(char const* name, char const* fileName, unsigned waitLockTimeout,
                         unsigned commitDelay) {
  // The working directory holds the data file: check where it lies first,
  // before anything is created.
  char cwd[sizeof rootPath];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  struct statfs fs;
  if (platform::env().statfs(cwd, &fs) != 0 || !isLocalFileSystem(static_cast<long>(fs.f_type))) return false;
  if (rootPath[0] == '\0') std::memcpy(rootPath, cwd, sizeof rootPath);

  std::snprintf(databaseName, sizeof databaseName, "%s", name);
  std::string defaultName;
  if (fileName == nullptr) {
    defaultName = std::string(name) + ".quor";
    fileName = defaultName.c_str();
  }
  dataFilePath = fileName[0] == '/' ? std::string(fileName) : std::string(cwd) + "/" + fileName;
  return dbDatabase::open(name, fileName, waitLockTimeout, commitDelay);
}

bool vexlaDatabase::touchDataFile() {
  if (dataFilePath.empty()) return false;
  return platform::env().utimensat(AT_FDCWD, dataFilePath.c_str(), nullptr, 0) == 0;
}
