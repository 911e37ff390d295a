// The screenshot tool of the printing windows: the print preview with a
// printed list. "--sample-pdf OUT.pdf" writes the same pages to a PDF file
// instead (pdftoppm turns them into pictures for docs/screens/).
#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>

#include "client/printing/page_model.h"
#include "client/printing/print_preview_form.h"
#include "client/printing/sample_grids.h"
#include "common/dialogs/screenshot_hook.h"

namespace {

std::unique_ptr<TPrintPreviewForm> samplePreview() {
  auto preview = std::make_unique<TPrintPreviewForm>();
  preview->printHeader(QStringLiteral("康和診所"), QStringLiteral("藥物資料列表"),
                       QStringLiteral("2024/1/1 - 2024/1/31"));
  preview->printGrid(50, 150, sampleDrugGrid(60), 3);
  return preview;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 3 && QString(argv[1]) == u"--sample-pdf") {
    auto preview = samplePreview();
    QString error;
    PageModel& pages = preview->pages();
    if (!pages.writePdf(QString::fromLocal8Bit(argv[2]), 1, pages.pageCount(), error)) {
      qCritical("%s", qPrintable(error));
      return 1;
    }
    return 0;
  }
  registerScreen("print-preview", []() -> std::unique_ptr<QWidget> {
    auto preview = samplePreview();
    preview->setWindowState(Qt::WindowNoState);
    preview->resize(1200, 900);
    return preview;
  });
  return runScreenshotTool(argc, argv);
}
