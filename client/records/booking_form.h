// TBookingForm ("預約資料表格"): one appointment: the patient, the day and
// the time, and the patient's remark, which the receptionist may change
// while booking. The booking list opens it for insert and update and sends
//   "Booking" [oid], the Booking record, the remark text
// (the server stores the remark as the patient's). A get reply holds the
// Booking record; the editor then fetches the patient itself.
//
// The patient is chosen through the patient picker (F2), by typing the
// patient number and Enter (one match is taken without showing the list),
// or created on the spot through the patient list's insert (F3).
//
// The day is typed or picked in a DateField; the time in a field masked
// "!90:00", where typed digits fill hour and minute ("2330" is 23:30).
//
// The remark sent is settled with the patient's stored one just before the
// save (PatientRemark).
//
// Checks: no patient says "請輸入病人編號."; a day that is not a date says
// so (DateField::checkDate); a time outside 00:00-23:59 or left
// incomplete says "預約時間錯誤".
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include "client/records/patient_remark.h"
#include "client/records/record_editor.h"

class DateField;
class QLineEdit;

class TBookingForm : public RecordEditor {
  Q_OBJECT

 public:
  explicit TBookingForm(QWidget* owner = nullptr);

  // The record id of the patient chosen; 0 while none is.
  int32_t patientOid() const { return chosenPatient; }
  // Chooses the patient of a patient list row (as the picker gives it):
  // its record id, and its number, names and remark shown.
  void takePatientRow(const PickedRow& row);

 protected:
  void showRecord(ServerReply& reply) override;
  bool checkInput() override;
  EditedRecord filledRecord() override;
  bool settleBeforeSending() override;

 private:
  void searchActionExecute();
  void addPatientActionExecute();
  void idKeyPress();

  Cp950LineEdit* id;
  Cp950LineEdit* engName;
  Cp950LineEdit* chiName;
  DateField* transDate;
  QLineEdit* transTime;
  MemoEdit* remark;
  QAction* searchAction;
  QAction* addPatientAction;

  int32_t chosenPatient = 0;
  PatientRemark remarkShown;  // the remark as the patient had it when taken
  // What the save sends for the remark (settleBeforeSending).
  PatientRemark::Send remarkToSend = PatientRemark::Send::typed;

  // Fetches patient `oid` and shows its number, names and remark; false
  // (fields unchanged) when the server does not answer with the record.
  bool showPatient(int32_t oid);
};

// True for a time of day that readTypedTime reads ("9:30", "23:30",
// "2330"; 00:00 to 23:59).
bool isTimeOfDay(const QString& text);
