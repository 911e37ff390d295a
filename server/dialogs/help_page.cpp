// Opening help pages through the desktop.
#include "server/dialogs/help_page.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

bool openHelpFile(const QString& path) {
  if (!QFileInfo(path).isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
