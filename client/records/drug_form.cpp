// The drug editor.

#include "client/records/drug_form.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "client/printing/label_print_form.h"
#include "client/records/field_checks.h"
#include "client/records/list_description.h"
#include "client/records/memo_edit.h"
#include "client/shell/module_screens.h"
#include "client/shell/number_parsing.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/message_dialogs.h"
#include "common/numbers/number_format.h"
#include "database/vexla_database.h"
#include "service/schema.h"

namespace {

// A stock or quantity: a plain decimal number, no separators.
std::optional<double> quantityValue(const Cp950LineEdit* edit) {
  // Trims first, so " 12.5 " reads as 12.5; an empty or non-numeric text gives no value, which
  // checkInput refuses.
  return readReal(edit->text().trimmed().toStdString());
}

}  // namespace

QString defaultDrugLabel() {
  return QStringLiteral("每日服 3 次，每次服 1 粒\n1 Tablet 3 Times Daily ");
}

TDrugForm::TDrugForm(QWidget* owner)
    : RecordEditor(owner, QStringLiteral("藥物資料表格"), QStringLiteral("drug.htm")) {
  id = newIdEdit(true);
  name = newEdit(false);
  function = newMemo(52);
  remark = newMemo(52);
  totalQuantity = newEdit(false, QStringLiteral("0"));
  quantity = newEdit(false, QStringLiteral("0"));
  label = newMemo(80);
  // Set in the constructor, so a new drug starts with these two lines; showRecord replaces them
  // with the stored label when a record is loaded.
  label->setText(defaultDrugLabel());

  addField(0, 0, QStringLiteral("編號:"), id);
  addField(1, 0, QStringLiteral("名稱:"), name, 2);
  addField(2, 0, QStringLiteral("功能:"), function, 2);
  addField(3, 0, QStringLiteral("備註:"), remark, 2);
  addField(4, 0, QStringLiteral("總存量:"), totalQuantity);
  addField(4, 1, QStringLiteral("每次數量:"), quantity);
  addField(5, 0, QStringLiteral("標籤列印:"), label, 2);
  fields->setColumnMinimumWidth(1, 160);
  fields->setColumnMinimumWidth(3, 160);

  // The label text's own buttons sit under it.
  auto* labelButtons = new QHBoxLayout;
  labelButtons->setSpacing(6);
  insertButton = new QPushButton(QStringLiteral("加入"), this);
  importButton = new QPushButton(QStringLiteral("載入"), this);
  labelButton = new QPushButton(QStringLiteral("標籤字樣"), this);
  labelSetupButton = new QPushButton(QStringLiteral("標籤格式"), this);
  for (QPushButton* button : {insertButton, importButton, labelButton, labelSetupButton}) {
    // With auto-default off, none of these buttons becomes the default one when it takes the
    // focus, so Enter does not click it.
    button->setAutoDefault(false);
    labelButtons->addWidget(button);
  }
  labelButtons->addStretch(1);
  // Grid row 6 lies under the label text's row 5; the buttons start at column 1 and span three
  // columns.
  fields->addLayout(labelButtons, 6, 1, 1, 3);
  connect(insertButton, &QPushButton::clicked, this, [this] { insertButtonClick(); });
  connect(importButton, &QPushButton::clicked, this, [this] { importButtonClick(); });
  connect(labelButton, &QPushButton::clicked, this, [this] { labelButtonClick(); });
  connect(labelSetupButton, &QPushButton::clicked, this, [this] { labelSetupButtonClick(); });
  // These object names let other code find the controls with findChild; the screenshot tool fills
  // this editor through exactly these names, so renaming one breaks it there.
  nameControls({{id, "id"}, {name, "name"}, {function, "function"}, {remark, "remark"},
                {totalQuantity, "totalQuantity"}, {quantity, "quantity"}, {label, "label"},
                {insertButton, "insertButton"}, {importButton, "importButton"}, {labelButton, "labelButton"},
                {labelSetupButton, "labelSetupButton"}});
  resize(560, sizeHint().height());
}

