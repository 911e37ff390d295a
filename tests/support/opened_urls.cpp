// Catching the desktop's "open", and checking shipped help pages.
#include "tests/support/opened_urls.h"

#include <QDesktopServices>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace halvenor_test {

namespace {

// Where the desktop's opener looks for a launcher: the programs on PATH
// (xdg-open, the browsers) and the browser variables.
const char* const launcherVariables[] = {"PATH", "BROWSER", "DEFAULT_BROWSER"};

}  // namespace

// In caught mode only the "file" URL handler changes. In missing mode each launcher variable's
// presence and value are saved before it is cleared, so the destructor can restore an unset
// variable as unset rather than as empty.
OpenedUrls::OpenedUrls(Launcher launcher) : launcher(launcher) {
  if (launcher == Launcher::caught) {
    // QDesktopServices calls the slot by its name "open", so that slot must keep this name and its
    // QUrl parameter.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    return;
  }
  for (const char* name : launcherVariables) {
    savedEnvironment.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    qunsetenv(name);
  }
  // No folder at all: nothing is found on it.
  qputenv("PATH", QByteArray("/nonexistent/halvenor-no-launcher"));
}

OpenedUrls::~OpenedUrls() {
  if (launcher == Launcher::caught) {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return;
  }
  for (const Variable& variable : savedEnvironment) {
    if (variable.set) {
      qputenv(variable.name, variable.value);
    } else {
      qunsetenv(variable.name);
    }
  }
}

// Paths are appended in call order, and repeats are kept.
void OpenedUrls::open(const QUrl& url) { paths.append(url.toLocalFile()); }

QString helpPageProblem(const QString& path) {
  QFile file(path);
  // The checks run in this order and only the first failure is reported: a non-UTF-8 page with no
  // title reports only "not UTF-8".
  if (!file.open(QIODevice::ReadOnly)) return path + QStringLiteral(": missing");
  QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return path + QStringLiteral(": not UTF-8");
  // The meta tag must appear whole, though the quotes around utf-8 and the closing slash are
  // optional.
  static const QRegularExpression charset(QStringLiteral(R"(<meta\s+charset\s*=\s*"?utf-8"?\s*/?>)"),
                                          QRegularExpression::CaseInsensitiveOption);
  if (!charset.match(text).hasMatch()) return path + QStringLiteral(": no <meta charset=\"utf-8\">");
  static const QRegularExpression title(QStringLiteral(R"(<title>\s*([^<]*\S)\s*</title>)"),
                                        QRegularExpression::CaseInsensitiveOption);
  QRegularExpressionMatch found = title.match(text);
  if (!found.hasMatch()) return path + QStringLiteral(": no title");
  if (!text.contains(QStringLiteral("<html"), Qt::CaseInsensitive) ||
      !text.contains(QStringLiteral("</html>"), Qt::CaseInsensitive))
    return path + QStringLiteral(": not an HTML document");
  // The capture holds the title without its surrounding spaces, and one character from this range
  // anywhere in it is enough: "Halvenor 帮助" passes.
  static const QRegularExpression chinese(QStringLiteral("[\\x{4E00}-\\x{9FFF}]"));
  if (!chinese.match(found.captured(1)).hasMatch()) return path + QStringLiteral(": title not in Chinese");
  return QString();
}

}  // namespace halvenor_test
