// Finding and opening help pages through the desktop.
#include "common/dialogs/help_page.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "common/dialogs/message_dialogs.h"

QString findHelpPage(const QString& folder, const QString& relative) {
  for (const QString& place : {folder, QCoreApplication::applicationDirPath()}) {
    if (place.isEmpty()) continue;
    QString path = QDir(place).filePath(relative);
    if (QFileInfo(path).isFile()) return path;
  }
  return QString();
}

namespace {

// Hands the page to the desktop; false when no program took it (no
// launcher or browser on the machine).
bool openPage(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

}  // namespace

bool openHelpPageIfPresent(const QString& folder, const QString& relative) {
  QString path = findHelpPage(folder, relative);
  return !path.isEmpty() && openPage(path);
}

bool showHelpPage(const QString& folder, const QString& relative, QWidget* owner) {
  QString path = findHelpPage(folder, relative);
  if (path.isEmpty()) {
    messageBox(QStringLiteral("找不到說明檔案 ") + relative + QStringLiteral("."), owner);
    return false;
  }
  if (openPage(path)) return true;
  // Asked for with F1: without a word the key would seem to do nothing.
  messageBox(QStringLiteral("無法開啟說明檔案 ") + relative + QStringLiteral("."), owner);
  return false;
}
