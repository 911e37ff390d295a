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
#include <QTest>

#include "client/shell/reply_readers.h"
#include "client/shell/server_requests.h"
#include "client/shell/stale_record_test_support.h"
#include "client/shell/unsure_save.h"
#include "client/shell/staff_test_support.h"
#include "client/staff/emp_msg_form.h"
#include "client/staff/emp_msg_list_form.h"
#include "client/staff/employee_list_form.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/row_grid.h"
#include "tests/support/reply_dropping_proxy.h"

using halvenor_test::child;
using halvenor_test::DialogAction;
using halvenor_test::ServerProgram;
using halvenor_test::withButton;
using staff_test::as;
using staff_test::click;
using staff_test::DialogScript;

namespace {

// These captions are matched exactly when the scripts press buttons in message boxes.
const QString okCaption = QStringLiteral("確定");
const QString yesCaption = QStringLiteral("是 F4 (&Y)");

// The administrator's session and a colleague, MAY, with a session of her
// own (so she is online) that sends her messages.
struct TwoColleagues {
  ServerProgram server;
  ServerSession admin;
  ServerSession may;
  int32_t adminOid = 0;
  int32_t mayOid = 0;

  // Returns false when the server, a login or MAY's insert fails. The administrator logs in first
  // so he can add MAY. MAY then logs in so that she is online. The administrator logs in again
  // last, so the globals are his.
  bool start() {
    if (!server.ready()) return false;
    if (!staff_test::logIn(admin, server.port(), "ADMIN", "TAKOR")) return false;
    mayOid = staff_test::insertEmployee(admin, "MAY", "May Chan");
    // This is read just after the administrator's login, before MAY's login changes the globals.
    adminOid = currentEmployee.oid;
    // Logging MAY in changes the globals; the administrator's are put back.
    if (mayOid <= 0 || !staff_test::logIn(may, server.port(), "MAY", "PW")) return false;
    return staff_test::logIn(admin, server.port(), "ADMIN", "TAKOR");
  }
  // A message from MAY (the globals are the administrator's again after).
  int32_t fromMay(const std::string& text, int32_t to) {
    // currentEmployee.oid is MAY's only while the insert runs over her session, and is then set
    // back; no other field of the saved copy is used.
    Employee saved = currentEmployee;
    currentEmployee.oid = mayOid;
    int32_t oid = staff_test::insertMessage(may, text, to);
    currentEmployee.oid = saved.oid;
    return oid;
  }
};

// Writes `text` into the open message dialog and saves.
DialogAction writeAndSave(const QString& text) {
  // Dialogs that are not message forms, such as message boxes, are left alone.
  return [=](QWidget* dialog) {
    if (as<TEmpMsgForm>(dialog) == nullptr) return;
    child<QPlainTextEdit>(dialog, "message")->setPlainText(text);
    click(dialog, "saveButton");
  };
}

// These lookups go by object name, so they find the current widgets each time they are called.
RowGrid* gridOf(const QWidget& list) { return child<RowGrid>(&list, "grid"); }
RowGrid* onlineOf(const QWidget& list) { return child<RowGrid>(&list, "online"); }
QString labelText(const QWidget& list, const char* name) { return child<QLabel>(&list, name)->text(); }
QPushButton* button(const QWidget& window, const char* name) { return child<QPushButton>(&window, name); }

// The fetched text of message `oid`.
QString storedText(ServerSession& session, int32_t oid, int32_t* to = nullptr, int32_t* stamp = nullptr) {
  ServerReply reply = fetchRecord(session, QStringLiteral("EmpMsg"), oid);
  if (reply.readInt32() != statusOk) return QStringLiteral("<none>");
  EmpMsg message;
  reply.readRecord(message);
  if (to != nullptr) *to = int32_t(message.toEmployee.getOid());
  if (stamp != nullptr) *stamp = message.transDate.getStamp();
  // The stored message is code page 950 bytes, turned back into text for comparing.
  return fromCp950(message.message);
}

// The real server behind a relay that can lose the reply to a chosen
// request, and the administrator's session through the relay.
struct RelayedAdmin {
  // The session logs in on the relay's port, so only the replies that pass through the relay can
  // be dropped.
  bool start() {
    return server.ready() && proxy.ready() && staff_test::logIn(session, proxy.port(), "ADMIN", "TAKOR");
  }

