// The patient editor.
#include "client/records/patient_form.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>

#include "client/records/child_grid.h"
#include "client/records/date_field.h"
#include "client/records/field_checks.h"
#include "client/records/list_description.h"
#include "client/records/memo_edit.h"
#include "client/shell/enter_key.h"
#include "client/shell/server_session.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "engine286/engine.h"
#include "service/schema.h"

namespace {

// birthDates() is called at each use, so calling this again picks up the range it gives at that
// moment.
void limitToBirthDates(DateField* field) { field->setDateRange(birthDates().first, birthDates().last); }

}  // namespace

TPatientForm::TPatientForm(QWidget* owner)
    : RecordEditor(owner, QStringLiteral("病人資料表格"), QStringLiteral("patient.htm")) {
  id = newIdEdit(true);
  engName = newEdit(true);
  chiName = newEdit(false);
  hkid = newEdit(true);
  regDate = new DateField(this);
  // Click focus keeps the registration date out of the Tab chain set up below. A new patient's
  // registration date is filled with the current time.
  regDate->setFocusPolicy(Qt::ClickFocus);
  regDate->setDateRange(stampDates().first, stampDates().last);
  birthDate = new DateField(this);
  limitToBirthDates(birthDate);
  birthDate->setEmptyAllowed(true);  // a birth date not known is no date
  tel = newEdit(false);
  mobile = newEdit(false);
  address = newMemo(48);
  sex = new QComboBox(this);
  sex->addItems({QStringLiteral("男"), QStringLiteral("女")});
  contactPerson = newEdit(false);
  contactTel = newEdit(false);
  remark = newMemo(48);
  // The two columns are the illness number and its name. Each row also carries the illness oid,
  // which filledRecord sends.
  ills = new ChildGrid({{QStringLiteral("病患編號"), 60}, {QStringLiteral("病患名稱"), 300}}, this);
  ills->setMinimumHeight(120);

  addField(0, 0, QStringLiteral("編號:"), id);
  addField(0, 1, QStringLiteral("登記日期:"), regDate);
  addField(1, 0, QStringLiteral("英文名稱:"), engName);
  addField(1, 1, QStringLiteral("中文名稱:"), chiName);
  addField(2, 0, QStringLiteral("身份證:"), hkid);
  addField(2, 1, QStringLiteral("出生日期:"), birthDate);
  addField(3, 0, QStringLiteral("電話:"), tel);
  addField(3, 1, QStringLiteral("手提電話:"), mobile);
  addField(4, 0, QStringLiteral("性別:"), sex);
  addField(5, 0, QStringLiteral("緊急聯絡人:"), contactPerson);
  addField(5, 1, QStringLiteral("聯絡人電話:"), contactTel);
  addField(6, 0, QStringLiteral("地址:"), address, 2);
  addField(7, 0, QStringLiteral("備註:"), remark, 2);
  addField(8, 0, QStringLiteral("病歷:"), ills, 2);
  // Grid columns 1 and 3 hold the fields of field columns 0 and 1, because addField puts a field
  // at column * 2 + 1.
  fields->setColumnMinimumWidth(1, 200);
  fields->setColumnMinimumWidth(3, 200);

  // insertButton and deleteButton receive the buttons made for these two actions.
  addIllAction = addButtonAction(QStringLiteral("加入病患 F4"), {Qt::Key_F4}, [this] { addIllActionExecute(); },
                                 &insertButton);
  removeIllAction = addButtonAction(QStringLiteral("刪除病患 F5"), {Qt::Key_F5},
                                    [this] { removeIllActionExecute(); }, &deleteButton);

  // A new patient: registered now; the birth date stays empty until it is
  // typed, so a date nobody gave is never stored.
  regDate->setValue(localNow());
  // Enter in these two fields moves the focus on to the next field.
  for (QWidget* field : std::initializer_list<QWidget*>{birthDate, sex}) {
    onEnterKey(field, [this] { focusNextChild(); });
  }
  // The Tab chain runs from the English name to the remark. The id and the registration date have
  // click focus only, so they are not in it.
  setTabOrder(engName, chiName);
  setTabOrder(chiName, hkid);
  setTabOrder(hkid, birthDate);
  setTabOrder(birthDate, tel);
  setTabOrder(tel, mobile);
  setTabOrder(mobile, address);
  setTabOrder(address, sex);
  setTabOrder(sex, contactPerson);
  setTabOrder(contactPerson, contactTel);
  setTabOrder(contactTel, remark);
  nameControls({{id, "id"}, {engName, "engName"}, {chiName, "chiName"}, {hkid, "hkid"}, {regDate, "regDate"},
                {birthDate, "birthDate"}, {tel, "tel"}, {mobile, "mobile"}, {address, "address"}, {sex, "sex"},
                {contactPerson, "contactPerson"}, {contactTel, "contactTel"}, {remark, "remark"}, {ills, "ills"},
                {addIllAction, "addIllAction"}, {removeIllAction, "removeIllAction"},
                {insertButton, "insertButton"}, {deleteButton, "deleteButton"}});
  resize(640, 560);
}

