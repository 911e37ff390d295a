// The session commands of the command table: login, logout (also the
// end-of-session handler) and the two file downloads, which stream a file
// straight to the socket.
//
// Login request body (LoginRequest in protocol.h): int32 protocol
// version, int32 machine number (the client's volume serial), id string,
// password string. Reply (LoginResult): int32 the
// employee's record id, the Employee record (id, name, password, remark,
// email, telephone strings; permission, insertPermission,
// updatePermission, deletePermission, hdsn int32; version int8) and the
// clinic's name; or int32 -2 when refused, int32 -3 for another protocol
// version. A refusal keeps the session, up to the
// maxFailedLoginsPerConnection-th on one connection, after which the
// session ends. Attempts after earlier failures of the same id or from the
// same address are slowed (login_throttle.h): one that came through the
// waiting room has waited for its turn there; any other (a logged-in
// session logging in again) waits for it on its own worker, at most
// longestLoginTurnWaitMs, and is refused unchecked when it does not come.
// The log shows the first failure of each burst of an existing id.
//
// The newest-backup download needs a logged-in employee with the employee
// screen's update right (the archive holds every password); anyone else
// gets the int32 0 of a missing file.
//
// Download (unframed): int32 file size, the file's name and its NUL, then
// the contents in blocks of at most 8,192 bytes; the int32 0 alone when the
// file cannot be sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

class WWWconnection;
struct ServiceContext;

// The clinic's name, sent with every successful login. Set by the server
// program before the service starts; read-only afterwards.
extern std::string loginClinicName;

// Refused logins that one connection may have before it is closed.
constexpr int maxFailedLoginsPerConnection = 3;

// The longest a login that did not come through the waiting room waits
// for its turn (milliseconds).
constexpr int64_t longestLoginTurnWaitMs = 10000;

// The client program's file, in the database's root folder.
constexpr char clientProgramName[] = "HalvenorClient";

// How long (ms) the whole login request in `con`'s read-ahead (code,
// length and body), which has waited `waitedMs` since it was whole, must
// still wait before it is checked (login_throttle.h). 0 when it may be
// checked now: the throttle has then given it its turn, and the login
// command checks it without waiting again. 0 too for a request that is no
// login of this protocol version. The waiting room of the command server
// holds a login that long without a worker.
int64_t loginTurnMs(ServiceContext& context, WWWconnection& con, int64_t waitedMs);

// Ends the login on `con`: forgets the session's employee and removes the
// session's entry from the registry of logged-in staff. False when nobody
// was logged in.
bool endSessionLogin(ServiceContext& context, WWWconnection& con);

// Each returns true to keep the session (see command_server.h).
bool handleLogin(ServiceContext& context, WWWconnection& con);
// With an employee logged in: ends the login (endSessionLogin) and the
// session (false). Without one: nothing, true.
bool handleLogout(ServiceContext& context, WWWconnection& con);
bool handleClientProgram(ServiceContext& context, WWWconnection& con);
// Sends the daily backup archive of the slot written last, from the first
// backup location (or the root folder when that is empty).
bool handleLatestBackup(ServiceContext& context, WWWconnection& con);
