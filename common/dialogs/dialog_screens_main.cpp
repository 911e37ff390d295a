// halvenor_dialog_screens: the screenshot tool of the shared dialogs
// (scripts/screenshot.sh runs it).
#include <QApplication>

#include "common/dialogs/screenshot_hook.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  registerCommonScreens();
  return runScreenshotTool(argc, argv);
}
