// TEmpMsgListForm ("信息列表"): the staff messages of a date range that
// concern the logged-in employee, a page at a time, with a text filter and
// the switch "只列出自己有關的信息" (only messages from or to the
// employee, not those to everybody), and beside them the colleagues logged
// in now. From here a message is written (F2, or a double-click on a
// colleague), viewed and, when it is one's own, changed (F3), answered,
// deleted (F4, own messages only) and the page printed (F10).
//
// The main window keeps the list while it is open and calls refreshList()
// whenever its poll finds new messages; a refresh keeps the page, the
// dates, the filter and the switch. The poll may also fire while one of
// this window's dialogs is open, so what a dialog writes back is found
// again by the message's oid, never by a remembered row number.
//
// Paging: `pageOffset` is the index of the first row shown; "上頁" and
// "下頁" move it by `pageStep`, the most rows one page has brought.
// "尋找", Enter in the filter, the switch and a delete start again at
// the first page.
//
// Grid ("grid"): "日期", "由員工", "至員工", "信息" (first line), each row
// holding its message's record id; online list ("online"): "在線員工",
// each row holding the employee's record id. Other controls (object
// names): insertButton, updateButton, deleteButton, printButton,
// closeButton, fromDate, toDate, previousButton, nextButton, message (the
// filter), searchButton, ownMsg, totalRecord, displayRecord, actionPanel
// and searchPanel.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QString>

#include "client/shell/module_screens.h"
#include "common/dialogs/row_grid.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class ServerSession;
class TEmpMsgForm;

class TEmpMsgListForm : public MessageListWindow {
  Q_OBJECT

 public:
  // The requests go over `connection`; none (the screenshots) shows an
  // empty list.
  explicit TEmpMsgListForm(QWidget* owner, ServerSession* connection = nullptr);

  void refreshList() override;

  // The condition the filter text adds to the list request: "" or
  // " and upper(message) like '%TEXT%'" with the text's ASCII letters in
  // upper case and its apostrophes doubled (the filter ignores case).
  static QString filterCondition(const QString& filterText);
  // The message as the grid shows it: up to its first line break.
  static QString firstLine(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void FormShow();
  void insertActionExecute();
  void updateActionExecute();
  void deleteActionExecute();
  void printActionExecute();
  void helpActionExecute();
  void closeActionExecute();
  void previousButtonClick();
  void nextButtonClick();
  void searchButtonClick();
  void ownMsgClick();
  void messageKeyPress();
  void gridDblClick(int row);
  void onlineDblClick(int row);
  // Writes a new message (or the reply `form` already holds) until it is
  // sent or given up, and puts it at the top of the grid.
  void sendNewMessage(TEmpMsgForm& form);

  ServerSession* connection;
  int32_t pageOffset = 0;
  int32_t pageStep = 0;

  QWidget* actionPanel;
  QWidget* searchPanel;
  QDateEdit* fromDate;
  QDateEdit* toDate;
  QPushButton* previousButton;
  QPushButton* nextButton;
  QPushButton* searchButton;
  QLineEdit* message;
  QCheckBox* ownMsg;
  QLabel* totalRecord;
  QLabel* displayRecord;
  RowGrid* grid;
  RowGrid* online;
  QAction* insertAction;
  QAction* updateAction;
  QAction* deleteAction;
  QAction* printAction;
  QAction* closeAction;
  QAction* helpAction;
};

// The main window's opener of the staff message list.
std::unique_ptr<MessageListWindow> makeMessageList(QWidget* owner, ServerSession* connection);
