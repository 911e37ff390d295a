// The booking editor.

#include "client/records/booking_form.h"

#include <QAction>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "client/records/date_field.h"
#include "client/records/list_description.h"
#include "client/records/memo_edit.h"
#include "client/shell/enter_key.h"
#include "client/shell/module_screens.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/typed_dates.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "engine286/engine.h"
#include "service/schema.h"

// Only tests whether readTypedTime yields a value; the time itself is discarded here and read
// again by filledRecord.
bool isTimeOfDay(const QString& text) { return readTypedTime(text).has_value(); }

TBookingForm::TBookingForm(QWidget* owner)
    : RecordEditor(owner, QStringLiteral("預約資料表格"), QStringLiteral("booking.htm")) {
  id = newEdit(true);
  engName = newEdit(false);
  engName->setReadOnly(true);
  chiName = newEdit(false);
  chiName->setReadOnly(true);
  transDate = new DateField(this);
  transDate->setDateRange(firstStampDate(), lastStampDate());
  transTime = new QLineEdit(this);
  // Typed digits fill hour and minute around the fixed ":" ("2330" reads
  // 23:30); Save checks the whole time.
  transTime->setInputMask(QStringLiteral("!90:00;_"));
  selectTextOnFocus(transTime);
  remark = newMemo(90);

  addField(0, 0, QStringLiteral("病人編號:"), id);
  addField(1, 0, QStringLiteral("英文名稱:"), engName);
  addField(2, 0, QStringLiteral("中文名稱:"), chiName);
  addField(3, 0, QStringLiteral("預約日期:"), transDate);
  addField(4, 0, QStringLiteral("預約時間:"), transTime);
  addField(5, 0, QStringLiteral("備註:"), remark);
  fields->setColumnMinimumWidth(1, 320);

  // The F2 and F3 keys go through the actions, so they work wherever the focus is in the form.
  searchAction = addButtonAction(QStringLiteral("尋找病人 F2"), {Qt::Key_F2}, [this] { searchActionExecute(); });
  addPatientAction =
      addButtonAction(QStringLiteral("加入病人 F3"), {Qt::Key_F3}, [this] { addPatientActionExecute(); });

  // A new booking: now.
  TDateTime now = localNow();
  // Date and time both come from the one `now`, so they cannot disagree, as two clock reads around
  // midnight could.
  transDate->setValue(now);
  transTime->setText(QString::fromStdString(dbDateTime(now).timeText()));

  // Enter in the number field looks the patient up instead of moving on; the date and time fields
  // only move on.
  onEnterKey(id, [this] { idKeyPress(); });
  onEnterKey(transDate, [this] { focusNextChild(); });
  onEnterKey(transTime, [this] { focusNextChild(); });
  setTabOrder(id, transDate);
  setTabOrder(transDate, transTime);
  setTabOrder(transTime, remark);
  nameControls({{id, "id"}, {engName, "engName"}, {chiName, "chiName"}, {transDate, "transDate"},
                {transTime, "transTime"}, {remark, "remark"}, {searchAction, "searchAction"},
                {addPatientAction, "addPatientAction"}});
  // Width 480, and height just as tall as the layout asks.
  resize(480, sizeHint().height());
}

// Cells missing from the row give "" through QList::value, so a short row blanks those fields
// rather than failing.
void TBookingForm::takePatientRow(const PickedRow& row) {
  chosenPatient = row.oid;
  id->setText(row.cells.value(listCell::number));
  engName->setText(row.cells.value(listCell::name));
  chiName->setText(row.cells.value(listCell::patientChiName));
  remark->setText(row.cells.value(listCell::patientRemark));
  // Records the remark as now shown; settleBeforeSending compares the field against it to tell
  // whether the receptionist changed it.
  remarkShown.taken(remark->toPlainText());
  saveButton->setFocus();
}

void TBookingForm::searchActionExecute() {
  // A dismissed picker gives nullopt and leaves the chosen patient and the fields as they were.
  if (std::optional<PickedRow> row = pick(QStringLiteral("Patient"))) takePatientRow(*row);
}

// With an empty number, Enter opens the full picker. Otherwise the typed text goes as the search
// value under the "編號:" field.
void TBookingForm::idKeyPress() {
  QString typed = id->text().trimmed();
  if (typed.isEmpty()) {
    searchActionExecute();
    return;
  }
  PickerRequest request{QStringLiteral("Patient"), QStringLiteral("編號:"), typed, true};
  if (std::optional<PickedRow> row = pick(request)) takePatientRow(*row);
}

