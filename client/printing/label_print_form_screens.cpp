// The screenshot tool of the label designer (scripts/screenshot.sh): the
// designer window on a scratch local database, in designer mode with a
// sample layout and one control selected.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "client/printing/label_designer.h"
#include "client/printing/label_layout_tables.h"
#include "client/printing/label_print_form.h"
#include "engine286/vexla_database.h"
#include "server/dialogs/screenshot_hook.h"

namespace {

// The local database the window needs, in a folder removed at exit.
bool openScratchDatabase(QTemporaryDir& folder) {
  registerLabelLayoutTables(database);
  std::string name = "LabelScreens" + std::to_string(getpid());
  return folder.isValid() && QDir::setCurrent(folder.path()) && database.open(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir folder;
  bool opened = false;
  registerScreen(QStringLiteral("label-print-form"), [&]() -> std::unique_ptr<QWidget> {
    if (!opened && !(opened = openScratchDatabase(folder))) {
      qWarning("label-print-form: the scratch local database could not be opened in %s",
               qPrintable(folder.path()));
      return nullptr;
    }
    auto form = std::make_unique<TLabelPrintForm>();
    form->name->setPlainText(QStringLiteral("陳大文 CHAN TAI MAN"));
    form->date->setPlainText(QStringLiteral("05/03/2024"));
    form->drugName->setPlainText(QStringLiteral("撲熱息痛 Paracetamol 500mg"));
    form->quantity->setPlainText(QStringLiteral("20"));
    form->SetPosition1Click();
    form->FormDesigner1->setSelected(form->drugName);
    form->selectedControl = form->drugName;
    return form;
  });
  int code = runScreenshotTool(argc, argv);
  if (opened) database.close();
  return code;
}
