// The shared flow of the record editors.
#include "client/records/record_editor.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "client/records/memo_edit.h"
#include "client/records/storable_text.h"
#include "client/shell/help_pages.h"
#include "client/shell/module_screens.h"
#include "client/shell/number_parsing.h"
#include "client/shell/upper_case_entry.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"

namespace {

// This is the dynamic property under which addField stores a field's label. textsStorable reads it
// back to name a field that cannot be stored.
const char* const fieldLabelProperty = "fieldLabel";

// Selects an edit's whole text when it gets the focus (after the click
// that gave it the focus has placed the cursor).
class SelectOnFocus : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      // The filter is installed only by selectTextOnFocus, on QLineEdits.
      auto* edit = static_cast<QLineEdit*>(watched);
      // A zero-delay timer runs selectAll after the focus event is done. Using the edit as context
      // drops the call if the edit is destroyed first.
      QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
    }
    // The event is passed on, not consumed, so the edit still gets its focus.
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

RecordEditor::RecordEditor(QWidget* owner, const QString& caption, const QString& helpPage)
    : TRecordEditForm(owner), helpPage_(helpPage) {
  setWindowTitle(caption);
  setStyleSheet(QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus { background-color: #fff8d0; }"));

  auto* outer = new QVBoxLayout(this);
  fields = new QGridLayout;
  fields->setHorizontalSpacing(8);
  fields->setVerticalSpacing(6);
  outer->addLayout(fields, 1);
  buttons = new QHBoxLayout;
  outer->addLayout(buttons);

  saveAction = addFormAction(this, QStringLiteral("儲存 F8"), {Qt::Key_F8}, [this] { saveActionExecute(); });
  saveAction->setToolTip(QStringLiteral("儲存資料"));
  cancelAction = addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape}, [this] { cancelActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });
  buttons->addStretch(1);
  saveButton = actionButton(saveAction, this);
  saveButton->setToolTip(saveAction->toolTip());
  buttons->addWidget(saveButton);
  buttons->addWidget(actionButton(cancelAction, this));
  // The stretch plus Save, Cancel and Help make four items in the row; addButtonAction counts on
  // that.
  buttons->addWidget(actionButton(helpAction, this));
  // The editor-specific buttons go in front of the stretch.
  buttons->setContentsMargins(0, 8, 0, 0);
  nameControls({{saveAction, "saveAction"},
                {cancelAction, "cancelAction"},
                {helpAction, "helpAction"},
                {saveButton, "saveButton"}});
}

void RecordEditor::saveActionExecute() {
  if (checked()) done(mrOk);
}

void RecordEditor::cancelActionExecute() { done(mrCancel); }

void RecordEditor::helpActionExecute() { openHelpPage(helpPage_); }

void RecordEditor::reject() { cancelActionExecute(); }

void RecordEditor::recordToForm(ServerReply& reply) { showRecord(reply); }

std::optional<EditedRecord> RecordEditor::formToRecord() {
  // Settling with the server happens only after the checks have passed, since it may read from the
  // server and ask the user.
  if (!checked() || !settleBeforeSending()) return std::nullopt;
  // Texts kept for an earlier, unsent record are let go before filledRecord fills the buffer
  // again.
  textBuffer.rewind();
  return filledRecord();
}

bool RecordEditor::checked() {
  bool passed = false;
  // passed is set only when the lambda completes, so a throw from checkInput leaves it false.
  // textsStorable runs only after checkInput passes.
  runHandler(this, [&] { passed = checkInput() && textsStorable(); });
  return passed;
}

bool RecordEditor::textsStorable() {
  std::string bytes;
  for (Cp950LineEdit* edit : findChildren<Cp950LineEdit*>()) {
    // Read-only edits are skipped. The first field that cannot be stored ends the check, with
    // edits checked before memos.
    if (edit->isReadOnly() || edit->cp950(bytes)) continue;
    refuseUnstorableText(this, edit->property(fieldLabelProperty).toString(), edit);
    return false;
  }
  for (MemoEdit* memo : findChildren<MemoEdit*>()) {
    if (memo->cp950(bytes)) continue;
    refuseUnstorableText(this, memo->property(fieldLabelProperty).toString(), memo);
    return false;
  }
  return true;
}

