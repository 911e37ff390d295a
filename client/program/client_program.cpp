// The client program's start-up wiring and its application object.
#include "client/program/client_program.h"

#include <signal.h>
#include <stdio.h>

#include <QEvent>
#include <QWidget>
#include <exception>

#include "client/printing/label_layout_tables.h"
#include "client/program/screens.h"
#include "client/shell/local_database.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/traditional_chinese.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"

void wireClientProgram() {
  static bool wired = false;
  if (wired) return;
  wired = true;
  registerShellTables(database);
  registerLabelLayoutTables(database);
  registerClientScreens();
  signal(SIGPIPE, SIG_IGN);
}

ClientApplication::ClientApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt's own dialogs and buttons speak the program's language, and Chinese
  // characters take their Traditional Chinese forms.
  useTraditionalChinese();
  wireClientProgram();
}

namespace {

// Tells of an exception that left an event handler: on the error stream
// (what, where) and in a message box over the window the user works in.
void reportEscapedException(const QString& shown, const char* logged, QObject* receiver, QEvent* event) {
  fprintf(stderr, "HalvenorClient: %s escaped the handler of event %d sent to %s \"%s\"; the action was abandoned\n",
          logged, int(event->type()), receiver->metaObject()->className(),
          qPrintable(receiver->objectName()));
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = QApplication::activeWindow();
  messageBox(shown, owner);
}

}  // namespace

bool ClientApplication::notify(QObject* receiver, QEvent* event) {
  // The innermost delivery catches, so the exception never unwinds through
  // an event loop; the handler it came from has ended, as with a refusal.
  try {
    return QApplication::notify(receiver, event);
  } catch (const dbException& error) {
    std::string logged = "database error (class " + std::to_string(error.getErrCode()) + ": " + error.what() + ")";
    reportEscapedException(QStringLiteral("資料庫錯誤: ") + QString::fromLocal8Bit(error.what()), logged.c_str(),
                           receiver, event);
  } catch (const std::exception& error) {
    std::string logged = std::string("exception (") + error.what() + ")";
    reportEscapedException(QStringLiteral("錯誤: ") + QString::fromLocal8Bit(error.what()), logged.c_str(), receiver,
                           event);
  }
  return false;
}
