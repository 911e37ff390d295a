// The label phrase editor.
#include "client/records/label_form.h"

#include <QAction>
#include <QGridLayout>
#include <QPushButton>

#include "client/records/list_description.h"
#include "client/records/memo_edit.h"
#include "client/shell/server_session.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "service/schema.h"

TLabelForm::TLabelForm(QWidget* owner) : RecordEditor(owner, QStringLiteral("標籤表格"), QStringLiteral("Label.htm")) {
  id = newIdEdit(true);
  name = newMemo(110);
  addField(0, 0, QStringLiteral("編號:"), id);
  addField(1, 0, QStringLiteral("形容:"), name);
  fields->setColumnMinimumWidth(1, 360);
  addButtonAction(QStringLiteral("加入"), {}, [this] { insertButtonClick(); }, &insertButton);
  nameControls({{id, "id"}, {name, "name"}, {insertButton, "insertButton"}});
  resize(470, sizeHint().height());
}

void TLabelForm::showRecord(ServerReply& reply) {
  Label record;
  reply.readRecord(record);
  id->setText(QString::number(record.id));
  name->setCp950(record.name);
  loadedVersion = record.version;
}

bool TLabelForm::checkInput() {
  // The phrase is a memo, so its text is read with toPlainText; a blank phrase is refused before
  // the id is looked at.
  if (refuseEmpty(name, name->toPlainText(), QStringLiteral("形容錯誤"))) return false;
  if (refuseEmpty(id, id->text(), QStringLiteral("編號錯誤"))) return false;
  idValue(id);
  return true;
}

EditedRecord TLabelForm::filledRecord() {
  FilledLabel filled;
  Label& record = filled.record;
  record.id = idValue(id);
  record.name = keep(name);
  record.version = loadedVersion;
  return filled;
}

// A cancelled pick leaves the phrase unchanged; a picked phrase is added as a new last line rather
// than replacing what is there.
void TLabelForm::insertButtonClick() {
  if (std::optional<PickedRow> row = pick(QStringLiteral("Label"))) name->appendLine(row->cells.value(listCell::name));
}

QString TLabelForm::phrase() const { return name->toPlainText(); }

void TLabelForm::setPhrase(const QString& text) { name->setText(text); }

// The dialog lives on the stack for this call only. It opens with `text` and writes `text` back
// only when exec returns mrOk, so a cancel leaves the caller's text as it was. The width of 650 is
// set after the constructor's own resize to 470.
bool editLabelText(QWidget* owner, ServerSession* connection, QString& text) {
  TLabelForm form(owner);
  form.setConnection(connection);
  form.setPhrase(text);
  form.resize(650, form.height());
  if (form.exec() != mrOk) return false;
  text = form.phrase();
  return true;
}