// The inserter returns the new patient's record id, or 0 when nothing was added. The new patient
// becomes the chosen one only when its fetch succeeds; otherwise the earlier choice stays.
void TBookingForm::addPatientActionExecute() {
  ListInserter insert = listInserter();
  if (!insert) {
    messageBox(screenNotAvailableText(), this);
    return;
  }
  int32_t oid = insert(this, connection, QStringLiteral("Patient"));
  if (oid == 0) return;
  if (showPatient(oid)) {
    chosenPatient = oid;
    saveButton->setFocus();
  }
}

// The fields are written only after the whole record has been read, so every false return leaves
// them as they were. A status other than statusOk returns false without a message, while a
// malformed record is reported. The number shown is patient.id, not the record id `oid`.
bool TBookingForm::showPatient(int32_t oid) {
  if (connection == nullptr) return false;
  ServerReply reply = fetchRecord(*connection, QStringLiteral("Patient"), oid);
  if (reply.readInt32() != statusOk) return false;
  Patient patient;
  if (ReplyProblem problem = readRecordFrom(reply, patient)) {
    reportBadReply("the fetch of a patient", problem, this);
    return false;
  }
  id->setText(QString::number(patient.id));
  engName->setCp950(patient.engName);
  chiName->setCp950(patient.chiName);
  remark->setCp950(patient.remark);
  remarkShown.taken(remark->toPlainText());
  return true;
}

void TBookingForm::showRecord(ServerReply& reply) {
  Booking record;
  reply.readRecord(record);
  dbDateTime when = record.transDate;
  transDate->setValue(when.toTDateTime());
  transTime->setText(QString::fromStdString(when.timeText()));
  // The reference's record id becomes the chosen patient before its fields are fetched.
  chosenPatient = int32_t(record.patient.getOid());
  // Kept so filledRecord sends the same version back with the save.
  loadedVersion = record.version;
  showPatient(chosenPatient);
}

// The checks run in the order patient, date, time; the first to fail puts the focus on its field
// and stops the save.
bool TBookingForm::checkInput() {
  if (chosenPatient == 0) {
    messageBox(QStringLiteral("請輸入病人編號."), this);
    id->selectAll();
    id->setFocus();
    return false;
  }
  if (!transDate->checkDate(QStringLiteral("預約日期"))) return false;
  // For example, "24:00" fails here, while "09:30" passes.
  if (!isTimeOfDay(transTime->text())) {
    messageBox(QStringLiteral("預約時間錯誤, 請輸入 時:分, 例如 09:30"), this);
    transTime->setFocus();
    return false;
  }
  return true;
}

// Reads the remarkToSend choice that settleBeforeSending left.
EditedRecord TBookingForm::filledRecord() {
  FilledBooking filled;
  Booking& record = filled.record;
  record.transDate = dbDateTime(transDate->value());
  // checkInput passed: the time reads, and goes in as "HH:MM".
  QTime time = readTypedTime(transTime->text()).value_or(QTime(0, 0));
  // The time goes in as zero-padded text: a typed "9:30" is stored as "09:30".
  record.transDate.setTime(time.toString(QStringLiteral("HH:mm")).toLatin1().constData());
  record.patient = dbReference<Patient>(oid_t(chosenPatient));
  record.version = loadedVersion;
  // With `stored`, the patient's stored bytes go unchanged. Any other choice sends the field's
  // text converted to CP950.
  if (remarkToSend == PatientRemark::Send::stored) {
    filled.extras.patientRemark = remarkShown.storedBytes();
  } else {
    remark->cp950(filled.extras.patientRemark);
  }
  return filled;
}

// The choice is kept in remarkToSend for filledRecord. `stored` and `loaded` both put the stored
// remark in the field. Only `stored` and `typed` let the save go on; `loaded` and `back` stop it.
bool TBookingForm::settleBeforeSending() {
  remarkToSend = remarkShown.settle(connection, chosenPatient, remark->toPlainText(), this);
  switch (remarkToSend) {
    case PatientRemark::Send::stored:
      remark->setCp950(remarkShown.storedBytes());
      return true;
    case PatientRemark::Send::typed:
      return true;
    case PatientRemark::Send::loaded:
      remark->setCp950(remarkShown.storedBytes());
      return false;
    case PatientRemark::Send::back:
      return false;
  }
  // Reached only with a value outside the four enumerators.
  return false;
}
