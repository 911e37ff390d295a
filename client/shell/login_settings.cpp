// Reading and writing clientLogin.cfg.
#include "client/shell/login_settings.h"

#include <QFile>
#include <QSaveFile>

#include "platform/str_to_int.h"

namespace {

// One line of the file without its line end, cut to the longest value.
QString readSettingsLine(QFile& file) {
  QByteArray line = file.readLine();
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
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return settings;
  settings.fromFile = true;
  settings.ip = readSettingsLine(file);
  settings.domain = readSettingsLine(file);
  settings.port = portFromLine(readSettingsLine(file));
  return settings;
}

bool writeLoginSettings(const LoginSettings& settings, const QString& path) {
  // Written whole or not at all: a failed write leaves the old file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(settingsLine(settings.ip));
  file.write(settingsLine(settings.domain));
  file.write(settingsLine(QString::number(settings.port)));
  return file.commit();
}
