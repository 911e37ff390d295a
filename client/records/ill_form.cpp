// The illness editor.
#include "client/records/ill_form.h"

#include <QAction>
#include <QGridLayout>
#include <QPushButton>

#include "client/records/child_grid.h"
#include "client/records/field_checks.h"
#include "client/records/list_description.h"
#include "client/records/memo_edit.h"
#include "client/shell/number_parsing.h"
#include "client/shell/server_session.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/message_dialogs.h"
#include "service/schema.h"

TIllForm::TIllForm(QWidget* owner) : RecordEditor(owner, QStringLiteral("病患資料表格"), QStringLiteral("ill.htm")) {
  id = newIdEdit(false);
  name = newEdit(true);
  description = newMemo(60);
  remark = newMemo(60);
  price = newEdit(true, QStringLiteral("0"));
  drugs = new ChildGrid(
      {{QStringLiteral("藥物編號"), 100}, {QStringLiteral("藥物名稱"), 300}, {QStringLiteral("數量"), 100}}, this);
  drugs->setMinimumHeight(130);

  addField(0, 0, QStringLiteral("編號:"), id);
  addField(1, 0, QStringLiteral("名稱:"), name);
  addField(2, 0, QStringLiteral("病徵:"), description);
  addField(3, 0, QStringLiteral("備註:"), remark);
  addField(4, 0, QStringLiteral("費用:"), price);
  addField(5, 0, QStringLiteral("使用藥物:"), drugs);
  fields->setColumnMinimumWidth(1, 500);

  addDrugAction = addButtonAction(QStringLiteral("加入藥物 F2"), {Qt::Key_F2}, [this] { addDrugActionExecute(); },
                                  &insertButton);
  removeDrugAction = addButtonAction(QStringLiteral("刪除藥物 F4"), {Qt::Key_F4},
                                     [this] { removeDrugActionExecute(); }, &deleteButton);
  nameControls({{id, "id"}, {name, "name"}, {description, "description"}, {remark, "remark"}, {price, "price"},
                {drugs, "drugs"}, {addDrugAction, "addDrugAction"}, {removeDrugAction, "removeDrugAction"},
                {insertButton, "insertButton"}, {deleteButton, "deleteButton"}});
  resize(620, 480);
}

void TIllForm::showRecord(ServerReply& reply) {
  Ill record;
  reply.readRecord(record);
  id->setText(QString::number(record.id));
  name->setCp950(record.name);
  description->setCp950(record.description);
  remark->setCp950(record.remark);
  price->setText(QString::number(record.price));
  loadedVersion = record.version;
  drugs->readRows(reply);
}

// Name is checked before id, so with both blank only the name message shows; idValue's result is
// dropped here, and filledRecord reads the id again.
bool TIllForm::checkInput() {
  if (refuseEmpty(name, name->text(), QStringLiteral("名稱錯誤"))) return false;
  if (refuseEmpty(id, id->text(), QStringLiteral("編號錯誤"))) return false;
  idValue(id);
  // The fee goes through textToInt, which takes separators: "1,200" gives 1200 and passes, while a
  // negative fee gives a refusal text, shown after "費用: " with focus moved to the fee.
  if (QString why = negativeAmountRefusal(textToInt(price->text()), price->text()); !why.isEmpty()) {
    messageBox(QStringLiteral("費用: ") + why, this);
    price->setFocus();
    return false;
  }
  return true;
}

EditedRecord TIllForm::filledRecord() {
  FilledIll filled;
  Ill& record = filled.record;
  record.id = idValue(id);
  record.name = keep(name);
  record.description = keep(description);
  record.remark = keep(remark);
  record.price = textToInt(price->text());
  record.version = loadedVersion;
  // The drug oids go out in grid order, the order the rows were added, less any removed.
  filled.extras = drugs->oidExtras();
  return filled;
}

void TIllForm::addDrugActionExecute() {
  std::optional<PickedRow> row = pick(QStringLiteral("Drug"));
  if (!row) return;
  // A drug already in the grid is refused, so each oid appears at most once.
  if (drugs->hasOid(row->oid)) {
    messageBox(QStringLiteral("藥物已加入."), this);
    return;
  }
  // The drug list's number and name, and the usual quantity per dose.
  drugs->appendRow({row->oid, {row->cells.value(listCell::number), row->cells.value(listCell::name),
                               row->cells.value(listCell::drugQuantity)}});
}

void TIllForm::removeDrugActionExecute() {
  // A negative row means nothing is selected, and nothing is asked.
  int row = drugs->selectedRow();
  if (row < 0) return;
  if (yesNoBox(QStringLiteral("刪除藥物編號 '") + drugs->rows().cell(row, 0) + QStringLiteral("' 嗎?"), this)) {
    drugs->removeDataRow(row);
  }
}
