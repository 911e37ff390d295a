// TIllForm ("病患資料表格"): an illness with its standard fee and its usual
// drugs. The illness list opens it for insert and update and sends
//   "Ill" [oid], the Ill record, the drug oids in grid order, int32 0.
// A get reply holds the Ill record, then the drug rows (oid text, drug
// number, name, usual quantity; ended by an empty string).
//
// Checks: an empty name says "名稱錯誤", an empty id "編號錯誤"; an id or a
// fee that is not a number says so. The fee may carry "," separators
// ("1,200" is 1200). F2 adds a drug through the drug picker ("藥物已加入."
// when it is listed already), F4 removes the selected one after asking.
//
// Thread-safety: GUI thread only.
#pragma once

#include "client/records/record_editor.h"

class ChildGrid;

class TIllForm : public RecordEditor {
  Q_OBJECT

 public:
  explicit TIllForm(QWidget* owner = nullptr);

 protected:
  void showRecord(ServerReply& reply) override;
  bool checkInput() override;
  EditedRecord filledRecord() override;

 private:
  void addDrugActionExecute();
  void removeDrugActionExecute();

  Cp950LineEdit* id;
  Cp950LineEdit* name;
  MemoEdit* description;
  MemoEdit* remark;
  Cp950LineEdit* price;
  ChildGrid* drugs;
  QAction* addDrugAction;
  QAction* removeDrugAction;
  QPushButton* insertButton;
  QPushButton* deleteButton;
};
