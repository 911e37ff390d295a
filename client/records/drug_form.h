// TDrugForm ("藥物資料表格"): a drug with its stock, its usual quantity per
// dose and the text printed on its labels. The drug list opens it for
// insert and update and sends
//   "Drug" [oid], the Drug record.
// A get reply holds the Drug record alone.
//
// A new drug's label text starts with the two usual lines. "加入" appends a
// phrase from the label text picker as a new last line; "載入" replaces
// the label text with another drug's (picked, then fetched); "標籤字樣"
// shows the label text list in full for maintaining the phrases; "標籤格式"
// shows the label layout designer and then commits the local database,
// where the designer keeps the layout.
//
// Checks on Save: an empty name says "名稱錯誤", an empty id "編號錯誤", an
// id that is not a number says so; a stock or quantity that is not a plain
// decimal number refuses Save without a message (the field gets the focus).
//
// Thread-safety: GUI thread only.
#pragma once

#include "client/records/record_editor.h"

class TDrugForm : public RecordEditor {
  Q_OBJECT

 public:
  explicit TDrugForm(QWidget* owner = nullptr);

 protected:
  void showRecord(ServerReply& reply) override;
  bool checkInput() override;
  EditedRecord filledRecord() override;

 private:
  // The stock as the stored record showed it: kept as it is even when
  // below zero; a stock typed anew must not be.
  QString storedStock;
  void insertButtonClick();
  void importButtonClick();
  void labelButtonClick();
  void labelSetupButtonClick();

  Cp950LineEdit* id;
  Cp950LineEdit* name;
  MemoEdit* function;
  MemoEdit* remark;
  Cp950LineEdit* totalQuantity;
  Cp950LineEdit* quantity;
  MemoEdit* label;
  QPushButton* insertButton;
  QPushButton* importButton;
  QPushButton* labelButton;
  QPushButton* labelSetupButton;
};

// The label text of a new drug.
QString defaultDrugLabel();
