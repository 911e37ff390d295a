// Work on a clinic data file in a child process of a benchmark: the
// engine's database object is the process's one, so a benchmark that
// builds or measures several files, or runs the server beside them, does
// each such piece in a child of its own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "database/vexla_database.h"
#include "engine286/typed_cursor.h"
#include "service/schema.h"

namespace bench {

// Runs `work` in a child process whose working folder is `folder`, with
// the clinic schema registered in the process's database; `work` fills up
// to `count` figures, which come back in `figures`. False when the child
// failed (or `work` answered false).
inline bool inClinicChild(const std::string& folder, size_t count, std::vector<double>& figures,
                          const std::function<bool(std::vector<double>&)>& work) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(pipeFds[0]);
    if (chdir(folder.c_str()) != 0) _exit(1);
    registerServerSchema(database);
    std::vector<double> out(count, 0.0);
    if (!work(out)) _exit(1);
    ssize_t bytes = ssize_t(count * sizeof(double));
    _exit(write(pipeFds[1], out.data(), size_t(bytes)) == bytes ? 0 : 1);
  }
  close(pipeFds[1]);
  figures.assign(count, 0.0);
  ssize_t bytes = ssize_t(count * sizeof(double));
  bool got = count == 0 || read(pipeFds[0], figures.data(), size_t(bytes)) == bytes;
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Inside the exclusive transaction: turns the daily backup off, so that
// none starts while a benchmark measures the server on this file.
inline void turnDailyBackupOff() {
  dbCursor<BackupRecord> backup(dbCursorForUpdate);
  if (backup.select() > 0) {
    backup->everyday = false;
    backup.update();
  }
}

}  // namespace bench
