// The staff account dialog.
#include "client/staff/employee_form.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "client/shell/help_pages.h"
#include "client/shell/number_parsing.h"
#include "client/shell/upper_case_entry.h"
#include "client/staff/staff_texts.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"
#include "service/permission_bits.h"

namespace {

// Shared geometry for the left column: captions sit at x 20 and are 90 wide, edits start at x 115
// and are 200 wide, and each row is 28 high. The constructor places rows 36 apart (20, 56, 92 and
// so on).
constexpr int labelLeft = 20, labelWidth = 90, editLeft = 115, editWidth = 200, rowHeight = 28;

// Builds one right-aligned caption and its edit on the same row. The caption is made the edit's
// buddy, so its mnemonic moves focus to the edit. Both widgets are parented to `form`, and only
// the edit is returned.
Cp950LineEdit* labelledEdit(QWidget* form, const QString& caption, int top) {
  auto* label = new QLabel(caption, form);
  label->setGeometry(labelLeft, top, labelWidth, rowHeight);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* edit = new Cp950LineEdit(form);
  edit->setGeometry(editLeft, top, editWidth, rowHeight);
  label->setBuddy(edit);
  return edit;
}

// One permission check list with its column title, `items` items long.
QListWidget* checkList(QWidget* form, const QString& title, int left, int items) {
  constexpr int top = 320, width = 142;
  auto* caption = new QLabel(title, form);
  caption->setGeometry(left, top, width, 22);
  caption->setAlignment(Qt::AlignCenter);
  caption->setFrameShape(QFrame::Panel);
  caption->setFrameShadow(QFrame::Raised);
  auto* list = new QListWidget(form);
  list->setGeometry(left, top + 22, width, 160);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  caption->setBuddy(list);
  // Row captions are the first `items` entries of screenNames(), so `items` must not exceed its
  // seven entries. Row index i is the bit index that checkedBits and checkBits use, and every row
  // starts checked.
  for (int i = 0; i < items; i++) {
    auto* item = new QListWidgetItem(TEmployeeForm::screenNames()[i], list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  return list;
}

}  // namespace

// Built once on first call. The order of these entries fixes which PermissionBit each list row
// maps to, so reordering them changes what stored permission words mean.
const QStringList& TEmployeeForm::screenNames() {
  static const QStringList names{QStringLiteral("病人管理"), QStringLiteral("藥物管理"),
                                 QStringLiteral("病患管理"), QStringLiteral("預約"),
                                 QStringLiteral("診斷"),     QStringLiteral("員工管理"),
                                 QStringLiteral("報表")};
  return names;
}

TEmployeeForm::TEmployeeForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TEmployeeForm"));
  setWindowTitle(QStringLiteral("員工資料"));
  setFixedClientSize(this, 640, 560);

  name = labelledEdit(this, QStringLiteral("員工名稱:"), 20);
  id = labelledEdit(this, QStringLiteral("登入編號:"), 56);
  password = labelledEdit(this, QStringLiteral("登入密碼:"), 92);
  password->setEchoMode(QLineEdit::Password);
  email = labelledEdit(this, QStringLiteral("電郵:"), 128);
  telephone = labelledEdit(this, QStringLiteral("聯絡電話:"), 164);
  hdsn = labelledEdit(this, QStringLiteral("硬碟編號:"), 200);
  // Defaults to 0, which the note below describes as allowing login from any computer.
  hdsn->setText(QStringLiteral("0"));
  for (QLineEdit* edit : {static_cast<QLineEdit*>(id), static_cast<QLineEdit*>(password),
                          static_cast<QLineEdit*>(hdsn)}) {
    setUpperCaseEntry(edit);
  }
  auto* note = new QLabel(QStringLiteral("註: 硬碟編號是員工可以登入的硬碟編號, 0 代表任何電腦可以登入."), this);
  note->setGeometry(labelLeft, 236, 600, 40);
  note->setWordWrap(true);

  auto* remarkLabel = new QLabel(QStringLiteral("備註:"), this);
  remarkLabel->setGeometry(340, 20, 280, 22);
  remark = new QPlainTextEdit(this);
  remark->setGeometry(340, 44, 280, 184);
  remarkLabel->setBuddy(remark);

  auto* rights = new QLabel(QStringLiteral("權限:"), this);
  rights->setGeometry(labelLeft, 290, 100, 24);
  // The usage column lists every screen, while the insert, update and delete columns show only the
  // first editableScreens entries. Columns sit at x 20, 174, 328 and 482, which is the 142-pixel
  // list width plus a 12-pixel gap.
  const int all = int(screenNames().size());
  permission = checkList(this, QStringLiteral("使用"), 20, all);
  insertPermission = checkList(this, QStringLiteral("加入"), 174, editableScreens);
  updatePermission = checkList(this, QStringLiteral("更改"), 328, editableScreens);
  deletePermission = checkList(this, QStringLiteral("刪除/注消"), 482, editableScreens);

  saveAction = addFormAction(this, QStringLiteral("儲存 F2"), {Qt::Key_F2}, [this] { saveActionExecute(); });
  saveAction->setToolTip(QStringLiteral("儲存資料"));
  cancelAction = addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape}, [this] { cancelActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });
  uSave = actionButton(saveAction, this);
  uSave->setGeometry(200, 510, 110, 34);
  cancelButton = actionButton(cancelAction, this);
  cancelButton->setGeometry(330, 510, 110, 34);
  // Keeps Enter in a line edit from pressing Save or Cancel. Saving then happens only through the
  // button or F2.
  for (QPushButton* button : {uSave, cancelButton}) button->setAutoDefault(false);
  nameObjects({{name, "name"},
               {id, "id"},
               {password, "password"},
               {remark, "remark"},
               {email, "email"},
               {telephone, "telephone"},
               {hdsn, "hdsn"},
               {permission, "permission"},
               {insertPermission, "insertPermission"},
               {updatePermission, "updatePermission"},
               {deletePermission, "deletePermission"},
               {saveAction, "saveAction"},
               {cancelAction, "cancelAction"},
               {helpAction, "helpAction"},
               {uSave, "uSave"},
               {cancelButton, "cancelButton"}});
  name->setFocus();
}

