// The client's session globals: who is logged in, the clinic, the server
// and the folder the program started in. The main window sets them at
// login; every screen reads them.
//
//   currentEmployee  the logged-in employee: `oid` from the login reply,
//                    the other fields from the record fetched after it.
//                    Its strings stay valid until the next
//                    setCurrentEmployee(). Not refreshed during a session.
//   employeeName     currentEmployee's name.
//   clinicName       the clinic's name from the login reply.
//   serverAddress    "ip:port" of the last connection attempt.
//   startDirectory   the working directory when the main window was made,
//                    without a trailing "/" unless it is the root: the
//                    base of the help pages and the updater's path.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

#include "client/shell/reply_readers.h"
#include "client/shell/server_reply.h"
#include "service/schema.h"

extern Employee currentEmployee;
extern QString employeeName;
extern QString clinicName;
extern QString serverAddress;
extern QString startDirectory;

// Reads the `Employee` record at the reply's read position (the rest of a
// get reply) into currentEmployee, keeps the reply alive for its strings,
// and sets `oid`. A record that ends early, or bytes after it, refuse the
// reply: currentEmployee is then an empty record (no permission bit set)
// and the problem is returned.
ReplyProblem setCurrentEmployee(ServerReply reply, int32_t oid);

// Sets startDirectory to the working directory now.
void captureStartDirectory();

// The path of `relative` under startDirectory.
QString startPath(const QString& relative);
