// The screenshot tool of the printing windows: the print preview with a
// printed list.
#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>

#include "client/printing/preview_pane.h"
#include "client/printing/print_preview_form.h"
#include "client/printing/sample_grids.h"
#include "server/dialogs/screenshot_hook.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  registerScreen("print-preview", []() -> std::unique_ptr<QWidget> {
    auto preview = std::make_unique<TPrintPreviewForm>();
    preview->printHeader(QStringLiteral("康和診所"), QStringLiteral("藥物資料列表"), QString());
    preview->printGrid(50, 130, sampleDrugGrid(60), -1);
    preview->setWindowState(Qt::WindowNoState);
    preview->resize(1200, 900);
    return preview;
  });
  return runScreenshotTool(argc, argv);
}
