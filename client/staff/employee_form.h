// TEmployeeForm ("員工資料"): the edit dialog of one staff account: login
// id and password (upper case), name, remark, e-mail, telephone, the
// workstation number (`hdsn`, 0 = any workstation) and the four permission
// words as check lists, one item per screen.
//
// Controls (object names): name, id, password, remark, email, telephone,
// hdsn, the check lists permission, insertPermission, updatePermission and
// deletePermission, the buttons uSave and cancelButton.
//
// The opener (TEmployeeListForm) owns the request: after mrOk it asks
// formToRecord for the record and stores it (storeNewRecord or
// storeChangedRecord, as the record editors' openers do); when formToRecord
// refuses the input, or the server refuses the record, the dialog is shown
// again with the typed values. A new dialog has every item checked.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QDialog>
#include <QString>
#include <optional>

#include "client/shell/server_requests.h"
#include "client/shell/vexla_buffer.h"
#include "common/dialogs/cp950_codec.h"
#include "service/schema.h"

class Cp950LineEdit;
class QAction;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class TEmployeeForm : public QDialog {
  Q_OBJECT

 public:
  explicit TEmployeeForm(QWidget* owner);

  // The screens of the permission lists, bit 0 first; the insert, update
  // and delete lists offer only the first `editableScreens`.
  static const QStringList& screenNames();
  static constexpr int editableScreens = 6;

  // The record as the dialog shows it; its strings point into textBuffer
  // until the next call. Nothing, after telling the user why, when the
  // workstation number is not a whole number or a text has a character
  // that code page 950 cannot hold.
  std::optional<FilledEmployee> formToRecord();
  // Shows a fetched record (its strings are copied).
  // The version the next save sends; adopted so that it goes over an
  // employee stored meanwhile.
  void adoptVersion(int8_t version) { loadedVersion = version; }
  void recordToForm(const Employee& record);
  // The login id and the name as the dialog shows them (the list's cells).
  QString idText() const;
  QString nameText() const;

  // The OR of the masks of the checked items of `list`.
  static int32_t checkedBits(const QListWidget* list);
  // Checks item i of `list` exactly when bit i is set in `word`.
  static void checkBits(QListWidget* list, int32_t word);

 protected:
  void reject() override;

 private:
  void saveActionExecute();
  void cancelActionExecute();
  void helpActionExecute();

  Cp950LineEdit* name;
  Cp950LineEdit* id;
  Cp950LineEdit* password;
  QPlainTextEdit* remark;
  Cp950LineEdit* email;
  Cp950LineEdit* telephone;
  Cp950LineEdit* hdsn;
  QListWidget* permission;
  QListWidget* insertPermission;
  QListWidget* updatePermission;
  QListWidget* deletePermission;
  QAction* saveAction;
  QAction* cancelAction;
  QAction* helpAction;
  QPushButton* uSave;
  QPushButton* cancelButton;

  vexlaBuffer textBuffer;
  int8_t loadedVersion = 0;
  Cp950Text remarkText;  // the remark's bytes while it is not edited
};
