// halvenor_report_screens: the screenshot tool of the reports screen
// (scripts/screenshot.sh runs it), with a patient report and no server.
#include <QApplication>

#include "client/printing/report_form.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/screenshot_hook.h"

namespace {

std::unique_ptr<QWidget> reportScreen() {
  auto form = std::make_unique<TReportForm>(nullptr);
  form->showReport(reportKinds()[0], {{"1001", "CHAN TAI MAN", QStringLiteral("陳大文"), "2", "3", "1,200"},
                                      {"1002", "LEE SIU MING", QStringLiteral("李小明"), "1", "1", "300"},
                                      {"1005", "WONG MEI LING", QStringLiteral("黃美玲"), "3", "2", "850"},
                                      {"1009", "HO KA YAN", QStringLiteral("何嘉欣"), "1", "4", "1,480"}});
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  captureStartDirectory();
  registerScreen(QStringLiteral("report-form"), reportScreen);
  return runScreenshotTool(argc, argv);
}
