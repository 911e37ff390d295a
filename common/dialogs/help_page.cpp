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

bool openHelpPageIfPresent(const QString& folder, const QString& relative) {
  QString path = findHelpPage(folder, relative);
  return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool showHelpPage(const QString& folder, const QString& relative, QWidget* owner) {
  if (!findHelpPage(folder, relative).isEmpty()) return openHelpPageIfPresent(folder, relative);
  messageBox(QStringLiteral("找不到說明檔案 ") + relative + QStringLiteral("."), owner);
  return false;
}
