// The label printer and label size dialog.
#include "client/printing/printer_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/printing/paper_sizes.h"
#include "client/shell/help_pages.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"

namespace {

// Larger than any label roll: a size beyond it is a typing error.
constexpr double largestLabelMm = 1000;

// 細明體 where installed, else the Traditional Chinese face of Noto CJK.
QFont dialogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MingLiU"), QStringLiteral("細明體"), QStringLiteral("Noto Sans CJK TC")});
  font.setPixelSize(16);
  return font;
}

// A size edit's millimetres: a number from `least` up to the largest label.
bool readSize(const QLineEdit* edit, double least, double& millimetres) {
  double value = 0;
  // Written so that a "nan" is refused too.
  if (!readMillimetres(edit->text(), value) || !(value >= least && value <= largestLabelMm)) return false;
  millimetres = value;
  return true;
}

}  // namespace

// Builds the printer choice, the two size edits and three actions with their buttons; the sizes
// stay empty until showLabelSize fills them, and the opener reads the result back through
// printerIndex, labelWidth and labelHeight.
TPrinterForm::TPrinterForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("標籤列印設定"));
  setFont(dialogFont());

  printer = new QComboBox(this);
  printer->setMinimumWidth(260);
  const QStringList printers = QPrinterInfo::availablePrinterNames();
  printer->addItems(printers);
  // Picks the system default printer if it is in the list, else the first one, else -1; with
  // printers {A, B} and default B the index is 1.
  int current = printers.indexOf(QPrinterInfo::defaultPrinterName());
  printer->setCurrentIndex(current >= 0 ? current : (printers.isEmpty() ? -1 : 0));
  // Shown only while the index is -1, that is, when no printer is installed.
  printer->setPlaceholderText(QStringLiteral("沒有列印機: 標籤輸出為 PDF 檔"));
  width = new QLineEdit(this);
  height = new QLineEdit(this);
  for (QLineEdit* edit : {width, height}) edit->setFixedWidth(90);

  // Each action carries its own key, so F8, Esc and F1 work wherever the focus is.
  saveAction = addFormAction(this, QStringLiteral("儲存 F8"), {Qt::Key_F8}, [this] { saveActionExecute(); });
  saveAction->setToolTip(QStringLiteral("儲存資料"));
  cancelAction = addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape},
                               [this] { cancelActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });
  saveButton = actionButton(saveAction, this);
  saveButton->setToolTip(saveAction->toolTip());
  cancelButton = actionButton(cancelAction, this);
  helpButton = actionButton(helpAction, this);

  const std::pair<QObject*, const char*> named[] = {
      {printer, "printer"}, {width, "width"}, {height, "height"},
      {saveAction, "saveAction"}, {cancelAction, "cancelAction"}, {helpAction, "helpAction"},
      {saveButton, "saveButton"}, {cancelButton, "cancelButton"}, {helpButton, "helpButton"}};
  // The names let the widgets and actions be found by object name.
  for (const auto& [object, name] : named) object->setObjectName(QString::fromLatin1(name));

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(QStringLiteral("列印機:"), this), 0, 0);
  fields->addWidget(printer, 0, 1, 1, 2);
  fields->addWidget(new QLabel(QStringLiteral("紙張寬度:"), this), 1, 0);
  fields->addWidget(width, 1, 1);
  fields->addWidget(new QLabel(QStringLiteral("(mm)"), this), 1, 2);
  fields->addWidget(new QLabel(QStringLiteral("紙張高度:"), this), 2, 0);
  fields->addWidget(height, 2, 1);
  fields->addWidget(new QLabel(QStringLiteral("(mm)"), this), 2, 2);
  fields->setColumnStretch(2, 1);
  fields->setVerticalSpacing(12);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {saveButton, cancelButton, helpButton}) {
    button->setMinimumSize(100, 36);
    // With auto-default off, Return typed in a size edit does not press one of these buttons.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->addLayout(fields);
  layout->addSpacing(16);
  layout->addStretch(1);
  layout->addLayout(buttons);
}

// Is -1 when there is no printer, which the opener must handle.
int TPrinterForm::printerIndex() const { return printer->currentIndex(); }

void TPrinterForm::choosePrinter(int index) {
  // An index outside the list is ignored and the current choice stays.
  if (index >= 0 && index < printer->count()) printer->setCurrentIndex(index);
}

void TPrinterForm::showLabelSize(double widthMm, double heightMm) {
  width->setText(millimetreText(widthMm));
  height->setText(millimetreText(heightMm));
}

// A width of 0 is accepted; the save message gives 0 as "no labels".
bool TPrinterForm::labelWidth(double& millimetres) const { return readSize(width, 0, millimetres); }

bool TPrinterForm::labelHeight(double& millimetres) const {
  // A label needs some height; only its width switches printing off.
  double value = 0;
  // readSize accepts 0 because its lower bound is 0, so zero is refused here: "0" reads as 0 and
  // returns false, while "0.5" gives 0.5.
  if (!readSize(height, 0, value) || value == 0) return false;
  millimetres = value;
  return true;
}

void TPrinterForm::saveActionExecute() {
  // Both sizes are checked before the dialog closes, so its opener never
  // takes one value and not the other.
  double ignored = 0;
  if (!labelWidth(ignored)) {
    // The width is checked first, so with both sizes bad only the width message shows and the
    // width edit gets the focus.
    messageBox(QStringLiteral("紙張寬度必須是 0 至 %1 的數字 (0: 不列印標籤).").arg(largestLabelMm), this);
    width->setFocus();
    return;
  }
  if (!labelHeight(ignored)) {
    messageBox(QStringLiteral("紙張高度必須是大過 0 而不超過 %1 的數字.").arg(largestLabelMm), this);
    height->setFocus();
    return;
  }
  // Reached only when both sizes are valid.
  done(mrOk);
}

void TPrinterForm::cancelActionExecute() { done(mrCancel); }

// Closing the window goes through the same path as Esc and ends with mrCancel.
void TPrinterForm::reject() { cancelActionExecute(); }

void TPrinterForm::helpActionExecute() { openHelpPage(QStringLiteral("Label.htm")); }
