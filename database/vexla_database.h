// vexlaDatabase: the database with this system's open rules, and the one
// global database object of each program.
//
// Open rules: the data file is "<name>.quor" in the working directory
// unless a file name is given; the working directory must lie on a local
// filesystem - a network or optical filesystem, where the mapping and the
// locks cannot be trusted, is refused before any file or shared object is
// touched. The working directory at the first open is kept as `rootPath`,
// which other parts build their paths on (help pages, backups). Open
// leaves the process's locale alone.
#pragma once

#include <string>

#include "engine286/database.h"

class vexlaDatabase : public dbDatabase {
 public:
  // The dbDatabase settings; nothing is opened, `rootPath` is empty.
  vexlaDatabase(dbAccessType type = dbAllAccess, size_t dbInitSize = 0,
                size_t dbExtensionQuantum = dbDefaultExtensionQuantum,
                size_t dbInitIndexSize = dbDefaultInitIndexSize, int nThreads = 1);
  ~vexlaDatabase() override;

  // Opens the database `name` with the data file `fileName` ("<name>.quor"
  // in the working directory when null). False, without a message and
  // without touching any file or shared object, when the working directory
  // is on a refused filesystem or cannot be read; otherwise dbDatabase::open
  // gives the result.
  bool open(char const* name, char const* fileName = nullptr,
            unsigned waitLockTimeout = INFINITE_TIMEOUT, unsigned commitDelay = 0);

  // Sets the data file's last-write time to now (the backup reads it).
  // False when the file cannot be touched.
  bool touchDataFile();

  // The filesystem test: true when the filesystem of type `fsType` (a
  // statfs f_type) holds a database safely (not a network or optical one).
  static bool isLocalFileSystem(long fsType);

  // The working directory at the first open ("" until then), without a
  // trailing '/' unless it is the root.
  char rootPath[4096];
  // The name given to the last open (cut to 82 characters): getName() as
  // the program's paths use it (backups, downloads), "" before the first
  // open.
  char databaseName[83];

 private:
  std::string dataFilePath;  // absolute, for touchDataFile
};

// The program's database: access type 1, initial size 1 MiB, extension
// quantum 4 MiB, initial index size 65,536, one thread. Destroyed at exit,
// which does not close it.
extern vexlaDatabase database;