void TDrugForm::showRecord(ServerReply& reply) {
  Drug record;
  reply.readRecord(record);
  id->setText(QString::number(record.id));
  name->setCp950(record.name);
  function->setCp950(record.function);
  remark->setCp950(record.remark);
  label->setCp950(record.label);
  totalQuantity->setText(QString::fromStdString(formatDecimals(record.totalQuantity, -1)));
  // Taken from the field after formatting, so it matches the shown text exactly; checkInput lets a
  // negative stock through only while the text still equals this string.
  storedStock = totalQuantity->text();
  quantity->setText(QString::fromStdString(formatDecimals(record.quantity, -1)));
  loadedVersion = record.version;
}

bool TDrugForm::checkInput() {
  if (refuseEmpty(name, name->text(), QStringLiteral("名稱錯誤"))) return false;
  if (refuseEmpty(id, id->text(), QStringLiteral("編號錯誤"))) return false;
  idValue(id);
  // The stock is checked before the quantity per dose; the first refusal shows its message, moves
  // the focus to that field and ends the check.
  for (Cp950LineEdit* amount : {totalQuantity, quantity}) {
    std::optional<double> value = quantityValue(amount);
    // Stays empty unless a branch below refuses the field. Example: a stored stock of -3 shown as
    // "-3" passes while untouched, but typing "-5", or even " -3" with a space (the comparison
    // uses the untrimmed text), is refused.
    QString refusal;
    if (!value) {
      refusal = notANumberMessage(amount->text().trimmed());
    } else if (QString why = negativeAmountRefusal(*value, amount->text());
               !why.isEmpty() && !(amount == totalQuantity && amount->text() == storedStock)) {
      // A stock may have gone below zero by what was given; typed, it may not.
      refusal = (amount == totalQuantity ? QStringLiteral("總存量: ") : QStringLiteral("每次數量: ")) + why;
    }
    if (!refusal.isEmpty()) {
      messageBox(refusal, this);
      amount->setFocus();
      return false;
    }
  }
  return true;
}

EditedRecord TDrugForm::filledRecord() {
  FilledDrug filled;
  Drug& record = filled.record;
  record.id = idValue(id);
  record.name = keep(name);
  record.function = keep(function);
  record.remark = keep(remark);
  record.label = keep(label);
  // The dereferences need both texts to read as numbers, which checkInput requires before it
  // returns true.
  record.totalQuantity = real4(*quantityValue(totalQuantity));
  record.quantity = real4(*quantityValue(quantity));
  // The version read in showRecord goes back with the record unchanged.
  record.version = loadedVersion;
  return filled;
}

void TDrugForm::insertButtonClick() {
  // A cancelled picker gives no row and leaves the label text as it is; a picked phrase becomes a
  // new last line.
  if (std::optional<PickedRow> row = pick(QStringLiteral("Label"))) {
    label->appendLine(row->cells.value(listCell::name));
  }
}

void TDrugForm::importButtonClick() {
  std::optional<PickedRow> row = pick(QStringLiteral("Drug"));
  // Nothing happens without a picked drug or a session; a reply whose status is not statusOk also
  // ends it without a message.
  if (!row || connection == nullptr) return;
  ServerReply reply = fetchRecord(*connection, QStringLiteral("Drug"), row->oid);
  if (reply.readInt32() != statusOk) return;
  Drug other;
  // A reply with an ok status but no readable record is reported, and the label is left alone.
  if (ReplyProblem problem = readRecordFrom(reply, other)) {
    reportBadReply("the fetch of a drug's label", problem, this);
    return;
  }
  // Only the label text is taken from the other drug; every other field keeps what is shown.
  label->setCp950(other.label);
}

void TDrugForm::labelButtonClick() {
  FullListOpener open = fullListOpener();
  // An empty opener gives no screen to show, so the user gets the not-available message instead.
  if (!open) {
    messageBox(screenNotAvailableText(), this);
    return;
  }
  open(this, connection, QStringLiteral("Label"));
}

void TDrugForm::labelSetupButtonClick() {
  // The designer runs modally on the stack and is destroyed when it closes.
  TLabelPrintForm designer(this);
  designer.exec();
}
