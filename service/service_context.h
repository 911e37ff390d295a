// ServiceContext: what the command handlers and the command server work
// with, handed to them rather than reached as globals: the database, the
// service's settings and list page size, the registry of logged-in
// sessions, the login throttle and the clinic's name.
//
// The server program builds its context once (programServiceContext) over
// its own instances; a test builds its own over whatever it wants to watch
// or set apart (a registry of its own, a page size of its own).
//
// Thread-safety: the context holds references only; each part keeps its
// own rules. `settings` is set before the service starts and only read
// afterwards; `listPageSize` may change at any time; `clinicName` is
// written and read under the database's exclusive lock.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

class LoginThrottle;
class SessionRegistry;
class vexlaDatabase;
struct VexlaServiceSettings;

struct ServiceContext {
  vexlaDatabase& db;                    // the clinic database, its tables bound to it
  VexlaServiceSettings& settings;       // time-outs and pool sizes
  std::atomic<int32_t>& listPageSize;   // rows per page of the list command
  SessionRegistry& sessions;            // logged-in sessions, as the server window lists them
  LoginThrottle& loginThrottle;         // slows logins after failed ones
  std::string& clinicName;              // code page 950, sent with every login reply
};

// The server program's context, over the program's database and the
// service's own instances (serviceSettings, listPageSize, sessionRegistry,
// loginThrottle, loginClinicName); built at its first use.
ServiceContext& programServiceContext();
