// clientLogin.cfg: where the client finds the server. A text file of three
// lines in the working directory:
//   1  the server's IPv4 address in dotted form
//   2  the server's domain name, empty when none
//   3  the server's TCP port in decimal
// It holds neither the login id nor the password.
//
// Reading takes whole lines, accepts "\n" and "\r\n" line ends and keeps
// at most 79 characters of each line. A missing or unreadable file gives
// the first-run defaults (127.0.0.1, no domain, 8001); so does a name that
// is not a regular file (a pipe, a device, a directory, or a link to one),
// which is never read: it could block the start or never end. A line
// longer than maxReadLine bytes ends the read: that line and the ones
// after it take their defaults, as a damaged file's do. A third line that
// is missing or not a whole number from 1 to 65535 gives 8001. Writing
// replaces the file with the three lines, each cut to 79 characters and
// ended by "\n"; a name that is not a regular file is replaced by one,
// never written through.
//
// Thread-safety: the functions touch only the file they are given.
#pragma once

#include <QString>

struct LoginSettings {
  static constexpr int defaultPort = 8001;
  // The longest value a line keeps.
  static constexpr int maxLineLength = 79;
  // The longest line read at all, in bytes; a longer one is damage.
  static constexpr int maxReadLine = 4096;

  QString ip = QStringLiteral("127.0.0.1");
  QString domain;
  int port = defaultPort;
  // True when the values came from the file (not the first-run defaults).
  bool fromFile = false;
};

// The settings file's name, relative to the working directory.
inline const char* const loginSettingsFile = "clientLogin.cfg";

LoginSettings readLoginSettings(const QString& path = QString::fromLatin1(loginSettingsFile));
// False when the file could not be written.
bool writeLoginSettings(const LoginSettings& settings,
                        const QString& path = QString::fromLatin1(loginSettingsFile));
