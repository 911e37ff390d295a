// Help pages and the updater.
#include "client/shell/help_pages.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "client/shell/session_globals.h"

void openHelpPage(const QString& page) {
  QString path = startPath(QStringLiteral("client_help/") + page);
  if (!QFileInfo::exists(path)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool startUpdater() {
  QString path = startPath(QString::fromLatin1(updaterProgramName));
  if (!QFileInfo(path).isFile()) return false;
  return QProcess::startDetached(path, {}, startDirectory);
}