void TPatientForm::showRecord(ServerReply& reply) {
  Patient record;
  reply.readRecord(record);
  id->setText(QString::number(record.id));
  engName->setCp950(record.engName);
  chiName->setCp950(record.chiName);
  hkid->setCp950(record.hkid);
  address->setCp950(record.address);
  tel->setCp950(record.tel);
  mobile->setCp950(record.mobile);
  contactPerson->setCp950(record.contactPerson);
  contactTel->setCp950(record.contactTel);
  remark->setCp950(record.remark);
  // Index 0 is "男": a true sex field shows as 男 and a false one as 女. filledRecord maps back the
  // same way.
  sex->setCurrentIndex(record.sex ? 0 : 1);
  regDate->setValue(record.regDate.toTDateTime());
  birthDate->setValue(record.birthDate.stamp);
  // The version read here is sent back unchanged with the save.
  loadedVersion = record.version;
  // The illness rows follow the record in the reply, so they must be read after it.
  ills->readRows(reply);
}

bool TPatientForm::checkInput() {
  // A blank or spaces-only id is refused here, before idValue can throw on it.
  if (refuseEmpty(id, id->text(), QStringLiteral("編號錯誤"))) return false;
  // Called only for its conversion: a non-numeric id throws ConversionError, which refuses the
  // input.
  idValue(id);
  // Again at each check: an editor left open overnight has a new today.
  limitToBirthDates(birthDate);
  // The birth date check runs only when the registration date passes.
  return regDate->checkDate(QStringLiteral("登記日期")) && birthDate->checkDate(QStringLiteral("出生日期"));
}

EditedRecord TPatientForm::filledRecord() {
  FilledPatient filled;
  Patient& record = filled.record;
  record.id = idValue(id);
  record.engName = keep(engName);
  record.chiName = keep(chiName);
  record.hkid = keep(hkid);
  record.address = keep(address);
  record.tel = keep(tel);
  record.mobile = keep(mobile);
  record.contactPerson = keep(contactPerson);
  record.contactTel = keep(contactTel);
  record.remark = keep(remark);
  record.sex = sex->currentIndex() == 0;
  record.regDate = dbDateTime(regDate->value());
  record.birthDate = vexlaTDateTime(birthDate->value());
  record.version = loadedVersion;
  // The illness oids in grid order, sent after the record.
  filled.extras = ills->oidExtras();
  return filled;
}

void TPatientForm::addIllActionExecute() {
  std::optional<PickedRow> row = pick(QStringLiteral("Ill"));
  // A cancelled pick, or no picker registered, adds nothing.
  if (!row) return;
  // An illness already in the grid is refused, so each oid appears at most once.
  if (ills->hasOid(row->oid)) {
    messageBox(QStringLiteral("病患已加入."), this);
    return;
  }
  // The picked row's illness number and name fill the two grid columns, and its oid travels with
  // the row.
  ills->appendRow({row->oid, {row->cells.value(listCell::number), row->cells.value(listCell::name)}});
}

void TPatientForm::removeIllActionExecute() {
  int row = ills->selectedRow();
  // A negative row means nothing is selected, so nothing is asked.
  if (row < 0) return;
  // The question names the illness number, which is column 0 of the row.
  if (yesNoBox(QStringLiteral("刪除病患編號 '") + ills->rows().cell(row, 0) + QStringLiteral("' 嗎?"), this)) {
    ills->removeDataRow(row);
  }
}
