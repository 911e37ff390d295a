// The screenshot tools' registry and main.
#include "common/dialogs/screenshot_hook.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMap>
#include <QPixmap>
#include <QWindow>
#include <cstdio>

#include "common/dialogs/traditional_chinese.h"

namespace {

QMap<QString, ScreenFactory>& screens() {
  static QMap<QString, ScreenFactory> registry;
  return registry;
}

}  // namespace

void registerScreen(const QString& name, ScreenFactory factory) {
  screens().insert(name, std::move(factory));
}

bool saveScreenshot(QWidget& window, const QString& path) {
  window.show();
  window.raise();
  // Until the window system shows it (on Xvfb), at most a few seconds.
  QDeadlineTimer deadline(5000);
  while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
    if (deadline.hasExpired()) break;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // Layouts and queued start-up work settle within a few rounds.
  for (int round = 0; round < 10; round++) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QPixmap picture = window.grab();
  return !picture.isNull() && picture.save(path, "PNG");
}

int runScreenshotTool(int argc, char** argv) {
  if (argc == 2 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--list")) {
    for (const QString& name : screens().keys()) printf("%s\n", name.toUtf8().constData());
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: %s --list | NAME OUT.png\n", argv[0]);
    return 2;
  }
  // The windows look as in the programs, which both speak Traditional Chinese.
  useTraditionalChinese();
  QString name = QString::fromLocal8Bit(argv[1]);
  auto found = screens().constFind(name);
  if (found == screens().constEnd()) {
    fprintf(stderr, "no window named %s (--list shows them)\n", argv[1]);
    return 2;
  }
  std::unique_ptr<QWidget> window = (*found)();
  if (window == nullptr) {
    fprintf(stderr, "window %s could not be built\n", argv[1]);
    return 1;
  }
  if (!saveScreenshot(*window, QString::fromLocal8Bit(argv[2]))) {
    fprintf(stderr, "could not save %s\n", argv[2]);
    return 1;
  }
  return 0;
}