  ServerProgram server;
  // Members are initialised in declaration order, so `server` already exists and has its port when
  // the relay is built from it.
  halvenor_test::ReplyDroppingProxy proxy{server.port()};
  ServerSession session;
};

}  // namespace

class EmpMsgListTest : public QObject {
  Q_OBJECT

 private slots:
  // Sixty messages to everybody come 25 to a page here. Each page's counters and buttons are
  // checked, then the collected oids show that the pages neither overlap nor miss a message.
  void sixtyMessagesPageByTwentyFive() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    for (int i = 0; i < 60; i++) QVERIFY(staff_test::insertMessage(session, "note " + std::to_string(i), 0) > 0);
    TEmpMsgListForm list(nullptr, &session);
    list.show();

    struct Page {
      const char* shown;
      int rows;
      bool previous, next;
    };
    // Offset 0 shows 1-25 with 上頁 off, offset 25 shows 26-50, and offset 50 brings 10 rows, ends
    // at the total and turns 下頁 off.
    const Page pages[] = {{"顯示: 1-25", 25, false, true},
                          {"顯示: 26-50", 25, true, true},
                          {"顯示: 51-60", 10, true, false}};
    QSet<int32_t> seen;
    for (const Page& page : pages) {
      for (int r = 0; r < gridOf(list)->rowCount(); r++) seen.insert(gridOf(list)->rows().oid(r));
      QCOMPARE(labelText(list, "totalRecord"), QStringLiteral("總數: 60"));
      QCOMPARE(labelText(list, "displayRecord"), QString::fromUtf8(page.shown));
      QCOMPARE(gridOf(list)->rowCount(), page.rows);
      QCOMPARE(button(list, "previousButton")->isEnabled(), page.previous);
      QCOMPARE(button(list, "nextButton")->isEnabled(), page.next);
      // 下頁 is pressed only while it is enabled, so the loop stops on the last page.
      if (page.next) button(list, "nextButton")->click();
    }
    // The pages together hold every message once.
    QCOMPARE(seen.size(), 60);
    // pageStep stays 25 after the page of 10 rows, so 上頁 goes from 50 back to 25, not to 40.
    button(list, "previousButton")->click();
    QCOMPARE(labelText(list, "displayRecord"), QStringLiteral("顯示: 26-50"));
  }

  void messageToEverybodyShowsAll() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    TEmpMsgListForm list(nullptr, &staff.admin);
    list.show();
    // MAY exists but has sent nothing yet, so the list starts empty.
    QCOMPARE(gridOf(list)->rowCount(), 0);

    QString shownTo;
    // The addressee is read before saving: a new message shows "所有" for oid 0. The two-line text
    // tests the first-line column.
    auto script = DialogScript::start({[&](QWidget* dialog) {
      shownTo = child<QLineEdit>(dialog, "to")->text();
      writeAndSave(QStringLiteral("大家好\n第二行"))(dialog);
    }});
    click(&list, "insertButton");
    QVERIFY(script->done());
    QCOMPARE(shownTo, QStringLiteral("所有"));
    // This row comes straight from the dialog after the save, before any refresh.
    QCOMPARE(gridOf(list)->rowCount(), 1);
    QCOMPARE(gridOf(list)->rows().cell(0, 2), QStringLiteral("所有"));
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("大家好"));
    // As the server lists it: the first line only, addressed to all.
    list.refreshList();
    QCOMPARE(gridOf(list)->rows().cell(0, 1), QStringLiteral("Adminstrator"));
    QCOMPARE(gridOf(list)->rows().cell(0, 2), QStringLiteral("所有"));
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("大家好"));
    int32_t to = -1;
    // The stored text keeps both lines, and addressee 0 means everybody.
    QCOMPARE(storedText(staff.admin, gridOf(list)->rows().oid(0), &to), QStringLiteral("大家好\n第二行"));
    QCOMPARE(to, 0);
  }

  // Two steps work on one dialog. The first exec shows MAY's message read-only and is closed with
  // 回覆. The second exec is the same dialog after makeReply.
  void replyQuotesTheMessageAndGoesToItsSender() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    QVERIFY(staff.fromMay("Please order more syringes.", staff.adminOid) > 0);
    TEmpMsgListForm list(nullptr, &staff.admin);
    list.show();
    QCOMPARE(gridOf(list)->rowCount(), 1);
    gridOf(list)->selectRow(0);

    bool offeredReply = false, offeredSave = true;
    QString replyText, replyTo;
    int cursorAt = -1;
    auto script = DialogScript::start({[&](QWidget* dialog) {
                                         // For a colleague's message, save must be hidden and 回覆
                                         // shown.
                                         offeredReply = button(*dialog, "replyButton")->isVisible();
                                         offeredSave = button(*dialog, "saveButton")->isVisible();
                                         click(dialog, "replyButton");
                                       },
                                       [&](QWidget* dialog) {
                                         auto* memo = child<QPlainTextEdit>(dialog, "message");
                                         replyText = memo->toPlainText();
                                         replyTo = child<QLineEdit>(dialog, "to")->text();
                                         cursorAt = memo->textCursor().position();
                                         // The text goes in at the caret, which makeReply left at
                                         // 0, so the answer sits above the heading.
                                         memo->textCursor().insertText(QStringLiteral("Done."));
                                         click(dialog, "saveButton");
                                       }});
    click(&list, "updateButton");
    QVERIFY(script->done());
    QVERIFY(offeredReply);
    QVERIFY(!offeredSave);
    // The heading is an empty line, the dashes, then "回覆 May Chan 以下的信息:", followed by the quoted
    // text.
    QCOMPARE(replyText, QStringLiteral("\n------------------------------\n回覆 May Chan 以下的信息:\n"
                                       "Please order more syringes."));
    QCOMPARE(replyTo, QStringLiteral("May Chan"));
    QCOMPARE(cursorAt, 0);
    // The reply is at the top, and MAY's message is below it.
    QCOMPARE(gridOf(list)->rowCount(), 2);
    QCOMPARE(gridOf(list)->rows().cell(0, 2), QStringLiteral("May Chan"));
    int32_t to = 0;
    QString sent = storedText(staff.admin, gridOf(list)->rows().oid(0), &to);
    // The reply goes to the stored sender's oid.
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
    TEmpMsgListForm list(nullptr, &staff.admin);
    list.show();
    gridOf(list)->selectRow(0);

    QString focusedName;
    QString typedText;
    auto script = DialogScript::start({[&](QWidget* dialog) {
                                         // A real mouse click gives 回覆 the focus, so the next step
                                         // shows where makeReply moves it.
                                         QTest::mouseClick(button(*dialog, "replyButton"), Qt::LeftButton);
                                       },
                                       [&](QWidget* dialog) {
                                         auto* memo = child<QPlainTextEdit>(dialog, "message");
                                         QWidget* focused = QApplication::focusWidget();
                                         // When the focus is wrong, the failure output names the
                                         // focused widget's class and text, or "nothing".
                                         focusedName = focused == memo ? QStringLiteral("message")
                                                       : focused != nullptr ? QString::fromLatin1(focused->metaObject()->className()) + ' ' +
                                                                                  focused->property("text").toString()
                                                                            : QStringLiteral("nothing");
                                         // Text is typed only when the memo has the focus;
                                         // otherwise the dialog is cancelled so that the script
                                         // still ends and the comparison fails.
                                         if (focused == memo) {
                                           QTest::keyClicks(focused, QStringLiteral(" Ordered."));
                                           typedText = memo->toPlainText();
                                           click(dialog, "saveButton");
                                         } else {
                                           click(dialog, "cancelButton");
                                         }
                                       }});
    click(&list, "updateButton");
    QVERIFY(script->done());
    QCOMPARE(focusedName, QStringLiteral("message"));
    // The typed text starts with a space: had a button kept the focus, the space would have
    // pressed it and not reached the memo.
    QVERIFY2(typedText.startsWith(QStringLiteral(" Ordered.\n---")), qPrintable(typedText));
    QCOMPARE(gridOf(list)->rowCount(), 2);
  }

  // The filter finds messages whatever the case they were written in.
  void filterIgnoresCase() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    // Only one of the two messages holds the word, and in another case than the filter uses.
    QVERIFY(staff_test::insertMessage(session, "Please order more Syringes", 0) > 0);
    QVERIFY(staff_test::insertMessage(session, "Lunch at one", 0) > 0);
    TEmpMsgListForm list(nullptr, &session);
    list.show();
    QCOMPARE(gridOf(list)->rowCount(), 2);
    child<QLineEdit>(&list, "message")->setText(QStringLiteral("syringes"));
    button(list, "searchButton")->click();
    QCOMPARE(gridOf(list)->rowCount(), 1);
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("Please order more Syringes"));
  }

  // 31 messages make 25 on the first page and 6 on the second; the filter is typed while the
  // second page is shown.
  void filterWithAnApostropheSearchesFromTheFirstPage() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    QVERIFY(staff_test::insertMessage(session, "Mr O'Brien called", 0) > 0);
    for (int i = 0; i < 30; i++) QVERIFY(staff_test::insertMessage(session, "note " + std::to_string(i), 0) > 0);
    TEmpMsgListForm list(nullptr, &session);
    list.show();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    button(list, "nextButton")->click();
    QCOMPARE(labelText(list, "displayRecord"), QStringLiteral("顯示: 26-31"));

    // The search is started with Enter in the filter, not with the 尋找 button.
    halvenor_test::typeInto(child<QLineEdit>(&list, "message"), QStringLiteral("O'Brien"), Qt::Key_Return);
    // From the first page.
    QCOMPARE(labelText(list, "displayRecord"), QStringLiteral("顯示: 1-1"));
    QVERIFY(!button(list, "previousButton")->isEnabled());
    QCOMPARE(labelText(list, "totalRecord"), QStringLiteral("總數: 1"));
    QCOMPARE(gridOf(list)->rowCount(), 1);
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("Mr O'Brien called"));
    // The condition itself: trimmed, upper-cased, with the apostrophe doubled.
    QCOMPARE(TEmpMsgListForm::filterCondition(QStringLiteral(" O'Brien ")),
             QStringLiteral(" and upper(message) like '%O''BRIEN%'"));
    // The filter stays for the poll's refreshes.
    list.refreshList();
    QCOMPARE(gridOf(list)->rowCount(), 1);
  }

  // Three messages, so deleting the top one moves the viewed message up a row while `below` takes
  // its old row.
  void changeIsWrittenToTheMessagesRowAfterThePollRebuiltTheGrid() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    for (const char* text : {"one", "two", "three"}) QVERIFY(staff_test::insertMessage(session, text, 0) > 0);
    TEmpMsgListForm list(nullptr, &session);
    list.show();
    QCOMPARE(gridOf(list)->rowCount(), 3);
    // The message of the middle row is viewed and changed; meanwhile the
    // one above it goes and the poll refreshes the list, so the viewed
    // message moves up a row and another takes its old row.
    int32_t viewed = gridOf(list)->rows().oid(1);
    int32_t above = gridOf(list)->rows().oid(0);
    int32_t below = gridOf(list)->rows().oid(2);
    QString belowText = gridOf(list)->rows().cell(2, 3);
    int32_t sentAt = 0;
    // The stamp before the change, kept to compare with the one after it.
    storedText(session, viewed, nullptr, &sentAt);
    gridOf(list)->selectRow(1);

    auto script = DialogScript::start({[&](QWidget* dialog) {
      // The administrator's own message opens with save shown.
      QVERIFY(button(*dialog, "saveButton")->isVisible());
      // The delete and the refresh run inside the open dialog, playing the poll's part.
      QCOMPARE(deleteMessage(session, QStringLiteral("EmpMsg"), above, currentEmployee.oid).readInt32(),
               int32_t(statusOk));
      list.refreshList();
      // Row 1 now holds `below`, the row the viewed message had when the dialog opened.
      QCOMPARE(gridOf(list)->rows().oid(1), below);
      child<QPlainTextEdit>(dialog, "message")->setPlainText(QStringLiteral("changed\nsecond line"));
      click(dialog, "saveButton");
    }});
    click(&list, "updateButton");
    QVERIFY(script->done());
    // After the save only the viewed message's row has changed.
    QCOMPARE(gridOf(list)->rowCount(), 2);
    QCOMPARE(gridOf(list)->rows().findOid(viewed), 0);
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("changed"));
    QCOMPARE(gridOf(list)->rows().cell(1, 3), belowText);
    int32_t stampAfter = 0;
    QCOMPARE(storedText(session, viewed, nullptr, &stampAfter), QStringLiteral("changed\nsecond line"));
    // A change keeps the time the message was sent, to the second.
    QCOMPARE(stampAfter, sentAt);
  }

  // A message readdressed at another workstation while it is open: the
  // save meets the change, "載入已儲存的資料" loads the stored message, and
  // the editor, the list and the next save then name the addressee the
  // server holds, not the one first shown.
  void loadedMessageShowsTheStoredAddressee() {
    ServerProgram server;  // two workstations: the server's default
    QVERIFY(server.ready());
    ServerSession admin;
    QVERIFY(staff_test::logIn(admin, server.port(), "ADMIN", "TAKOR"));
    // Two colleagues, so the message can be readdressed from one to the other.
    const int32_t may = staff_test::insertEmployee(admin, "MAY", "May Chan");
    const int32_t carol = staff_test::insertEmployee(admin, "CAROL", "Carol Wong");
    QVERIFY(may > 0 && carol > 0);
    const int32_t oid = staff_test::insertMessage(admin, "Please call back", may);
    QVERIFY(oid > 0);
    ServerSession elsewhere;  // the administrator at another workstation
    QVERIFY(staff_test::logIn(elsewhere, server.port(), "ADMIN", "TAKOR"));
    TEmpMsgListForm list(nullptr, &admin);
    list.show();
    QCOMPARE(gridOf(list)->rows().cell(0, 2), QStringLiteral("May Chan"));
    gridOf(list)->selectRow(0);

    QString shownFirst, shownLoaded;
    QStringList rows;
    auto script = DialogScript::start({[&](QWidget* dialog) {
                                         shownFirst = child<QLineEdit>(dialog, "to")->text();
                                         // At the other workstation the message is fetched,
                                         // readdressed to Carol and stored, so the save from this
                                         // dialog then meets a change.
                                         ServerReply fetched = fetchRecord(elsewhere, QStringLiteral("EmpMsg"), oid);
                                         EmpMsg changed;
                                         QCOMPARE(fetched.readInt32(), int32_t(statusOk));
                                         fetched.readRecord(changed);
                                         changed.toEmployee = dbReference<Employee>(oid_t(carol));
                                         FilledMessage edited{changed, {}};
                                         QCOMPARE(storeChangedRecord(elsewhere, QStringLiteral("EmpMsg"), oid, edited)
                                                      .readInt32(),
                                                  int32_t(statusOk));
                                         halvenor_test::typeInto(child<QPlainTextEdit>(dialog, "message"),
                                                                 QStringLiteral("Please call back today"));
                                         // F2 is the save key, and this save meets the change.
                                         halvenor_test::pressKey(dialog, Qt::Key_F2);
                                       },
                                       [&](QWidget* question) {
                                         // The question's rows list each field as stored, then as
                                         // typed: here the addressee and the text.
                                         rows = stale_test::rowsOf(question);
                                         halvenor_test::pressButton(question, stale_test::loadStoredCaption);
                                       },
                                       [&](QWidget* dialog) {
                                         // After loading, the dialog names the server's addressee.
                                         // The typed text was replaced, so it is typed once more.
                                         shownLoaded = child<QLineEdit>(dialog, "to")->text();
                                         halvenor_test::typeInto(child<QPlainTextEdit>(dialog, "message"),
                                                                 QStringLiteral("Please call back today"));
                                         halvenor_test::pressKey(dialog, Qt::Key_F2);
                                       }});
    click(&list, "updateButton");
    QVERIFY(script->done());
    QCOMPARE(shownFirst, QStringLiteral("May Chan"));
    QCOMPARE(rows, (QStringList{QStringLiteral("至員工: Carol Wong | May Chan"),
                                QStringLiteral("信息: Please call back | Please call back today")}));
    QCOMPARE(shownLoaded, QStringLiteral("Carol Wong"));
    // The grid's addressee column is written from the dialog after the save, so it names Carol.
    QCOMPARE(gridOf(list)->rows().cell(0, 2), QStringLiteral("Carol Wong"));
    int32_t to = 0;
    QCOMPARE(storedText(admin, oid, &to), QStringLiteral("Please call back today"));
    // The second save went through, carrying the version it loaded.
    QCOMPARE(to, carol);
  }

  // A new message whose reply is lost: the server stored it, the
  // connection broke before the answer. The dialog says the outcome is
  // unknown; once the session is back the next save finds the message
  // on the server and sends nothing twice. A message that went out to a
  // server that had gone is found missing and is sent once.
  void lostReplyDoesNotSendAMessageTwice() {
    RelayedAdmin relayed;
    QVERIFY(relayed.start());
    ServerProgram& server = relayed.server;
    halvenor_test::ReplyDroppingProxy& proxy = relayed.proxy;
    ServerSession& session = relayed.session;
    TEmpMsgListForm list(nullptr, &session);
    list.show();
    // Counts the administrator's own messages with exactly this text within an hour either side of
    // now. It uses a fresh session straight to the server, so the relay plays no part.
    auto sent = [&](const QString& text) {
      ServerSession look;
      if (!staff_test::logIn(look, server.port(), "ADMIN", "TAKOR")) return -1;
      const int32_t now = int32_t(time(nullptr));
      ServerReply reply = requestPage(look, QStringLiteral("EmpMsg"),
                                      ListMessages{-currentEmployee.oid, now - 3600, now + 3600, std::string()}, 0);
      MessagePage page;
      if (readMessagePage(reply, 0, page)) return -1;
      int count = 0;
      for (const MessageListRow& row : page.messages) count += row.text == text ? 1 : 0;
      return count;
    };
    // Types the text, runs `before` to bring about the loss, then saves with F2.
    auto write = [&](const QString& text, const std::function<void()>& before) {
      return [&, text, before](QWidget* dialog) {
        halvenor_test::typeInto(child<QPlainTextEdit>(dialog, "message"), text);
        before();
        halvenor_test::pressKey(dialog, Qt::Key_F2);
      };
    };
    // Logs the list's session back in, then saves again.
    auto saveAgainOnceBack = [&](int port) {
      return [&, port](QWidget* dialog) {
        QVERIFY(staff_test::logIn(session, port, "ADMIN", "TAKOR"));  // as after "重新連線"
        halvenor_test::pressKey(dialog, Qt::Key_F2);
      };
    };

    // Saved again before the session is back: still unknown, nothing sent.
    auto stored = DialogScript::start({write(QStringLiteral("Stored once"), [&] { proxy.dropReplyTo(cmdInsert); }),
                                       withButton(okCaption),
                                       [](QWidget* dialog) { halvenor_test::pressKey(dialog, Qt::Key_F2); },
                                       withButton(okCaption), saveAgainOnceBack(proxy.port()), withButton(okCaption)});
    click(&list, "insertButton");
    QVERIFY(stored->done());
    // Only one reply was dropped, so the later saves did not send the insert again.
    QCOMPARE(proxy.dropped(), 1);
    QCOMPARE(stored->texts.value(1), unsureSaveText());
    QCOMPARE(stored->texts.value(3), unsureSaveText());
    QCOMPARE(stored->texts.value(5), storedBeforeTheBreakText());
    // The message is on the server once and at the top of the grid.
    QCOMPARE(sent(QStringLiteral("Stored once")), 1);
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("Stored once"));

    // Straight to the server, which stops before the message reaches it.
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    // Here the request never arrives: the server stops before the save. After the restart the
    // session logs in on the server's port, and the save sends the message once.
    auto missing = DialogScript::start({write(QStringLiteral("Sent after the restart"), [&] { server.stop(); }),
                                        withButton(okCaption),
                                        [&](QWidget* dialog) {
                                          QVERIFY(server.restart());
                                          saveAgainOnceBack(server.port())(dialog);
                                        }});
    click(&list, "insertButton");
    QVERIFY(missing->done());
    QCOMPARE(missing->texts.value(1), unsureSaveText());
    QCOMPARE(sent(QStringLiteral("Sent after the restart")), 1);
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("Sent after the restart"));
  }

  void onlyTheSenderDeletesAMessage() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    // One message from MAY to the administrator, and one from the administrator to MAY.
    int32_t mays = staff.fromMay("May's note", staff.adminOid);
    QVERIFY(mays > 0);
    int32_t own = staff_test::insertMessage(staff.admin, "own note", staff.mayOid);
    QVERIFY(own > 0);
    TEmpMsgListForm list(nullptr, &staff.admin);
    list.show();
    QCOMPARE(gridOf(list)->rowCount(), 2);

    gridOf(list)->selectRow(gridOf(list)->rows().findOid(mays));
    auto script = DialogScript::start({withButton(yesCaption), withButton(okCaption)});
    click(&list, "deleteButton");
    QVERIFY(script->done());
    // The question names the row's addressee.
    QCOMPARE(script->texts.value(0), QStringLiteral("刪除給予 'Adminstrator' 的信息嗎?"));
    // The server refuses because the administrator is not the sender, and both rows stay.
    QCOMPARE(script->texts.value(1), QStringLiteral("無法刪除給予 'Adminstrator' 的信息"));
    QCOMPARE(gridOf(list)->rowCount(), 2);

    gridOf(list)->selectRow(gridOf(list)->rows().findOid(own));
    script = DialogScript::start({withButton(yesCaption)});
    click(&list, "deleteButton");
    QVERIFY(script->done());
    // The own message is gone, and the list was read again from the first page.
    QCOMPARE(gridOf(list)->rowCount(), 1);
    QCOMPARE(gridOf(list)->rows().findOid(own), -1);
  }

  // A delete that went out but whose reply was lost may have been done:
  // the list says the outcome is unknown, not that nothing was stored.
  void lostReplyOfADeleteIsToldAsUnknown() {
    RelayedAdmin relayed;
    QVERIFY(relayed.start());
    int32_t own = staff_test::insertMessage(relayed.session, "to be deleted", 0);
    QVERIFY(own > 0);
    TEmpMsgListForm list(nullptr, &relayed.session);
    list.show();
    gridOf(list)->selectRow(gridOf(list)->rows().findOid(own));
    // Only the delete's reply is dropped; the earlier requests pass through.
    relayed.proxy.dropReplyTo(cmdDelete);
    auto script = DialogScript::start({withButton(yesCaption), withButton(okCaption)});
    click(&list, "deleteButton");
    QVERIFY(script->done());
    QCOMPARE(relayed.proxy.dropped(), 1);
    // The lost-reply text appears, not the refusal.
    QCOMPARE(script->texts.value(1), QStringLiteral("斷線了, 不能確定資料是否已刪除. 請重新連線後查看資料."));
  }

  void onlineListShowsColleaguesAndOwnSwitchLeavesOutMessagesToAll() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    QVERIFY(staff.fromMay("to everybody", 0) > 0);
    QVERIFY(staff.fromMay("to admin", staff.adminOid) > 0);
    TEmpMsgListForm list(nullptr, &staff.admin);
    list.show();
    // Only MAY is listed, because the administrator's own sessions are left out.
    QCOMPARE(onlineOf(list)->rowCount(), 1);
    QCOMPARE(onlineOf(list)->rows().cell(0, 0), QStringLiteral("May Chan"));
    // Both messages are listed: the one to everybody and the one to the administrator.
    QCOMPARE(gridOf(list)->rowCount(), 2);
    child<QCheckBox>(&list, "ownMsg")->click();
    // With the switch on, the message to everybody drops out.
    QCOMPARE(gridOf(list)->rowCount(), 1);
    QCOMPARE(gridOf(list)->rows().cell(0, 3), QStringLiteral("to admin"));

    // A double-click on a colleague writes to her.
    QString to;
    auto script = DialogScript::start({[&](QWidget* dialog) {
      to = child<QLineEdit>(dialog, "to")->text();
      writeAndSave(QStringLiteral("hello May"))(dialog);
    }});
    // Row 0 is MAY, so the dialog opens addressed to her.
    staff_test::doubleClickRow(onlineOf(list), 0);
    QVERIFY(script->done());
    QCOMPARE(to, QStringLiteral("May Chan"));
    int32_t addressee = 0;
    // The new message is row 0, put at the top by the save.
    QCOMPARE(storedText(staff.admin, gridOf(list)->rows().oid(0), &addressee), QStringLiteral("hello May"));
    QCOMPARE(addressee, staff.mayOid);
  }

  void addresseeIsChosenFromTheEmployeeList() {
    TwoColleagues staff;
    QVERIFY(staff.start());
    TEmpMsgListForm list(nullptr, &staff.admin);
    list.show();
    bool chooserHidesActions = false;
    QString chosenTo;
    auto script = DialogScript::start({[&](QWidget* dialog) {
      // A new message shows "選擇員工".
      QVERIFY(button(*dialog, "searchButton")->isVisible());
      // The chooser is answered from its own event loop.
      auto chooser = halvenor_test::answerNextDialog([&](QWidget* opened) {
        auto* employees = as<TEmployeeListForm>(opened);
        if (employees == nullptr) return;
        chooserHidesActions = employees->selectionMode();
        int row = gridOf(*employees)->rows().findOid(staff.mayOid);
        gridOf(*employees)->selectRow(row);
        // A double-click on MAY's row picks her, and the dialog's "至員工" then shows her name.
        staff_test::doubleClickRow(gridOf(*employees), row);
      });
      click(dialog, "searchButton");
      chosenTo = child<QLineEdit>(dialog, "to")->text();
      writeAndSave(QStringLiteral("for May only"))(dialog);
    }});
    click(&list, "insertButton");
    QVERIFY(script->done());
    QVERIFY(chooserHidesActions);
    QCOMPARE(chosenTo, QStringLiteral("May Chan"));
    int32_t addressee = 0;
    QCOMPARE(storedText(staff.admin, gridOf(list)->rows().oid(0), &addressee), QStringLiteral("for May only"));
    QCOMPARE(addressee, staff.mayOid);
  }

  void emptyListPrintsNothingAndEmptyMessageIsRefused() {
    // Without a connection nothing is fetched, so the grid is empty.
    TEmpMsgListForm list(nullptr);
    auto seen = halvenor_test::answerNextDialog(withButton(okCaption));
    click(&list, "printButton");
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("No record."));

    TEmpMsgForm form(nullptr);
    // Spaces and a line break alone count as an empty message.
    child<QPlainTextEdit>(&form, "message")->setPlainText(QStringLiteral("  \n "));
    seen = halvenor_test::answerNextDialog(withButton(okCaption));
    click(&form, "saveButton");
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("請輸入信息."));
    // mrNone shows that the refused save left the dialog open without a result.
    QCOMPARE(form.result(), int(mrNone));
  }
};

HALVENOR_CLIENT_TEST_MAIN(EmpMsgListTest)
#include "emp_msg_list_qtest.moc"
