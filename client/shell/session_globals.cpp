// The session globals.
#include "client/shell/session_globals.h"

#include <QDir>

Employee currentEmployee;
QString employeeName;
QString clinicName;
QString serverAddress;
QString startDirectory;

namespace {

// The reply currentEmployee's strings point into.
ServerReply& currentEmployeeReply() {
  static ServerReply reply;
  return reply;
}

}  // namespace

ReplyProblem setCurrentEmployee(ServerReply reply, int32_t oid) {
  ServerReply& kept = currentEmployeeReply();
  // The reply is moved into the kept one before the record is read from it, so the record's
  // strings point into storage that outlives this call rather than into the parameter.
  kept = std::move(reply);
  Employee read;
  ReplyProblem problem = readRecordFrom(kept, read);
  if (!problem && !kept.atEnd()) problem = refusing(kept, {"bytes follow the record"});
  // On any problem the record is reset to empty, but the oid below is still set.
  currentEmployee = problem ? Employee() : read;
  currentEmployee.oid = oid;
  return problem;
}

void captureStartDirectory() { startDirectory = QDir::currentPath(); }

QString startPath(const QString& relative) {
  // Only the root keeps its trailing "/", so "/" and "a.txt" give "/a.txt", not "//a.txt".
  if (startDirectory.endsWith(QLatin1Char('/'))) return startDirectory + relative;
  return startDirectory + QLatin1Char('/') + relative;
}