QLabel* RecordEditor::addField(int row, int column, const QString& label, QWidget* field, int span) {
  auto* caption = new QLabel(label, this);
  // Beside a one-line field the caption is centred on it; beside a memo
  // or a grid it stands at the top.
  bool tall = qobject_cast<QAbstractScrollArea*>(field) != nullptr;
  caption->setAlignment(Qt::AlignRight | (tall ? Qt::AlignTop : Qt::AlignVCenter));
  if (tall) caption->setContentsMargins(0, 4, 0, 0);
  caption->setBuddy(field);
  field->setProperty(fieldLabelProperty, label);
  fields->addWidget(caption, row, column * 2);
  // A field spans span*2-1 grid columns. For example, at column 0 with span 2, the caption sits in
  // grid column 0 and the field covers grid columns 1 to 3, over the second caption's place.
  fields->addWidget(field, row, column * 2 + 1, 1, span * 2 - 1);
  return caption;
}

Cp950LineEdit* RecordEditor::newEdit(bool upper, const QString& initial) {
  auto* edit = new Cp950LineEdit(this);
  edit->setText(initial);
  if (upper) setUpperCaseEntry(edit);
  selectTextOnFocus(edit);
  return edit;
}

void RecordEditor::selectTextOnFocus(QLineEdit* edit) { edit->installEventFilter(new SelectOnFocus(edit)); }

MemoEdit* RecordEditor::newMemo(int height) {
  auto* memo = new MemoEdit(this);
  memo->setMinimumHeight(height);
  memo->setMaximumHeight(height);
  return memo;
}

Cp950LineEdit* RecordEditor::newIdEdit(bool skippedByTab) {
  Cp950LineEdit* id = newEdit(true, QStringLiteral("0"));
  // Click focus keeps the id out of the Tab chain.
  if (skippedByTab) id->setFocusPolicy(Qt::ClickFocus);
  return id;
}

QAction* RecordEditor::addButtonAction(const QString& caption, const QList<QKeySequence>& keys,
                                       std::function<void()> handler, QPushButton** button) {
  QAction* action = addFormAction(this, caption, keys, std::move(handler));
  QPushButton* made = actionButton(action, this);
  // The button is not auto-default, so Enter in the form does not press it.
  made->setAutoDefault(false);
  // In front of the stretch that leads to Save, Cancel and Help.
  buttons->insertWidget(buttons->count() - 4, made);
  if (button != nullptr) *button = made;
  return action;
}

bool RecordEditor::refuseEmpty(QWidget* edit, const QString& text, const QString& message) {
  qsizetype first = 0;
  while (first < text.size() && text.at(first).isSpace()) first++;
  if (first < text.size()) return false;
  messageBox(message, this);
  edit->setFocus();
  return true;
}

int32_t RecordEditor::idValue(const Cp950LineEdit* id) { return strictTextToInt(id->text()); }

const char* RecordEditor::keep(const Cp950LineEdit* edit) {
  std::string bytes;
  // The result is ignored here because textsStorable has already refused any field whose text has
  // no code page 950 form.
  edit->cp950(bytes);
  // The text lives in textBuffer until requestSent or the next formToRecord rewinds it.
  return textBuffer.add(bytes.c_str());
}

const char* RecordEditor::keep(const MemoEdit* memo) {
  std::string bytes;
  memo->cp950(bytes);
  return textBuffer.add(bytes.c_str());
}

std::optional<PickedRow> RecordEditor::pick(const PickerRequest& request) {
  RecordPicker picker = recordPicker();
  if (!picker) {
    messageBox(screenNotAvailableText(), this);
    return std::nullopt;
  }
  // connection is whatever setConnection last gave, or null if it was never called.
  return picker(this, connection, request);
}

std::optional<PickedRow> RecordEditor::pick(const QString& table) {
  PickerRequest request;
  // The other request fields keep their defaults: no search text and no single-match shortcut.
  request.table = table;
  return pick(request);
}
