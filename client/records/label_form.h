// TLabelForm ("標籤表格"): one label phrase, a stock dosage instruction that
// drug label texts are built from. The label text list opens it for
// insert and update and sends
//   "Label" [oid], the Label record.
// A get reply holds the Label record alone. "加入" appends a phrase from
// the label text picker as a new last line.
//
// Checks on Save: an empty phrase says "形容錯誤", an empty id "編號錯誤",
// an id that is not a number says so.
//
// The consultation editor uses the same dialog, widened, to edit one drug
// row's label text: editLabelText.
//
// Thread-safety: GUI thread only.
#pragma once

#include "client/records/record_editor.h"

class TLabelForm : public RecordEditor {
  Q_OBJECT

 public:
  explicit TLabelForm(QWidget* owner = nullptr);

  // The phrase ("形容:").
  QString phrase() const;
  void setPhrase(const QString& text);

 protected:
  void showRecord(ServerReply& reply) override;
  bool checkInput() override;
  EditedRecord filledRecord() override;

 private:
  void insertButtonClick();

  Cp950LineEdit* id;
  MemoEdit* name;
  QPushButton* insertButton;
};

// Edits `text` in a label text dialog 650 wide (its phrase picker uses
// `connection`); true with the new text when the user saved. Sends
// nothing.
bool editLabelText(QWidget* owner, ServerSession* connection, QString& text);
