// The staff message list and dialog against the real HalvenorServer:
// paging, a message to everybody, a reply typed at once, the filter with
// an apostrophe and without regard to case, a change written back by the
// message's oid after the poll rebuilt the grid, delete by the sender
// only, and the online staff.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>

#include "client/shell/server_requests.h"
#include "client/shell/staff/emp_msg_form.h"
#include "client/shell/staff/emp_msg_list_form.h"
#include "client/shell/staff/employee_list_form.h"
#include "client/shell/staff_test_support.h"
#include "client/shell/string_grid.h"
#include "server/dialogs/form_actions.h"

using halvenor_test::DialogAction;
using halvenor_test::ServerProgram;
using halvenor_test::withButton;
using staff_test::as;
using staff_test::DialogScript;

namespace {

// Caption of the OK button that withButton presses to close a plain message box, both after a
// refused delete and in the empty-list and empty-message checks.
const QString okCaption = QStringLiteral("確定");
// Caption of the yes button of the delete confirmation; onlyTheSenderDeletesAMessage answers each
// confirmation with it.
const QString yesCaption = QStringLiteral("是 F4 (&Y)");

// The administrator's session and a colleague, MAY, with a session of her
// own (so she is online) that sends her messages.
struct TwoColleagues {
  // Each test that uses the fixture starts its own server, and both sessions below connect to its
  // port.
  ServerProgram server;
  ServerSession admin;
  ServerSession may;
  int32_t adminOid = 0;
  int32_t mayOid = 0;

  // The order of steps matters: MAY is inserted while the administrator is logged in, and the
  // administrator's oid is read before MAY's login overwrites the globals. Any failed step returns
  // false, which the tests check with QVERIFY.
  bool start() {
    if (!server.ready()) return false;
    if (!staff_test::logIn(admin, server.port(), "ADMIN", "TAKOR")) return false;
    // insertEmployee gives the new record's oid; a value of zero or less counts as a failure at
    // the next check.
    mayOid = staff_test::insertEmployee(admin, "MAY", "May Chan");
    // currentEmployee still holds the administrator here, because MAY has not logged in yet.
    adminOid = currentEmployee.oid;
    // Logging MAY in changes the globals; the administrator's are put back.
    if (mayOid <= 0 || !staff_test::logIn(may, server.port(), "MAY", "PW")) return false;
    return staff_test::logIn(admin, server.port(), "ADMIN", "TAKOR");
  }
  // A message from MAY (the globals are the administrator's again after).
  int32_t fromMay(const std::string& text, int32_t to) {
    // Only the oid is swapped for the one insert and then restored, so the rest of the
    // administrator's globals never change.
    Employee saved = currentEmployee;
    currentEmployee.oid = mayOid;
    int32_t oid = staff_test::insertMessage(may, text, to);
    currentEmployee.oid = saved.oid;
    return oid;
  }
};

// Writes `text` into the open message dialog and saves.
DialogAction writeAndSave(const QString& text) {
  // The text is captured by value because the action runs later, when DialogScript hands it the
  // dialog that opens. A dialog that is not a TEmpMsgForm is left untouched.
  return [=](QWidget* dialog) {
    auto* form = as<TEmpMsgForm>(dialog);
    if (form == nullptr) return;
    form->message->setPlainText(text);
    // Saving goes through the form's action, as the key or button would, rather than through a
    // direct call.
    form->saveAction->trigger();
  };
}

// The fetched text of message `oid`.
QString storedText(ServerSession& session, int32_t oid, int32_t* to = nullptr, int32_t* stamp = nullptr) {
  ServerReply reply = fetchRecord(session, QStringLiteral("EmpMsg"), oid);
  if (reply.readInt32() != statusOk) return QStringLiteral("<none>");
  EmpMsg message;
  reply.readRecord(message);
  if (to != nullptr) *to = int32_t(message.toEmployee.getOid());
  if (stamp != nullptr) *stamp = message.transDate.getStamp();
  // The record keeps the text in CP950, and it is converted back before it is compared with the
  // QString the dialog was given.
  return fromCp950(message.message);
}

}  // namespace

