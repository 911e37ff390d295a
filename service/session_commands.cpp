// Login, logout and the two file downloads.
#include "service/session_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "common/text/cp950.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/framing.h"
#include "service/login_throttle.h"
#include "service/protocol.h"
#include "service/record_encoding.h"
#include "service/schema.h"
#include "service/server_log.h"
#include "service/service_context.h"
#include "service/session_registry.h"
#include "service/staff_rights.h"
#include "service/www_connection.h"

std::string loginClinicName;

namespace {

// " 登入失敗: " in code page 950.
constexpr char loginFailedText[] = " \xb5n\xa4J\xa5\xa2\xb1\xd1: ";

// The largest file a download can announce in its int32 size.
constexpr off_t maxDownloadSize = 0x7FFFFFFF;
constexpr size_t downloadBlockSize = 8192;

// Refuses the login: counts the failure against the id and the address,
// logs the first failure of a burst of an existing id, and answers -2.
// False (the session ends) once the connection has had its share of
// failures: a guesser must connect again for every few tries.
bool refuseLogin(ServiceContext& context, WWWconnection& con, const char* id, bool existingId) {
  bool opensBurst = context.loginThrottle.recordFailure(id, con.peerName());
  if (existingId && opensBurst) {
    serverLog(localDateTimeText() + loginFailedText + id + " IP: " + con.peerName());
  }
  encode(LoginResult{statusFailed, {}, {}}, con);
  return ++con.failedLogins < maxFailedLoginsPerConnection;
}

// Streams the file at `path` as an unframed download named `name`. False
// when the file changed under the transfer (the stream is then broken and
// the session must end). Socket failures throw from the connection.
bool streamFile(WWWconnection& con, const std::string& path, const char* name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxDownloadSize) {
    if (fd >= 0) ::close(fd);
    sendUnframed(Status{downloadMissing}, con);
    return true;
  }
  // Closes the file however the transfer ends.
  struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
  } closer{fd};

  int32_t size = int32_t(info.st_size);
  sendUnframed(DownloadHead{size, name}, con);
  char block[downloadBlockSize];
  for (int32_t sent = 0; sent < size;) {
    size_t want = std::min(downloadBlockSize, size_t(size - sent));
    ssize_t got = ::read(fd, block, want);
    if (got <= 0) return false;  // the file shrank or cannot be read
    con.writeChunked(block, size_t(got));
    sent += int32_t(got);
  }
  return true;
}

// Waits for the throttle to give the attempt of `id` from `peer` its
// turn, at most longestLoginTurnWaitMs; false when it did not come.
bool awaitLoginTurn(LoginThrottle& throttle, const char* id, const char* peer) {
  for (int64_t waited = 0;;) {
    int64_t wait = throttle.takeTurn(id, peer, waited);
    if (wait == 0) return true;
    if (waited >= longestLoginTurnWaitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    waited += wait;
  }
}

}  // namespace

bool endSessionLogin(ServiceContext& context, WWWconnection& con) {
  dbReference<Employee>* employee = con.getSessionEmployee();
  if (employee == nullptr) return false;
  delete employee;
  con.setSessionEmployee(nullptr, {});
  // The session's own entry, whatever became of the record: another
  // session of the same employee keeps its entry.
  context.sessions.remove(con.getSessionEntry());
  con.setSessionEntry(0);
  return true;
}

int64_t loginTurnMs(ServiceContext& context, WWWconnection& con, int64_t waitedMs) {
  const unsigned char* request = reinterpret_cast<const unsigned char*>(con.aheadData());
  size_t size = con.aheadSize();
  if (size < 8 || wireGetInt32(request) != cmdLogin) return 0;
  // Peeked at in place: the request is not received yet. A malformed one
  // is refused when served.
  int32_t length = wireGetInt32(request + 4);
  size_t bodySize = std::min(size - 8, size_t(std::max(length, 0)));
  std::string id;
  if (!peekLoginId(reinterpret_cast<const char*>(request + 8), bodySize, id)) return 0;
  int64_t wait = context.loginThrottle.takeTurn(id, con.peerName(), waitedMs);
  if (wait == 0) con.loginTurnGiven = true;
  return wait;
}

bool handleLogin(ServiceContext& context, WWWconnection& con) {
  bool turnGiven = std::exchange(con.loginTurnGiven, false);
  con.receiveMessage();  // a failed receive reads as version -2
  LoginRequest request;
  decode(request, con);
  if (request.version != protocolVersion) {
    encode(LoginResult{statusVersionMismatch, {}, {}}, con);
    return true;
  }
  if (con.isMalformed()) return true;  // the worker logs it and ends the session
  const char* id = request.id.c_str();
  const char* password = request.password.c_str();
  int32_t machine = request.machine;

  // After failures of this id or from this address, the attempt is
  // checked only in its turn. One from the waiting room has waited for
  // it there; any other waits here, on the worker its session holds
  // anyway, holding no lock meanwhile.
  if (!turnGiven && !awaitLoginTurn(context.loginThrottle, id, con.peerName())) {
    return refuseLogin(context, con, id, false);
  }

  // The id is a parameter, never part of the query text.
  dbQuery byId;
  byId.addString("id=").addString(id);
  dbCursor<Employee> employees(dbCursorForUpdate);
  context.db.lock();
  if (employees.selectByQuery(byId) == 0) return refuseLogin(context, con, id, false);
  Employee* employee = employees.get();
  dbCheck(employee != nullptr);
  bool allowed = (employee->permission & PermissionBit[pbPatient]) != 0 &&
                 strcmp(employee->password, password) == 0 &&
                 (employee->hdsn == 0 || employee->hdsn == machine);
  if (!allowed) return refuseLogin(context, con, id, true);
  context.loginThrottle.recordSuccess(id, con.peerName());
  // A second login on the session replaces the first one's entry.
  endSessionLogin(context, con);
  con.setSessionEntry(
      context.sessions.add({employee->oid, localDateTimeText(), employee->name, con.peerName()}));
  con.setSessionEmployee(new dbReference<Employee>(employees.currentId()), employee->id);

  encode(LoginResult{int32_t(employees.currentId().getOid()), *employee, context.clinicName}, con);
  return true;
}

bool handleLogout(ServiceContext& context, WWWconnection& con) { return !endSessionLogin(context, con); }

bool handleClientProgram(ServiceContext& context, WWWconnection& con) {
  return streamFile(con, std::string(context.db.rootPath) + "/" + clientProgramName,
                    clientProgramName);
}

bool handleLatestBackup(ServiceContext& context, WWWconnection& con) {
  vexlaCursor<BackupRecord> setup(dbCursorViewOnly);
  context.db.lock();
  // The archive holds every employee's password: it goes only to those
  // who may change any employee, and to others as a missing file.
  StaffRights rights = sessionRights(context, con);
  if (!rights.mayUpdate(pbEmployee)) {
    context.db.commit();
    sendUnframed(Status{downloadMissing}, con);
    return !rights.ended;
  }
  setup.select();
  // The slot the rotation wrote last; a missing row throws here.
  int slot = setup->lastBackup - 1;
  if (setup->lastBackup <= 0) slot = setup->totalBackup - 1;
  std::string name = std::string(context.db.databaseName) + std::to_string(slot) + ".qbf";
  // The stored folder is code page 950 text; the file system's name for
  // it is another (none: the archive is answered as missing).
  std::string folder = context.db.rootPath;
  if (setup->path[0] != '\0' && !fileSystemPath(setup->path, folder)) folder.clear();
  // The file is read without the database lock.
  context.db.commit();
  return streamFile(con, folder + "/" + name, name.c_str());
}
