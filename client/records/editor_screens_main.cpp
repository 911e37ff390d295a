// halvenor_editor_screens: the screenshot tool of the record editors
// (scripts/screenshot.sh). Each editor opens with sample data and no
// server.
#include <QApplication>
#include <algorithm>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QLineEdit>

#include "client/records/booking_form.h"
#include "client/records/child_grid.h"
#include "client/records/date_field.h"
#include "client/records/drug_form.h"
#include "client/records/ill_form.h"
#include "client/records/label_form.h"
#include "client/records/memo_edit.h"
#include "client/records/patient_form.h"
#include "client/shell/stale_record.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/screenshot_hook.h"
#include "common/dialogs/yes_no_form.h"
#include "platform/tdatetime.h"

namespace {

// The editor's control named `name`, as the editor names its members.
template <class T>
T* part(QWidget& form, const char* name) {
  // findChild searches the form's whole child tree and returns nullptr when no object of type T
  // bears the name, so a misspelt name or a wrong type gives nullptr here.
  return form.findChild<T*>(QString::fromLatin1(name));
}

// Types `text` into the edit or memo named `name`.
void fill(QWidget& form, const char* name, const QString& text) {
  // The lookup takes any QObject and then tries both kinds; a control that is neither a QLineEdit
  // nor a MemoEdit, or is absent, is left alone without a message.
  QObject* control = part<QObject>(form, name);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(text);
  if (auto* memo = qobject_cast<MemoEdit*>(control)) memo->setText(text);
}

// Each builder hands a filled editor to registerScreen; the names used must match those the editor
// gives its controls (TDrugForm's nameControls, for one).
std::unique_ptr<QWidget> patientForm() {
  auto form = std::make_unique<TPatientForm>();
  fill(*form, "id", QStringLiteral("1024"));
  fill(*form, "engName", QStringLiteral("CHAN TAI MAN"));
  fill(*form, "chiName", QStringLiteral("陳大文"));
  fill(*form, "hkid", QStringLiteral("A123456(7)"));
  // Dates go in through setValue as a TDateTime, so each DateField shows them in its own
  // yyyy/mm/dd form.
  part<DateField>(*form, "regDate")->setValue(EncodeDate(2024, 3, 5));
  part<DateField>(*form, "birthDate")->setValue(EncodeDate(1975, 8, 21));
  fill(*form, "tel", QStringLiteral("2345 6789"));
  fill(*form, "mobile", QStringLiteral("9123 4567"));
  fill(*form, "address", QStringLiteral("香港九龍彌敦道 123 號\n5 樓 B 室"));
  fill(*form, "contactPerson", QStringLiteral("陳太"));
  fill(*form, "contactTel", QStringLiteral("9876 5432"));
  fill(*form, "remark", QStringLiteral("對盤尼西林敏感"));
  ChildGrid* ills = part<ChildGrid>(*form, "ills");
  // Each row is a record number with its cells, here the illness's number and name.
  ills->appendRow({8201, {QStringLiteral("1001"), QStringLiteral("傷風感冒 COMMON COLD")}});
  ills->appendRow({8202, {QStringLiteral("1002"), QStringLiteral("高血壓 HYPERTENSION")}});
  return form;
}

std::unique_ptr<QWidget> bookingForm() {
  auto form = std::make_unique<TBookingForm>();
  fill(*form, "id", QStringLiteral("1024"));
  fill(*form, "engName", QStringLiteral("CHAN TAI MAN"));
  fill(*form, "chiName", QStringLiteral("陳大文"));
  part<DateField>(*form, "transDate")->setValue(EncodeDate(2024, 3, 5));
  fill(*form, "transTime", QStringLiteral("09:30"));
  fill(*form, "remark", QStringLiteral("對盤尼西林敏感\n覆診: 量血壓"));
  return form;
}

std::unique_ptr<QWidget> illForm() {
  auto form = std::make_unique<TIllForm>();
  fill(*form, "id", QStringLiteral("1001"));
  fill(*form, "name", QStringLiteral("傷風感冒 COMMON COLD"));
  fill(*form, "description", QStringLiteral("流鼻水, 喉嚨痛, 輕微發燒"));
  fill(*form, "remark", QStringLiteral("多喝水, 多休息"));
  fill(*form, "price", QStringLiteral("1,200"));
  ChildGrid* drugs = part<ChildGrid>(*form, "drugs");
  drugs->appendRow({8401, {QStringLiteral("1001"), QStringLiteral("撲熱息痛 Paracetamol 500mg"), QStringLiteral("2.00")}});
  drugs->appendRow({8402, {QStringLiteral("1003"), QStringLiteral("止咳水 Cough Syrup"), QStringLiteral("10.00")}});
  return form;
}

std::unique_ptr<QWidget> drugForm() {
  auto form = std::make_unique<TDrugForm>();
  fill(*form, "id", QStringLiteral("1001"));
  fill(*form, "name", QStringLiteral("撲熱息痛 Paracetamol 500mg"));
  fill(*form, "function", QStringLiteral("退燒, 止痛"));
  fill(*form, "remark", QStringLiteral("每日不可超過 8 粒"));
  fill(*form, "totalQuantity", QStringLiteral("1200.00"));
  fill(*form, "quantity", QStringLiteral("2.00"));
  // Appended after the two default lines the constructor put in, so the label shows three lines.
  part<MemoEdit>(*form, "label")->appendLine(QStringLiteral("餐後服 After meal"));
  return form;
}

std::unique_ptr<QWidget> labelForm() {
  auto form = std::make_unique<TLabelForm>();
  fill(*form, "id", QStringLiteral("1002"));
  fill(*form, "name", QStringLiteral("餐前/ 後    Before and After meal\n如有不適, 請停服並求診"));
  return form;
}

// After another workstation saved the patient first: the stored record
// beside what was typed, centred over the patient editor, which stays on
// screen with what was typed (as the form sits over its owner).
std::unique_ptr<QWidget> versionConflictKeptEditor() {
  // The editor and the stored record are two separate patient forms; only their tel and remark
  // differ, which is what the comparison shows.
  std::unique_ptr<QWidget> editor = patientForm();
  fill(*editor, "remark", QStringLiteral("對盤尼西林敏感\n今日: 咳嗽三天, 已轉介專科"));
  // Sized to its content after the longer remark, so the grab shows all of it.
  editor->adjustSize();
  std::unique_ptr<QWidget> stored = patientForm();
  fill(*stored, "tel", QStringLiteral("2765 4321"));
  fill(*stored, "remark", QStringLiteral("對盤尼西林敏感"));
  TStaleRecordForm question(QStringLiteral("這記錄已有其他使用者更改了, 不能更改.\n") + typedWorkKeptText() +
                                QStringLiteral("\n") + staleChoiceText(),
                            formFieldTexts(*stored), formFieldTexts(*editor), nullptr);
  // Sized before the grab, which captures the widget at its current size.
  question.resize(560, 300);
  QPixmap below = editor->grab();
  QPixmap over = question.grab();
  // The canvas is as large as the larger grab in each direction, and both grabs are centred on it.
  // Example: an editor of 600 by 500 and the question of 560 by 300 give a 600 by 500 canvas with
  // the question at (20, 100).
  QPixmap picture(std::max(below.width(), over.width()), std::max(below.height(), over.height()));
  picture.fill(QColor(0xd8, 0xd8, 0xd8));
  QPainter painter(&picture);
  painter.drawPixmap((picture.width() - below.width()) / 2, (picture.height() - below.height()) / 2, below);
  QRect box(QPoint((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 2), over.size());
  painter.drawPixmap(box.topLeft(), over);
  painter.setPen(QColor(96, 96, 96));
  // With a one-pixel pen a rectangle covers one pixel more than its size in each direction;
  // shrinking it by one keeps the frame on the question's outer pixels.
  painter.drawRect(box.adjusted(0, 0, -1, -1));
  // Painting must end before the pixmap is handed to the label.
  painter.end();
  auto screen = std::make_unique<QLabel>();
  screen->setPixmap(picture);
  // A fixed size keeps the label exactly as large as the composed picture.
  screen->setFixedSize(picture.size());
  return screen;
}

}  // namespace

int main(int argc, char** argv) {
  // The application must exist before any widget is built.
  QApplication app(argc, argv);
  registerScreen(QStringLiteral("patient-form"), patientForm);
  registerScreen(QStringLiteral("booking-form"), bookingForm);
  registerScreen(QStringLiteral("ill-form"), illForm);
  registerScreen(QStringLiteral("drug-form"), drugForm);
  registerScreen(QStringLiteral("label-form"), labelForm);
  registerScreen(QStringLiteral("version-conflict-kept-editor"), versionConflictKeptEditor);
  return runScreenshotTool(argc, argv);
}
