// RecordEditor: the one flow that every record editor of the client shares
// (patient, booking, illness, drug, label text), so that each editor only
// supplies its fields.
//
//   Save "儲存 F8"   runs the editor's checks (checkInput); when they pass
//                    the dialog closes with mrOk, otherwise it stays open
//                    with what was typed, after the check has said why.
//   Cancel "取消 Esc" closes with mrCancel and touches no database.
//   Help "說明 F1"    opens the editor's help page when it exists.
//   formToRecord     runs the same checks (an opener may call it without
//                    Save); on success it rewinds textBuffer and gives the
//                    record and extras the editor fills; on refusal it
//                    gives nothing.
//   recordToForm     lets the editor read its record (and child rows).
//
// The checks include every text: a field holding a character that code
// page 950 cannot store refuses the input, naming the field, instead of
// sending a changed text. A typed number that does not convert (a
// ConversionError thrown by checkInput) refuses the input with the
// conversion's message.
//
// Edits and memos select their text when they get the focus and show a
// pale background while they have it.
//
// Pickers are opened only through recordPicker(); while none is
// registered the editor says that the list is not available.
//
// The controls are the editor's own; tests find them by their object
// names: "saveAction", "cancelAction", "helpAction", "saveButton", and
// each editor's fields, buttons and actions by their members' names
// (nameControls, record_edit_form.h).
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QString>
#include <optional>
#include <string>

#include "client/records/record_edit_form.h"

class Cp950LineEdit;
class MemoEdit;
class QAction;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

class RecordEditor : public TRecordEditForm {
  Q_OBJECT

 public:
  RecordEditor(QWidget* owner, const QString& caption, const QString& helpPage);

  void recordToForm(ServerReply& reply) final;
  std::optional<EditedRecord> formToRecord() final;

 protected:
  // Reads the record at the reply's read position (and the table's child
  // rows), shows it and keeps its version in loadedVersion.
  virtual void showRecord(ServerReply& reply) = 0;
  // Checks the input, saying why it refuses; changes nothing. May throw
  // ConversionError for a number that does not convert.
  virtual bool checkInput() = 0;
  // The record built from the fields, and the table's extras. Only called
  // after checkInput passed; texts go through textBuffer.
  virtual EditedRecord filledRecord() = 0;
  // Just before the record is built for sending, after the checks: what
  // must be settled with the server first (the booking's remark). False,
  // after telling the user, when nothing is to be sent now.
  virtual bool settleBeforeSending() { return true; }

  // ---- Building the form ----
  // The grid of labelled fields; addField puts `label` (right-aligned) in
  // column `column` * 2 and the field beside it, spanning `span` field
  // columns.
  QGridLayout* fields;
  // The row of buttons under the fields, before Save, Cancel and Help.
  QHBoxLayout* buttons;
  QLabel* addField(int row, int column, const QString& label, QWidget* field, int span = 1);
  // A one-line text field; `upper` makes typed letters upper case.
  Cp950LineEdit* newEdit(bool upper, const QString& initial = QString());
  MemoEdit* newMemo(int height);
  // Makes `edit` select its whole text when it gets the focus, as the
  // edits of newEdit do (so typing replaces what it shows).
  void selectTextOnFocus(QLineEdit* edit);
  // A numeric id field starting at "0".
  Cp950LineEdit* newIdEdit(bool skippedByTab);
  // Adds an action of this form with its button in the button row.
  QAction* addButtonAction(const QString& caption, const QList<QKeySequence>& keys,
                           std::function<void()> handler, QPushButton** button = nullptr);

  // ---- Checks and texts ----
  // True when `edit`'s text with leading blanks removed is empty: then the
  // message box says `message`, the edit gets the focus and true is given.
  bool refuseEmpty(QWidget* edit, const QString& text, const QString& message);
  // The record id typed into `id`, strictly converted (throws
  // ConversionError).
  static int32_t idValue(const Cp950LineEdit* id);
  // A copy in textBuffer of the field's bytes.
  const char* keep(const Cp950LineEdit* edit);
  const char* keep(const MemoEdit* memo);

  // ---- Pickers and the server ----
  // The row the user picked, or none (cancelled, or no list available).
  std::optional<PickedRow> pick(const PickerRequest& request);
  // The list of `table`, shown for the user to choose from.
  std::optional<PickedRow> pick(const QString& table);

  void reject() override;  // Esc and the close box: Cancel

  QPushButton* saveButton;  // where the focus goes once a patient is chosen

 private:
  void saveActionExecute();
  void cancelActionExecute();
  void helpActionExecute();

  // Every edit and memo of the form can be stored as code page 950; else
  // says which cannot and gives false.
  bool textsStorable();
  bool checked();

  QString helpPage_;
  int fieldRows_ = 0;
  QAction* saveAction;
  QAction* cancelAction;
  QAction* helpAction;
};