class EmpMsgListTest : public QObject {
  Q_OBJECT

 private slots:
  // Sixty messages at 25 a page give three pages: 1-25, 26-50 and 51-60, and the last has 10 rows.
  // Previous is disabled only on the first page and next only on the last.
  void sixtyMessagesPageByTwentyFive() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    for (int i = 0; i < 60; i++) QVERIFY(staff_test::insertMessage(session, "note " + std::to_string(i), 0) > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &session;
    list.show();

    struct Page {
      const char* shown;
      int rows;
      bool previous, next;
    };
    // Each entry gives the expected "顯示" label, the row count and the states of the previous and
    // next buttons for one page.
    const Page pages[] = {{"顯示: 1-25", 25, false, true},
                          {"顯示: 26-50", 25, true, true},
                          {"顯示: 51-60", 10, true, false}};
    QSet<QString> seen;
    for (const Page& page : pages) {
      // Rows are collected before the checks, so each pass reads the page that the previous pass's
      // next click showed.
      for (int r = 0; r < list.grid->rowCount(); r++) seen.insert(cellText(list.grid, r, 0));
      QCOMPARE(list.totalRecord->text(), QStringLiteral("總數: 60"));
      QCOMPARE(list.displayRecord->text(), QString::fromUtf8(page.shown));
      QCOMPARE(list.grid->rowCount(), page.rows);
      QCOMPARE(list.previousButton->isEnabled(), page.previous);
      QCOMPARE(list.nextButton->isEnabled(), page.next);
      // Next is not clicked on the last page, so the loop ends on 51-60 and the previous click
      // below goes back to 26-50.
      if (page.next) list.nextButton->click();
    }
    // The pages together hold every message once.
    QCOMPARE(seen.size(), 60);
    list.previousButton->click();
    QCOMPARE(list.displayRecord->text(), QStringLiteral("顯示: 26-50"));
  }

  void messageToEverybodyShowsAll() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    TEmpMsgListForm list(nullptr);
    list.connection = &staff.admin;
    list.show();
    // No message exists yet, so the list starts empty.
    QCOMPARE(list.grid->rowCount(), 0);

