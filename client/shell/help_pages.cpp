// Help pages and the updater.
#include "client/shell/help_pages.h"

#include <stdio.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "client/shell/session_globals.h"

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

void openHelpPage(const QString& page) {
  if (!clientHelpPages().contains(page)) {
    fprintf(stderr, "HalvenorClient: no help page %s among the client's pages (help_pages.cpp); nothing opened\n",
            qPrintable(page));
    return;
  }
  QString path = startPath(QString::fromLatin1(clientHelpFolder) + QLatin1Char('/') + page);
  if (!QFileInfo::exists(path)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool startUpdater() {
  QString path = startPath(QString::fromLatin1(updaterProgramName));
  if (!QFileInfo(path).isFile()) return false;
  return QProcess::startDetached(path, {}, startDirectory);
}
