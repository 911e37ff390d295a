// halvenor_editor_screens: the screenshot tool of the record editors
// (scripts/screenshot.sh). Each editor opens with sample data and no
// server.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include "client/records/booking_form.h"
#include "client/records/child_grid.h"
#include "client/records/date_field.h"
#include "client/records/drug_form.h"
#include "client/records/ill_form.h"
#include "client/records/label_form.h"
#include "client/records/memo_edit.h"
#include "client/records/patient_form.h"
#include "platform/tdatetime.h"
#include "server/dialogs/cp950_line_edit.h"
#include "server/dialogs/screenshot_hook.h"

namespace {

std::unique_ptr<QWidget> patientForm() {
  auto form = std::make_unique<TPatientForm>();
  form->id->setText(QStringLiteral("1024"));
  form->engName->setText(QStringLiteral("CHAN TAI MAN"));
  form->chiName->setText(QStringLiteral("陳大文"));
  form->hkid->setText(QStringLiteral("A123456(7)"));
  form->regDate->setValue(EncodeDate(2024, 3, 5));
  form->birthDate->setValue(EncodeDate(1975, 8, 21));
  form->tel->setText(QStringLiteral("2345 6789"));
  form->mobile->setText(QStringLiteral("9123 4567"));
  form->address->setText(QStringLiteral("香港九龍彌敦道 123 號\n5 樓 B 室"));
  form->contactPerson->setText(QStringLiteral("陳太"));
  form->contactTel->setText(QStringLiteral("9876 5432"));
  form->remark->setText(QStringLiteral("對盤尼西林敏感"));
  form->ills->appendRow({QStringLiteral("8201"), QStringLiteral("1001"), QStringLiteral("傷風感冒 COMMON COLD")});
  form->ills->appendRow({QStringLiteral("8202"), QStringLiteral("1002"), QStringLiteral("高血壓 HYPERTENSION")});
  return form;
}

std::unique_ptr<QWidget> bookingForm() {
  auto form = std::make_unique<TBookingForm>();
  form->patientOid = 8300;
  form->id->setText(QStringLiteral("1024"));
  form->engName->setText(QStringLiteral("CHAN TAI MAN"));
  form->chiName->setText(QStringLiteral("陳大文"));
  form->transDate->setValue(EncodeDate(2024, 3, 5));
  form->transTime->setText(QStringLiteral("09:30"));
  form->remark->setText(QStringLiteral("對盤尼西林敏感\n覆診: 量血壓"));
  return form;
}

std::unique_ptr<QWidget> illForm() {
  auto form = std::make_unique<TIllForm>();
  form->id->setText(QStringLiteral("1001"));
  form->name->setText(QStringLiteral("傷風感冒 COMMON COLD"));
  form->description->setText(QStringLiteral("流鼻水, 喉嚨痛, 輕微發燒"));
  form->remark->setText(QStringLiteral("多喝水, 多休息"));
  form->price->setText(QStringLiteral("1,200"));
  form->drugs->appendRow({QStringLiteral("8401"), QStringLiteral("1001"), QStringLiteral("撲熱息痛 Paracetamol 500mg"),
                          QStringLiteral("2.00")});
  form->drugs->appendRow(
      {QStringLiteral("8402"), QStringLiteral("1003"), QStringLiteral("止咳水 Cough Syrup"), QStringLiteral("10.00")});
  return form;
}

std::unique_ptr<QWidget> drugForm() {
  auto form = std::make_unique<TDrugForm>();
  form->id->setText(QStringLiteral("1001"));
  form->name->setText(QStringLiteral("撲熱息痛 Paracetamol 500mg"));
  form->function->setText(QStringLiteral("退燒, 止痛"));
  form->remark->setText(QStringLiteral("每日不可超過 8 粒"));
  form->totalQuantity->setText(QStringLiteral("1200.00"));
  form->quantity->setText(QStringLiteral("2.00"));
  form->label->appendLine(QStringLiteral("餐後服 After meal"));
  return form;
}

std::unique_ptr<QWidget> labelForm() {
  auto form = std::make_unique<TLabelForm>();
  form->id->setText(QStringLiteral("1002"));
  form->name->setText(QStringLiteral("餐前/ 後    Before and After meal\n如有不適, 請停服並求診"));
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  registerScreen(QStringLiteral("patient-form"), patientForm);
  registerScreen(QStringLiteral("booking-form"), bookingForm);
  registerScreen(QStringLiteral("ill-form"), illForm);
  registerScreen(QStringLiteral("drug-form"), drugForm);
  registerScreen(QStringLiteral("label-form"), labelForm);
  return runScreenshotTool(argc, argv);
}