    QString shownTo;
    // The one dialog expected is the new message: its addressee is read before the text is written
    // and saved.
    auto script = DialogScript::start({[&](QWidget* dialog) {
      shownTo = as<TEmpMsgForm>(dialog)->to->text();
      writeAndSave(QStringLiteral("大家好\n第二行"))(dialog);
    }});
    // The action opens the dialog modally; the script answers it from inside that call.
    list.insertActionExecute();
    QVERIFY(script->done());
    QCOMPARE(shownTo, QStringLiteral("所有"));
    QCOMPARE(list.grid->rowCount(), 1);
    // Right after the save the grid shows the new row with "所有" as the addressee and only the
    // first line of the two-line text.
    QCOMPARE(cellText(list.grid, 0, 3), QStringLiteral("所有"));
    QCOMPARE(cellText(list.grid, 0, 4), QStringLiteral("大家好"));
    // As the server lists it: the first line only, addressed to all.
    list.refreshList();
    QCOMPARE(cellText(list.grid, 0, 2), QStringLiteral("Adminstrator"));
    QCOMPARE(cellText(list.grid, 0, 3), QStringLiteral("所有"));
    QCOMPARE(cellText(list.grid, 0, 4), QStringLiteral("大家好"));
    int32_t to = -1;
    // The stored record keeps both lines, and an addressee oid of 0 means everybody.
    QCOMPARE(storedText(staff.admin, cellText(list.grid, 0, 0).toInt(), &to), QStringLiteral("大家好\n第二行"));
    QCOMPARE(to, 0);
  }

  void replyQuotesTheMessageAndGoesToItsSender() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    // MAY writes to the administrator, so the administrator receives it and MAY is its sender.
    QVERIFY(staff.fromMay("Please order more syringes.", staff.adminOid) > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &staff.admin;
    list.show();
    QCOMPARE(list.grid->rowCount(), 1);
    // updateActionExecute opens the selected row's message, so a row must be selected first.
    list.grid->selectRow(0);

    // offeredSave starts as true, so the later check fails unless the dialog really hides the save
    // button.
    bool offeredReply = false, offeredSave = true;
    QString replyText, replyTo;
    int cursorAt = -1;
    // Two dialogs are expected: the received message, which offers the reply, and then the reply
    // opened by that button.
    auto script = DialogScript::start({[&](QWidget* dialog) {
                                         auto* form = as<TEmpMsgForm>(dialog);
                                         offeredReply = form->replyButton->isVisible();
                                         offeredSave = form->saveButton->isVisible();
                                         form->replyButton->click();
                                       },
                                       [&](QWidget* dialog) {
                                         auto* form = as<TEmpMsgForm>(dialog);
                                         replyText = form->message->toPlainText();
                                         replyTo = form->to->text();
                                         cursorAt = form->message->textCursor().position();
                                         // The cursor is at 0, so "Done." lands above the quoted
                                         // original.
                                         form->message->textCursor().insertText(QStringLiteral("Done."));
                                         form->saveAction->trigger();
                                       }});
    list.updateActionExecute();
    QVERIFY(script->done());
    QVERIFY(offeredReply);
    QVERIFY(!offeredSave);
    // The reply starts with an empty line, then a dashed rule, a header naming the sender, and the
    // original text, leaving the top line free for the answer.
    QCOMPARE(replyText, QStringLiteral("\n------------------------------\n回覆 May Chan 以下的信息:\n"
                                       "Please order more syringes."));
    QCOMPARE(replyTo, QStringLiteral("May Chan"));
    QCOMPARE(cursorAt, 0);
    // The list now holds the received message and the reply, with the reply in row 0, addressed to
    // MAY.
    QCOMPARE(list.grid->rowCount(), 2);
    QCOMPARE(cellText(list.grid, 0, 3), QStringLiteral("May Chan"));
    int32_t to = 0;
    QString sent = storedText(staff.admin, cellText(list.grid, 0, 0).toInt(), &to);
    QCOMPARE(to, staff.mayOid);
    QVERIFY(sent.startsWith(QStringLiteral("Done.\n------------------------------\n回覆 May Chan")));
  }

  // After "回覆" (clicked, so it had the focus) the reply is typed at
  // once: the memo has the focus, and a space goes into the text instead
  // of pressing "列印 F10".
  void replyIsTypedIntoTheMemoAtOnce() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    QVERIFY(staff.fromMay("Please order more syringes.", staff.adminOid) > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &staff.admin;
    list.show();
    list.grid->selectRow(0);

    QString focusedName;
    QString typedText;
    auto script = DialogScript::start({[&](QWidget* dialog) {
                                         // A real mouse click, unlike click(), moves the focus to
                                         // the reply button, which is the case this test checks.
                                         QTest::mouseClick(as<TEmpMsgForm>(dialog)->replyButton, Qt::LeftButton);
                                       },
                                       [&](QWidget* dialog) {
                                         auto* form = as<TEmpMsgForm>(dialog);
                                         QWidget* focused = QApplication::focusWidget();
                                         // When the memo does not have the focus, the focused
                                         // widget's class and text are recorded so that the
                                         // failing compare shows where the focus went.
                                         focusedName = focused == form->message ? QStringLiteral("message")
                                                       : focused != nullptr ? QString::fromLatin1(focused->metaObject()->className()) + ' ' +
                                                                                  focused->property("text").toString()
                                                                            : QStringLiteral("nothing");
                                         if (focused == form->message) {
                                           // The typed text starts with a space: if a button had
                                           // the focus, the space would press it instead of going
                                           // into the text.
                                           QTest::keyClicks(focused, QStringLiteral(" Ordered."));
                                           typedText = form->message->toPlainText();
                                           form->saveAction->trigger();
                                         } else {
                                           // Cancelling when the focus is elsewhere lets the
                                           // script finish, so the compare below reports the fault
                                           // instead of the dialog staying open.
                                           form->cancelAction->trigger();
                                         }
                                       }});
    list.updateActionExecute();
    QVERIFY(script->done());
    QCOMPARE(focusedName, QStringLiteral("message"));
    // The typed words must come before the quoted part, that is, at the cursor position the reply
    // dialog sets.
    QVERIFY2(typedText.startsWith(QStringLiteral(" Ordered.\n---")), qPrintable(typedText));
    QCOMPARE(list.grid->rowCount(), 2);
  }

  // The filter finds messages whatever the case they were written in.
  void filterIgnoresCase() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    QVERIFY(staff_test::insertMessage(session, "Please order more Syringes", 0) > 0);
    QVERIFY(staff_test::insertMessage(session, "Lunch at one", 0) > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &session;
    list.show();
    QCOMPARE(list.grid->rowCount(), 2);
    // The filter text is lower case while the stored message has "Syringes", so a match shows that
    // case is ignored.
    list.message->setText(QStringLiteral("syringes"));
    list.searchButton->click();
    QCOMPARE(list.grid->rowCount(), 1);
    QCOMPARE(cellText(list.grid, 0, 4), QStringLiteral("Please order more Syringes"));
  }

  void filterWithAnApostropheSearchesFromTheFirstPage() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    QVERIFY(staff_test::insertMessage(session, "Mr O'Brien called", 0) > 0);
    // Thirty more messages make a second page, so the search can be started from a page other than
    // the first.
    for (int i = 0; i < 30; i++) QVERIFY(staff_test::insertMessage(session, "note " + std::to_string(i), 0) > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &session;
    list.show();
    // The window must be active before keys are sent to its filter field.
    QVERIFY(QTest::qWaitForWindowActive(&list));
    list.nextButton->click();
    QCOMPARE(list.pageOffset, 25);

    list.message->setFocus();
    list.message->setText(QStringLiteral("O'Brien"));
    // Return in the filter field runs the search, and the search sets pageOffset back to 0 even
    // though the list was on the second page.
    QTest::keyClick(list.message, Qt::Key_Return);
    QCOMPARE(list.pageOffset, 0);
    QCOMPARE(list.totalRecord->text(), QStringLiteral("總數: 1"));
    QCOMPARE(list.grid->rowCount(), 1);
    QCOMPARE(cellText(list.grid, 0, 4), QStringLiteral("Mr O'Brien called"));
    // filterCondition trims the text, turns it to upper case and doubles the apostrophe: " O'Brien
    // " becomes like '%O''BRIEN%' against upper(message).
    QCOMPARE(TEmpMsgListForm::filterCondition(QStringLiteral(" O'Brien ")),
             QStringLiteral(" and upper(message) like '%O''BRIEN%'"));
    // The filter stays for the poll's refreshes.
    list.refreshList();
    QCOMPARE(list.grid->rowCount(), 1);
  }

  void changeIsWrittenToTheMessagesRowAfterThePollRebuiltTheGrid() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    for (const char* text : {"one", "two", "three"}) QVERIFY(staff_test::insertMessage(session, text, 0) > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &session;
    list.show();
    // The three messages come back as three rows; the checks below depend on the order of rows 0,
    // 1 and 2.
    QCOMPARE(list.grid->rowCount(), 3);
    // The message of the middle row is viewed and changed; meanwhile the
    // one above it goes and the poll refreshes the list, so the viewed
    // message moves up a row and another takes its old row.
    QString viewed = cellText(list.grid, 1, 0);
    QString above = cellText(list.grid, 0, 0);
    QString below = cellText(list.grid, 2, 0);
    QString belowText = cellText(list.grid, 2, 4);
    int32_t sentAt = 0;
    // The stored stamp is read before the change, so it can be compared after the save.
    storedText(session, viewed.toInt(), nullptr, &sentAt);
    list.grid->selectRow(1);

    auto script = DialogScript::start({[&](QWidget* dialog) {
      auto* form = as<TEmpMsgForm>(dialog);
      // The message was written by the administrator, so its dialog offers save, which the
      // received message in the reply test did not.
      QVERIFY(form->saveButton->isVisible());
      // The message above is deleted on the server while the dialog is still open.
      QCOMPARE(deleteMessage(session, QStringLiteral("EmpMsg"), above.toInt(), currentEmployee.oid).readInt32(),
               int32_t(statusOk));
      // The refresh stands for the poll: the viewed message moves from row 1 to row 0 and the old
      // "below" message now sits in row 1. A save written back by row index would change the wrong
      // row.
      list.refreshList();
      QCOMPARE(cellText(list.grid, 1, 0), below);
      form->message->setPlainText(QStringLiteral("changed\nsecond line"));
      form->saveAction->trigger();
    }});
    list.updateActionExecute();
    QVERIFY(script->done());
    QCOMPARE(list.grid->rowCount(), 2);
    // The changed row is found by the viewed message's oid and shows only its first line, while
    // the other row keeps its text.
    QCOMPARE(findRowByKey(list.grid, viewed), 0);
    QCOMPARE(cellText(list.grid, 0, 4), QStringLiteral("changed"));
    QCOMPARE(cellText(list.grid, 1, 4), belowText);
    int32_t stampAfter = 0;
    QCOMPARE(storedText(session, viewed.toInt(), nullptr, &stampAfter), QStringLiteral("changed\nsecond line"));
    // A change keeps the time the message was sent, to the second.
    QCOMPARE(stampAfter, sentAt);
  }

  void onlyTheSenderDeletesAMessage() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    // MAY sends this one to the administrator, so in the administrator's list MAY is the sender.
    int32_t mays = staff.fromMay("May's note", staff.adminOid);
    QVERIFY(mays > 0);
    int32_t own = staff_test::insertMessage(staff.admin, "own note", staff.mayOid);
    QVERIFY(own > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &staff.admin;
    list.show();
    QCOMPARE(list.grid->rowCount(), 2);

    list.grid->selectRow(findRowByKey(list.grid, QString::number(mays)));
    // Deleting MAY's message needs two answers: yes to the confirmation, then OK to the box that
    // says it cannot be deleted.
    auto script = DialogScript::start({withButton(yesCaption), withButton(okCaption)});
    list.deleteActionExecute();
    QVERIFY(script->done());
    // The script records the text of each box it answered, in order.
    QCOMPARE(script->texts.value(0), QStringLiteral("刪除給予 'Adminstrator' 的信息嗎?"));
    QCOMPARE(script->texts.value(1), QStringLiteral("無法刪除給予 'Adminstrator' 的信息"));
    // The refused delete leaves both rows.
    QCOMPARE(list.grid->rowCount(), 2);

    list.grid->selectRow(findRowByKey(list.grid, QString::number(own)));
    // The administrator's own message needs only the confirmation: no second box opens, and the
    // row is removed.
    script = DialogScript::start({withButton(yesCaption)});
    list.deleteActionExecute();
    QVERIFY(script->done());
    QCOMPARE(list.grid->rowCount(), 1);
    QCOMPARE(findRowByKey(list.grid, QString::number(own)), -1);
  }

  void onlineListShowsColleaguesAndOwnSwitchLeavesOutMessagesToAll() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    QVERIFY(staff.fromMay("to everybody", 0) > 0);
    QVERIFY(staff.fromMay("to admin", staff.adminOid) > 0);
    TEmpMsgListForm list(nullptr);
    list.connection = &staff.admin;
    list.show();
    // The online grid has one row, MAY: the administrator's own session is not among its rows.
    QCOMPARE(list.online->rowCount(), 1);
    QCOMPARE(cellText(list.online, 0, 1), QStringLiteral("May Chan"));
    QCOMPARE(list.grid->rowCount(), 2);
    // The own-messages switch drops the message to everybody and keeps the one addressed to the
    // administrator.
    list.ownMsg->click();
    QCOMPARE(list.grid->rowCount(), 1);
    QCOMPARE(cellText(list.grid, 0, 4), QStringLiteral("to admin"));

    // A double-click on a colleague writes to her.
    QString to;
    auto script = DialogScript::start({[&](QWidget* dialog) {
      to = as<TEmpMsgForm>(dialog)->to->text();
      writeAndSave(QStringLiteral("hello May"))(dialog);
    }});
    // A double-click on row 0 of the online grid opens a new message already addressed to that
    // colleague.
    list.onlineDblClick(0);
    QVERIFY(script->done());
    QCOMPARE(to, QStringLiteral("May Chan"));
    int32_t addressee = 0;
    QCOMPARE(storedText(staff.admin, cellText(list.grid, 0, 0).toInt(), &addressee), QStringLiteral("hello May"));
    QCOMPARE(addressee, staff.mayOid);
  }

  void addresseeIsChosenFromTheEmployeeList() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    TEmpMsgListForm list(nullptr);
    list.connection = &staff.admin;
    list.show();
    bool chooserHidesActions = false;
    QString chosenTo;
    auto script = DialogScript::start({[&](QWidget* dialog) {
      auto* form = as<TEmpMsgForm>(dialog);
      // A new message offers the search button that opens the employee chooser.
      QVERIFY(form->searchButton->isVisible());
      // The chooser is answered from its own event loop.
      auto chooser = halvenor_test::answerNextDialog([&](QWidget* opened) {
        auto* employees = as<TEmployeeListForm>(opened);
        if (employees == nullptr) return;
        // The chooser must come up in selection mode, with its action panel hidden.
        chooserHidesActions = employees->selectionMode();
        int row = findRowByKey(employees->grid, QString::number(staff.mayOid));
        employees->grid->selectRow(row);
        // In selection mode the double-click closes the chooser with mrOk, and the message dialog
        // then takes the selected row as the addressee.
        employees->gridDblClick(row);
      });
      form->searchButtonClick();
      // The addressee field is read after the chooser has closed and filled it.
      chosenTo = form->to->text();
      writeAndSave(QStringLiteral("for May only"))(dialog);
    }});
    list.insertActionExecute();
    QVERIFY(script->done());
    QVERIFY(chooserHidesActions);
    QCOMPARE(chosenTo, QStringLiteral("May Chan"));
    int32_t addressee = 0;
    QCOMPARE(storedText(staff.admin, cellText(list.grid, 0, 0).toInt(), &addressee), QStringLiteral("for May only"));
    QCOMPARE(addressee, staff.mayOid);
  }

  void emptyListPrintsNothingAndEmptyMessageIsRefused() {
    // This list has no connection and no rows, so printing finds nothing and only says so.
    TEmpMsgListForm list(nullptr);
    // The handler is registered before the call because the message box is modal and blocks until
    // it is answered.
    auto seen = halvenor_test::answerNextDialog(withButton(okCaption));
    list.printActionExecute();
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("No record."));

    TEmpMsgForm form(nullptr);
    // Text made only of spaces and line breaks counts as empty.
    form.message->setPlainText(QStringLiteral("  \n "));
    seen = halvenor_test::answerNextDialog(withButton(okCaption));
    form.saveActionExecute();
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("請輸入信息."));
    // The refused save leaves the dialog open: its result stays mrNone.
    QCOMPARE(form.result(), int(mrNone));
  }
};

HALVENOR_CLIENT_TEST_MAIN(EmpMsgListTest)
#include "emp_msg_list_qtest.moc"
