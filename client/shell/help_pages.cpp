// Help pages and the updater.
#include "client/shell/help_pages.h"

#include <stdio.h>

#include <QApplication>
#include <QFileInfo>
#include <QProcess>

#include "client/shell/session_globals.h"
#include "common/dialogs/help_page.h"

const QStringList& clientHelpPages() {
  static const QStringList pages = {
      QStringLiteral("index.htm"),     // main window, login dialog
      QStringLiteral("login.htm"),     // server settings of the login
      QStringLiteral("setting.htm"),   // employees
      QStringLiteral("message.htm"),   // staff messages
      QStringLiteral("patient.htm"),   // patient list and editor
      QStringLiteral("booking.htm"),   // booking list and editor
      QStringLiteral("checking.htm"),  // consultation list, editor and history
      QStringLiteral("ill.htm"),       // illness list and editor
      QStringLiteral("drug.htm"),      // drug list and editor
      QStringLiteral("Label.htm"),     // label texts, label printer and layout
      QStringLiteral("report.htm"),    // reports
  };
  return pages;
}

namespace {

// The page's path under a folder; "" (written to the error stream) for a
// name outside the table.
QString helpPagePath(const QString& page) {
  if (!clientHelpPages().contains(page)) {
    fprintf(stderr, "HalvenorClient: no help page %s among the client's pages (help_pages.cpp); nothing opened\n",
            qPrintable(page));
    return QString();
  }
  return QString::fromLatin1(clientHelpFolder) + QLatin1Char('/') + page;
}

}  // namespace

void openHelpPage(const QString& page) {
  QString relative = helpPagePath(page);
  if (relative.isEmpty()) return;
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = QApplication::activeWindow();
  showHelpPage(startDirectory, relative, owner);
}

void openHelpPageUnasked(const QString& page) {
  QString relative = helpPagePath(page);
  if (!relative.isEmpty()) openHelpPageIfPresent(startDirectory, relative);
}

bool startUpdater() {
  QString path = startPath(QString::fromLatin1(updaterProgramName));
  if (!QFileInfo(path).isFile()) return false;
  return QProcess::startDetached(path, {}, startDirectory);
}
