// The screenshot hook: each program's screenshot tool registers its windows
// by name, each with a function that builds the window filled with fixture
// data, and runScreenshotTool opens one of them and saves a picture of it.
// scripts/screenshot.sh runs the tools under Xvfb (see the README).
//
//   <tool> --list           the names of the tool's windows, one a line
//   <tool> NAME OUT.png     opens window NAME, waits until it is painted,
//                           saves its picture to OUT.png; exit code 0 when
//                           saved, 1 on failure, 2 for an unknown name
//
// Thread-safety: GUI thread only; register before runScreenshotTool.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

// Builds a window ready to be shown (not shown yet). The window owns what
// it needs; the tool deletes it after the picture.
using ScreenFactory = std::function<std::unique_ptr<QWidget>()>;

void registerScreen(const QString& name, ScreenFactory factory);

// The windows of halvenor_qt_common: the dialogs both programs show.
void registerCommonScreens();

// Shows `window`, waits until it is exposed and painted, and saves its
// picture to `path`; false when it could not be saved.
bool saveScreenshot(QWidget& window, const QString& path);

// The main of a screenshot tool; a QApplication must exist. It sets the
// Traditional Chinese translations and fonts as both programs do.
int runScreenshotTool(int argc, char** argv);