// Checks the id before the name, so with both blank only the id message appears. Trimming makes
// text that is only spaces count as empty. No other field is checked here.
void TEmployeeForm::saveActionExecute() {
  if (id->text().trimmed().isEmpty()) {
    messageBox(QStringLiteral("請輸入編號"), this);
    id->setFocus();
  } else if (name->text().trimmed().isEmpty()) {
    messageBox(QStringLiteral("請輸入名稱"), this);
    name->setFocus();
  } else {
    done(mrOk);
  }
}

QString TEmployeeForm::idText() const { return id->text(); }

QString TEmployeeForm::nameText() const { return name->text(); }

void TEmployeeForm::cancelActionExecute() { done(mrCancel); }

void TEmployeeForm::helpActionExecute() { openHelpPage(QStringLiteral("setting.htm")); }

// Sends Esc and window-close through cancelActionExecute, so the dialog ends with mrCancel rather
// than QDialog's own rejected code.
void TEmployeeForm::reject() { cancelActionExecute(); }

// ORs together PermissionBit[i] for each checked row, and an empty or all-unchecked list gives 0.
// For example, with rows 0 and 2 checked the word is PermissionBit[0] | PermissionBit[2].
int32_t TEmployeeForm::checkedBits(const QListWidget* list) {
  int32_t word = 0;
  for (int i = 0; i < list->count(); i++) {
    if (list->item(i)->checkState() == Qt::Checked) word |= PermissionBit[i];
  }
  return word;
}

// The inverse of checkedBits. Each row's check state is set from bit i of `word`, and bits past
// the list's row count are ignored.
void TEmployeeForm::checkBits(QListWidget* list, int32_t word) {
  for (int i = 0; i < list->count(); i++) {
    list->item(i)->setCheckState(hasPermission(word, i) ? Qt::Checked : Qt::Unchecked);
  }
}

// Returns nullopt after showing a message if the hdsn number or any text fails to convert. The
// number is parsed first, so a bad number returns before textBuffer is rewound or any text is
// read.
std::optional<FilledEmployee> TEmployeeForm::formToRecord() {
  int32_t workstation = 0;
  try {
    workstation = strictTextToInt(hdsn->text());
  } catch (const ConversionError& error) {
    messageBox(QString::fromUtf8(error.what()), this);
    hdsn->setFocus();
    return std::nullopt;
  }
  textBuffer.rewind();
  FilledEmployee filled;
  Employee& record = filled.record;
  std::string bytes;
  // Each text is copied into textBuffer as soon as it is read.
  auto copy = [&](bool converted, char const*& field) {
    if (!converted) return false;
    field = textBuffer.add(bytes.c_str());
    return true;
  };
  // The `||` chain stops at the first field that fails, so later fields are left unset. Every
  // failure shows the same message without moving focus.
  if (!copy(id->cp950(bytes), record.id) || !copy(name->cp950(bytes), record.name) ||
      !copy(password->cp950(bytes), record.password) ||
      !copy(remarkText.store(remark->toPlainText(), bytes), record.remark) ||
      !copy(email->cp950(bytes), record.email) || !copy(telephone->cp950(bytes), record.telephone)) {
    messageBox(notCp950Text(), this);
    return std::nullopt;
  }
  record.hdsn = workstation;
  // Writes back the version that recordToForm last loaded, unchanged.
  record.version = loadedVersion;
  record.permission = checkedBits(permission);
  record.insertPermission = checkedBits(insertPermission);
  record.updatePermission = checkedBits(updatePermission);
  record.deletePermission = checkedBits(deletePermission);
  return filled;
}

// Fills every widget from `record` and remembers its version for the next formToRecord. The four
// permission words become check states through checkBits.
void TEmployeeForm::recordToForm(const Employee& record) {
  id->setCp950(record.id);
  name->setCp950(record.name);
  password->setCp950(record.password);
  remark->setPlainText(remarkText.load(record.remark));
  email->setCp950(record.email);
  telephone->setCp950(record.telephone);
  hdsn->setText(QString::number(record.hdsn));
  loadedVersion = record.version;
  checkBits(permission, record.permission);
  checkBits(insertPermission, record.insertPermission);
  checkBits(updatePermission, record.updatePermission);
  checkBits(deletePermission, record.deletePermission);
}
