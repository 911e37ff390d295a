// Reading and writing clientLogin.cfg.
#include "client/shell/login_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <optional>

#include "client/shell/regular_file.h"
#include "platform/str_to_int.h"

namespace {

// One line of the file without its line end, cut to the longest value;
// none when the line is longer than any settings line can be.
std::optional<QString> readSettingsLine(QFile& file, const QString& path) {
  QByteArray line = file.readLine(LoginSettings::maxReadLine + 2);
  if (line.size() > LoginSettings::maxReadLine) {
    qWarning("readLoginSettings: %s has a line longer than %d bytes; the rest of it is not read",
             qPrintable(path), LoginSettings::maxReadLine);
    return std::nullopt;
  }
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return QString::fromLatin1(line.left(LoginSettings::maxLineLength));
}

int portFromLine(const QString& line) {
  int port = 0;
  if (!TryStrToInt(line.toStdString(), port) || port < 1 || port > 65535) {
    return LoginSettings::defaultPort;
  }
  return port;
}

QByteArray settingsLine(const QString& value) {
  return value.toLatin1().left(LoginSettings::maxLineLength) + '\n';
}

}  // namespace

LoginSettings readLoginSettings(const QString& path) {
  LoginSettings settings;
  QFile file;
  QString why;
  if (!openRegularFile(path, file, why)) {
    // A pipe or a device in its place could block the start or never end.
    if (QFile::exists(path)) qWarning("readLoginSettings: %s cannot be read (%s); the defaults are used", qPrintable(path), qPrintable(why));
    return settings;
  }
  settings.fromFile = true;
  // An overlong line ends the read; what is not read keeps its default.
  std::optional<QString> ip = readSettingsLine(file, path);
  if (!ip) return settings;
  settings.ip = *ip;
  std::optional<QString> domain = readSettingsLine(file, path);
  if (!domain) return settings;
  settings.domain = *domain;
  std::optional<QString> port = readSettingsLine(file, path);
  if (port) settings.port = portFromLine(*port);
  return settings;
}

bool writeLoginSettings(const LoginSettings& settings, const QString& path) {
  // A name that is not a regular file (a pipe, or a link to a device) is
  // replaced, never written through: the save would follow the link.
  struct stat status;
  const QByteArray name = QFile::encodeName(path);
  if (stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode) && unlink(name.constData()) != 0) {
    qWarning("writeLoginSettings: %s is not a regular file and cannot be replaced", qPrintable(path));
    return false;
  }
  // Written whole or not at all: a failed write leaves the old file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(settingsLine(settings.ip));
  file.write(settingsLine(settings.domain));
  file.write(settingsLine(QString::number(settings.port)));
  return file.commit();
}
