// The screenshot tool of the label designer and label printing
// (scripts/screenshot.sh): the designer window on a scratch local database,
// in designer mode with a sample layout and one control selected, and the
// printer and label size dialog. "--sample-label-pdf OUT.pdf" prints one
// sample drug label (a dosage text long enough for a second label page) to
// OUT.pdf instead (pdftoppm turns it into pictures for docs/screens/).
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "client/printing/label_designer.h"
#include "client/printing/label_layout_tables.h"
#include "client/printing/label_print_form.h"
#include "client/printing/label_printing.h"
#include "client/printing/printer_form.h"
#include "common/dialogs/screenshot_hook.h"
#include "database/vexla_database.h"

namespace {

// The local database the window needs, in a folder removed at exit.
bool openScratchDatabase(QTemporaryDir& folder) {
  registerLabelLayoutTables(database);
  std::string name = "LabelScreens" + std::to_string(getpid());
  return folder.isValid() && QDir::setCurrent(folder.path()) && database.open(name.c_str());
}

// One sample label printed to `out`; false when it could not be.
bool printSampleLabel(const QString& out) {
  QTemporaryDir jobs;
  DrugLabelJob job;
  job.chineseName = QStringLiteral("陳大文");
  job.englishName = QStringLiteral("CHAN TAI MAN");
  job.visitDate = QDate(2024, 3, 5);
  job.drugs.push_back({QStringLiteral("撲熱息痛 Paracetamol 500mg"), QStringLiteral("20"),
                       QStringLiteral("每日服 3 次，每次服 1 粒\n1 Tablet 3 Times Daily\n餐後服 After meal\n"
                                      "如有發燒, 每 4 至 6 小時服 1 粒, 每日不可超過 8 粒. "
                                      "For fever: 1 tablet every 4 to 6 hours, not more than 8 a day.\n"
                                      "請放於兒童不能觸及的地方 Keep out of reach of children")});
  job.printFileName = jobs.filePath(QStringLiteral("label.pdf"));
  if (printDrugLabels(job, nullptr) != 1) return false;
  QFile::remove(out);
  return QFile::copy(jobs.filePath(QStringLiteral("label-1.pdf")), out);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir folder;
  bool opened = false;
  if (argc == 3 && QString(argv[1]) == u"--sample-label-pdf") {
    QString out = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    if (!openScratchDatabase(folder) || !printSampleLabel(out)) {
      qCritical("the sample label could not be printed to %s", qPrintable(out));
      return 1;
    }
    database.close();
    return 0;
  }
  registerScreen(QStringLiteral("label-print-form"), [&]() -> std::unique_ptr<QWidget> {
    if (!opened && !(opened = openScratchDatabase(folder))) {
      qWarning("label-print-form: the scratch local database could not be opened in %s",
               qPrintable(folder.path()));
      return nullptr;
    }
    auto form = std::make_unique<TLabelPrintForm>();
    // The memos typed into, the dosage text as the layout has it.
    const std::pair<const char*, QString> typed[] = {{"name", QStringLiteral("陳大文 CHAN TAI MAN")},
                                                     {"date", QStringLiteral("05/03/2024")},
                                                     {"drugName", QStringLiteral("撲熱息痛 Paracetamol 500mg")},
                                                     {"quantity", QStringLiteral("20")}};
    for (const auto& [memo, text] : typed) {
      form->findChild<QPlainTextEdit*>(QString::fromLatin1(memo))->setPlainText(text);
    }
    // The designer, the drug name selected.
    form->findChild<QAction*>(QStringLiteral("SetPosition1"))->trigger();
    form->findChild<FormDesigner*>(QStringLiteral("FormDesigner1"))
        ->setSelected(form->findChild<QWidget*>(QStringLiteral("drugName")));
    return form;
  });
  registerScreen(QStringLiteral("printer-form"), []() -> std::unique_ptr<QWidget> {
    auto form = std::make_unique<TPrinterForm>();
    form->showLabelSize(75, 50);
    return form;
  });
  int code = runScreenshotTool(argc, argv);
  if (opened) database.close();
  return code;
}
