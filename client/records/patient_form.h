// TPatientForm ("病人資料表格"): a patient's particulars and known
// illnesses. The patient list opens it for insert and update (and through
// the list, the booking editor for a new patient) and sends the record:
//   "Patient" [oid], the Patient record, the illness oids in grid order,
//   int32 0.
// A get reply holds the Patient record, then the illness rows (oid text,
// illness number, name; ended by an empty string).
//
// Checks: an empty id says "編號錯誤"; an id that is not a number says so;
// a registration or birth date that is not a date says so
// (DateField::checkDate). The birth date may be left empty (no date), and
// a new patient's starts empty.
// F4 adds an illness through the illness picker ("病患已加入." when it is
// listed already), F5 removes the selected one after asking.
//
// Thread-safety: GUI thread only.
#pragma once

#include "client/records/record_editor.h"

class ChildGrid;
class DateField;
class QComboBox;

class TPatientForm : public RecordEditor {
  Q_OBJECT

 public:
  explicit TPatientForm(QWidget* owner = nullptr);

 protected:
  void showRecord(ServerReply& reply) override;
  bool checkInput() override;
  EditedRecord filledRecord() override;

 private:
  void addIllActionExecute();
  void removeIllActionExecute();

  Cp950LineEdit* id;
  Cp950LineEdit* engName;
  Cp950LineEdit* chiName;
  Cp950LineEdit* hkid;
  DateField* regDate;
  DateField* birthDate;
  Cp950LineEdit* tel;
  Cp950LineEdit* mobile;
  MemoEdit* address;
  QComboBox* sex;
  Cp950LineEdit* contactPerson;
  Cp950LineEdit* contactTel;
  MemoEdit* remark;
  ChildGrid* ills;
  QAction* addIllAction;
  QAction* removeIllAction;
  QPushButton* insertButton;
  QPushButton* deleteButton;
};
