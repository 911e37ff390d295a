// TEmpMsgForm ("員工信息"): one staff message, new, viewed, changed or
// answered. The list (TEmpMsgListForm) sends the requests around it.
//
// Modes, set by the list: a new message or an own message (save and
// "選擇員工" shown), or a colleague's message (save hidden, "回覆" shown:
// closing with "回覆" gives mrOk, and the list then turns the dialog into
// a reply with makeReply()). Save refuses an empty message ("請輸入信息.").
//
// Controls (object names): transDate, transTime, from, to, searchButton
// ("選擇員工"), message, saveButton, replyButton, printButton, cancelButton.
//
// `transDate` keeps the dialog's creation time, or the stored time of a
// fetched message; formToRecord sends it as it is (the server stamps new
// messages with its own time).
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

class QAction;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ServerSession;

class TEmpMsgForm : public QDialog {
  Q_OBJECT

 public:
  // The addressee is chosen from the employee list over `connection`.
  explicit TEmpMsgForm(QWidget* owner, ServerSession* connection = nullptr);

  // The texts of "由員工" and "至員工".
  void setSender(const QString& name);
  void setAddressee(const QString& name);
  // Addresses the message to employee `oid` (0: everybody) named `name`.
  void addressTo(int32_t oid, const QString& name);
  QString senderText() const;
  QString addresseeText() const;
  // The message as typed.
  QString messageText() const;

  // Shows or hides the save button (and "選擇員工" with it).
  void setEditable(bool editable);
  // Turns a viewed message into a reply to its sender `senderName`
  // (record id `sender`): the date becomes now, `from` the logged-in
  // employee, the answered text is quoted under three heading lines, the
  // caret goes to the start of the memo, which takes the focus, save is
  // shown and "回覆" hidden.
  void makeReply(const QString& senderName, int32_t sender);

  // The message, date, addressee and version as a record (its text points
  // into textBuffer; the sender is the opener's to fill). Nothing, after
  // telling the user, when the text has a character code page 950 cannot
  // hold.
  std::optional<FilledMessage> formToRecord();
  // The version the next save sends; adopted so that it goes over a
  // message stored meanwhile.
  void adoptVersion(int8_t version) { loadedVersion = version; }
  // Shows a fetched message (its text is copied), with its addressee's
  // name as the server has it.
  void recordToForm(const EmpMsg& record);

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void FormShow();
  void saveActionExecute();
  void cancelActionExecute();
  void printActionExecute();
  void helpActionExecute();
  void searchButtonClick();
  void replyButtonClick();
  void showTime(const QDateTime& when);
  // The name of employee `oid` from the staff list; none when it cannot
  // be read (the name shown stays).
  std::optional<QString> employeeNameOf(int32_t oid);

  ServerSession* connection;
  vexlaBuffer textBuffer;
  int8_t loadedVersion = 0;
  int32_t toEmployeeOid = 0;  // 0 = everybody

  QDateTimeEdit* transDate;
  QLineEdit* transTime;
  QLineEdit* from;
  QLineEdit* to;
  QPushButton* searchButton;
  QPlainTextEdit* message;
  QAction* saveAction;
  QAction* cancelAction;
  QAction* printAction;
  QAction* helpAction;
  QPushButton* saveButton;
  QPushButton* cancelButton;
  QPushButton* printButton;
  QPushButton* replyButton;

  Cp950Text messageBytes;  // the message's bytes while it is not edited
};

// The three lines a reply puts in front of the answered text.
QString replyHeading(const QString& senderName);
