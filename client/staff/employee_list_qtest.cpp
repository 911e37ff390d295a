// The employee list and editor against the real HalvenorServer: a new
// employee with every box, a duplicate id, a change, a workstation number
// that is no number, selection mode, actions the rights leave off, and the
// last employee who can manage the staff, whom the server keeps.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "client/shell/server_requests.h"
#include "client/shell/staff_test_support.h"
#include "client/staff/employee_form.h"
#include "client/staff/employee_list_form.h"
#include "client/shell/stale_record.h"
#include "client/shell/stale_record_test_support.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/row_grid.h"
#include "service/permission_bits.h"

using halvenor_test::child;
using halvenor_test::DialogAction;
using halvenor_test::ServerProgram;
using halvenor_test::withButton;
using staff_test::as;
using staff_test::click;
using staff_test::DialogScript;

namespace {

// These are the button captions that scripted answers find and press by their text.
const QString okCaption = QStringLiteral("確定");
const QString yesCaption = QStringLiteral("是 F4 (&Y)");
const QString noCaption = QStringLiteral("否 Esc (&N)");

// Types an id and a name into the open employee dialog and saves.
DialogAction typeAndSave(const QString& id, const QString& name) {
  return [=](QWidget* dialog) {
    // A step that meets any dialog other than the employee editor returns without doing anything.
    if (as<TEmployeeForm>(dialog) == nullptr) return;
    halvenor_test::typeInto(child<QLineEdit>(dialog, "id"), id);  // typed, as the upper-case entry sees it
    child<QLineEdit>(dialog, "name")->setText(name);
    click(dialog, "uSave");
  };
}

// The stored record of employee `oid`.
Employee fetchEmployee(ServerSession& session, int32_t oid, ServerReply& keep) {
  // keep is an out parameter because the returned record's strings point into the reply, so the
  // caller must keep it while reading them.
  keep = fetchRecord(session, QStringLiteral("Employee"), oid);
  Employee record;
  // On a status other than ok, a default Employee is returned.
  if (keep.readInt32() == statusOk) keep.readRecord(record);
  return record;
}

RowGrid* gridOf(const TEmployeeListForm& list) { return child<RowGrid>(&list, "grid"); }

// The row of login id `loginId` ("編號"); -1 when none.
int rowOf(const TEmployeeListForm& list, const QString& loginId) { return gridOf(list)->rows().findCell(0, loginId); }

QListWidget* checkList(QWidget* dialog, const char* name) { return child<QListWidget>(dialog, name); }

}  // namespace

class EmployeeListTest : public QObject {
  Q_OBJECT

 private slots:
  void newEmployeeWithEveryBoxGetsAllScreensAndSixEditRights() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    TEmployeeListForm list(nullptr, &session);
    list.show();
    // The only row is the account logged in to.
    QCOMPARE(gridOf(list)->rowCount(), 1);  // ADMIN

    // The script answers each dialog as it opens, in order; the steps here type the id in lower
    // case, and the editor turns it into upper case.
    auto script = DialogScript::start({typeAndSave("may", QStringLiteral("陳美玲"))});
    click(&list, "insertButton");
    QVERIFY(script->done());
    int row = rowOf(list, "MAY");  // ids are typed in upper case
    QVERIFY(row >= 0);
    QCOMPARE(gridOf(list)->rows().cell(row, 1), QStringLiteral("陳美玲"));

    ServerReply keep;
    Employee stored = fetchEmployee(session, gridOf(list)->rows().oid(row), keep);
    // 0x7F has seven bits, one per item of the permission list, all checked in a new dialog; 0x3F
    // covers only the first six, the editableScreens of the insert, update and delete lists.
    QCOMPARE(stored.permission, 0x7F);
    QCOMPARE(stored.insertPermission, 0x3F);
    QCOMPARE(stored.updatePermission, 0x3F);
    QCOMPARE(stored.deletePermission, 0x3F);
    // A workstation number left blank is stored as 0.
    QCOMPARE(stored.hdsn, 0);
  }

  void duplicateIdIsRefusedAndTheDialogKeepsTheTypedValues() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    TEmployeeListForm list(nullptr, &session);
    list.show();

    QString idAgain, nameAgain;
    // The steps run in order: save a duplicate id, press OK on the refusal, then read the reopened
    // editor, which shows the typed values, and cancel it.
    auto script = DialogScript::start({typeAndSave("ADMIN", QStringLiteral("第二個")), withButton(okCaption),
                                       [&](QWidget* dialog) {
                                         if (as<TEmployeeForm>(dialog) == nullptr) return;
                                         idAgain = child<QLineEdit>(dialog, "id")->text();
                                         nameAgain = child<QLineEdit>(dialog, "name")->text();
                                         click(dialog, "cancelButton");
                                       }});
    click(&list, "insertButton");
    QVERIFY(script->done());
    // texts.value(1) is the text of the second dialog the script met, the refusal box.
    QCOMPARE(script->texts.value(1), QStringLiteral("編號已存在."));
    QCOMPARE(idAgain, QStringLiteral("ADMIN"));
    QCOMPARE(nameAgain, QStringLiteral("第二個"));
    // Cancelling ends the insert loop, so nothing was stored and only the first row remains.
    QCOMPARE(gridOf(list)->rowCount(), 1);
  }

  void changeWritesTheRowAndAStaleVersionIsRefused() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    int32_t oid = staff_test::insertEmployee(session, "KEN", "Ken");
    QVERIFY(oid > 0);
    TEmployeeListForm list(nullptr, &session);
    list.show();
    int row = rowOf(list, "KEN");
    QVERIFY(row >= 0);
    gridOf(list)->selectRow(row);

    // The rights shown are the stored ones; the change keeps them.
    int32_t shownInsertBits = 0;
    auto script = DialogScript::start({[&](QWidget* dialog) {
      if (as<TEmployeeForm>(dialog) == nullptr) return;
      // The insert rights read off the shown editor must match the stored 0x3F, which proves
      // recordToForm checks items from the stored words.
      shownInsertBits = TEmployeeForm::checkedBits(checkList(dialog, "insertPermission"));
      // Unchecking item 5 clears bit 0x20, so 0x3F becomes the 0x1F checked below.
      checkList(dialog, "deletePermission")->item(5)->setCheckState(Qt::Unchecked);
      child<QLineEdit>(dialog, "name")->setText(QStringLiteral("李健明"));
      click(dialog, "uSave");
    }});
    click(&list, "updateButton");
    QVERIFY(script->done());
    QCOMPARE(shownInsertBits, 0x3F);
    QCOMPARE(gridOf(list)->rows().cell(row, 1), QStringLiteral("李健明"));
    ServerReply keep;
    Employee stored = fetchEmployee(session, oid, keep);
    QCOMPARE(fromCp950(stored.name), QStringLiteral("李健明"));
    QCOMPARE(stored.deletePermission, 0x1F);

    // Changed at another workstation meanwhile: the version no longer
    // matches. The editor stays open with what was typed, and the stored
    // record is set beside it: "返回" keeps the typed work, "載入已儲存的
    // 資料" loads the stored record, whose version the next save carries,
    // and "以你輸入的資料儲存" saves the typed fields over the stored
    // record at once.
    ServerSession elsewhere;
    // A second session plays the other workstation; its updates raise the stored version under the
    // open editor.
    QVERIFY(staff_test::logIn(elsewhere, server.port(), "ADMIN", "TAKOR"));
    const QString changed = QStringLiteral("版本錯誤, 這資料已被其他用戶更改了.\n") + typedWorkKeptText() +
                            QStringLiteral("\n") + staleChoiceText();
    // The record is fetched, its remark changed and the update sent directly, so that the other
    // station's version goes up; the status it returns must be ok.
    auto changeElsewhere = [&](const char* remark) {
      ServerReply now;
      Employee other = fetchEmployee(elsewhere, oid, now);
      other.remark = remark;
      beginUpdate(elsewhere, QStringLiteral("Employee"), oid);
      elsewhere.appendRecord(other);
      return elsewhere.exchange(cmdUpdate).readInt32();
    };
    QString kept, loadedName, loadedRemark;
    QStringList firstRows, lastRows;
    // Each question is asked over the editor, which stays on screen.
    QPointer<QWidget> editor;
    // The count must reach three at the end, one for each stale-version question, each of which
    // must have the shown editor as its parent.
    int askedOverShownEditor = 0;
    auto answer = [&](const QString& caption, QStringList* rows = nullptr) {
      // caption and rows are copied into each step, while editor and the counter are shared by
      // reference across all the steps.
      return [&, caption, rows](QWidget* question) {
        if (editor != nullptr && editor->isVisible() && question->parentWidget() == editor) askedOverShownEditor++;
        if (rows != nullptr) *rows = stale_test::rowsOf(question);
        halvenor_test::pressButton(question, caption);
      };
    };
    // The flow is: type 李小明 and save after the other change, answer back; save again, answer
    // load-stored; type 李大明, change elsewhere again, save, answer save-typed. That last answer
    // resends at once, so no fourth editor step follows.
    script = DialogScript::start({[&](QWidget* dialog) {
                                    editor = dialog;
                                    halvenor_test::typeInto(child<QLineEdit>(dialog, "name"), QStringLiteral("李小明"));
                                    QCOMPARE(changeElsewhere("changed elsewhere"), int32_t(statusOk));
                                    click(dialog, "uSave");
                                  },
                                  answer(stale_test::backCaption, &firstRows),
                                  [&](QWidget* dialog) {
                                    kept = child<QLineEdit>(dialog, "name")->text();
                                    click(dialog, "uSave");
                                  },
                                  answer(stale_test::loadStoredCaption),
                                  [&](QWidget* dialog) {
                                    loadedName = child<QLineEdit>(dialog, "name")->text();
                                    loadedRemark = child<QPlainTextEdit>(dialog, "remark")->toPlainText();
                                    halvenor_test::typeInto(child<QLineEdit>(dialog, "name"), QStringLiteral("李大明"));
                                    QCOMPARE(changeElsewhere("changed again"), int32_t(statusOk));
                                    click(dialog, "uSave");
                                  },
                                  answer(stale_test::saveTypedCaption, &lastRows)});
    click(&list, "updateButton");
    QVERIFY(script->done());
    QCOMPARE(script->texts.value(1), changed);
    // Each row reads "label: stored | typed". The name stored by the earlier change is 李健明, and
    // the typed remark is empty because the editor was loaded before the other station wrote one.
    QCOMPARE(firstRows, (QStringList{QStringLiteral("員工名稱: 李健明 | 李小明"),
                                     QStringLiteral("備註: changed elsewhere | ")}));
    QCOMPARE(kept, QStringLiteral("李小明"));
    QCOMPARE(script->texts.value(3), changed);
    QCOMPARE(loadedName, QStringLiteral("李健明"));
    QCOMPARE(loadedRemark, QStringLiteral("changed elsewhere"));
    // The typed remark is now "changed elsewhere", because load-stored put that remark into the
    // editor.
    QCOMPARE(lastRows, (QStringList{QStringLiteral("員工名稱: 李健明 | 李大明"),
                                    QStringLiteral("備註: changed again | changed elsewhere")}));
    QCOMPARE(askedOverShownEditor, 3);
    // The typed fields went over the version stored by the other
    // workstation: all of them, the remark as typed (loaded) included.
    stored = fetchEmployee(session, oid, keep);
    QCOMPARE(fromCp950(stored.name), QStringLiteral("李大明"));
    QCOMPARE(std::string(stored.remark), std::string("changed elsewhere"));
    // This editor's change, the other's two, the save over them.
    QCOMPARE(int(stored.version), 4);
    // The row shows the editor's name even though the last save went out without reopening the
    // dialog.
    QCOMPARE(gridOf(list)->rows().cell(row, 1), QStringLiteral("李大明"));
  }

  void workstationNumberThatIsNoNumberSendsNothingAndAsksAgain() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    TEmployeeListForm list(nullptr, &session);
    list.show();
    auto script = DialogScript::start({[](QWidget* dialog) {
                                         // "12A" is not a whole number, so formToRecord refuses it
                                         // before anything is sent.
                                         child<QLineEdit>(dialog, "hdsn")->setText(QStringLiteral("12A"));
                                         // Calling the step directly types the id and name into
                                         // the same dialog and saves it.
                                         typeAndSave("NURSE", "Nurse")(dialog);
                                       },
                                       withButton(okCaption),
                                       [](QWidget* dialog) {
                                         // After OK the same dialog returns with its typed values,
                                         // so only the workstation number needs to be changed.
                                         child<QLineEdit>(dialog, "hdsn")->setText(QStringLiteral("305419896"));
                                         click(dialog, "uSave");
                                       }});
    click(&list, "insertButton");
    QVERIFY(script->done());
    QVERIFY(script->texts.value(1).contains(QStringLiteral("12A")));
    // Exactly one record was inserted, next to the account logged in to.
    QCOMPARE(gridOf(list)->rowCount(), 2);
    ServerReply keep;
    Employee stored = fetchEmployee(session, gridOf(list)->rows().oid(rowOf(list, "NURSE")), keep);
    QCOMPARE(stored.hdsn, 305419896);
  }

  void blankIdOrNameIsAskedFor_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    // Spaces alone count as blank: two spaces for the id, one for the name.
    QTest::newRow("blank id") << QStringLiteral("  ") << QStringLiteral("Name") << QStringLiteral("請輸入編號");
    QTest::newRow("blank name") << QStringLiteral("ID") << QStringLiteral(" ") << QStringLiteral("請輸入名稱");
  }
  void blankIdOrNameIsAskedFor() {
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, said);
    // No list and no server are needed here; the check happens when the editor saves.
    TEmployeeForm form(nullptr);
    child<QLineEdit>(&form, "id")->setText(id);
    child<QLineEdit>(&form, "name")->setText(name);
    auto seen = halvenor_test::answerNextDialog(withButton(okCaption));
    click(&form, "uSave");
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, said);
    // mrNone means the editor did not accept, so an opener would never see OK for blank input.
    QCOMPARE(form.result(), int(mrNone));
  }

  void selectionModeReturnsTheDoubleClickedRowAndIgnoresTheEditKeys() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    QVERIFY(staff_test::insertEmployee(session, "KEN", "Ken") > 0);
    TEmployeeListForm list(nullptr, &session);
    // useAsChooser comes before show(), so selection mode already holds when the window's first
    // show loads the list.
    list.useAsChooser();
    list.show();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    QCOMPARE(gridOf(list)->rowCount(), 2);
    // F2, F3 and F4 on a row open nothing.
    int row = rowOf(list, "KEN");
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4}) {
      halvenor_test::keyOnRow(gridOf(list), row, key);
      // No modal dialog opened, so none of the three keys reached an editor or a question.
      QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
    staff_test::doubleClickRow(gridOf(list), row);
    QCOMPARE(list.result(), int(mrOk));
    // After the dialog closes, selectedRow still gives the cells {login id, name} and a real oid.
    QCOMPARE(list.selectedRow().cells.value(1), QStringLiteral("Ken"));
    QVERIFY(list.selectedRow().oid > 0);
  }

  void actionsTheRightsLeaveOffDoNothing() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    TEmployeeListForm list(nullptr, &session);
    list.allowActions(false, true, false);
    list.show();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    // F2 on a row and F4 from the focused widget both reach turned-off actions, so no dialog
    // opens.
    halvenor_test::keyOnRow(gridOf(list), 0, Qt::Key_F2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!child<QPushButton>(&list, "insertButton")->isEnabled());
    QVERIFY(child<QPushButton>(&list, "updateButton")->isEnabled());
    // No insert happened, so only the administrator's row is left.
    QCOMPARE(gridOf(list)->rowCount(), 1);
  }

  // The last employee who can manage the staff (here the administrator)
  // can neither be deleted nor lose those rights, else nobody could ever
  // manage the staff again; the list says why. With a second such
  // employee the administrator's rights may go.
  void lastStaffManagerCannotBeDeletedOrLoseTheRights() {
    ServerProgram server;
    QVERIFY(server.ready());
    ServerSession session;
    QVERIFY(staff_test::logIn(session, server.port(), "ADMIN", "TAKOR"));
    Employee clerk;
    clerk.id = "CLERK";
    clerk.name = "Clerk";
    clerk.permission = 1;  // logs in, no staff screens
    // The clerk has no staff rights, so the administrator stays the only employee who can manage
    // the staff.
    QVERIFY(staff_test::insertRecord(session, "Employee", clerk) > 0);
    TEmployeeListForm list(nullptr, &session);
    list.show();
    const QString why = QStringLiteral(
        "這是最後一位可以管理員工資料的員工. 診所至少要有一位員工擁有「員工管理」的使用及更改權限, "
        "請先把這些權限給另一位員工.");

    gridOf(list)->selectRow(rowOf(list, "ADMIN"));
    // The script presses yes on the delete question, then OK on the refusal that explains it.
    auto remove = DialogScript::start({withButton(QStringLiteral("是 F4 (&Y)")), withButton(okCaption)});
    click(&list, "deleteButton");
    QVERIFY(remove->done());
    // The refused delete text joins the login id with the last-manager explanation.
    QCOMPARE(remove->texts.value(1), QStringLiteral("無法刪除編號 'ADMIN': ") + why);
    QVERIFY(rowOf(list, "ADMIN") >= 0);

    // Each of the three rights, taken away, is refused; the dialog comes
    // back with what was chosen, and is cancelled.
    struct Taken {
      const char* what;
      const char* list;
      int item;
    };
    const Taken takenAway[] = {{"login", "permission", pbPatient},
                               {"employee screen", "permission", pbEmployee},
                               {"employee changes", "updatePermission", pbEmployee}};
    for (const Taken& taken : takenAway) {
      gridOf(list)->selectRow(rowOf(list, "ADMIN"));
      auto change = DialogScript::start({[&](QWidget* dialog) {
                                           // Each case clears one item of one list before saving;
                                           // the server refuses, the editor reopens, and byClosing
                                           // ends the loop.
                                           checkList(dialog, taken.list)->item(taken.item)->setCheckState(Qt::Unchecked);
                                           click(dialog, "uSave");
                                         },
                                         withButton(okCaption), halvenor_test::byClosing()});
      click(&list, "updateButton");
      QVERIFY2(change->done(), taken.what);
      // The change refusal prefixes the same explanation with "不能更改: ".
      QCOMPARE(change->texts.value(1), QStringLiteral("不能更改: ") + why);
    }
    ServerReply keep;
    Employee admin = fetchEmployee(session, currentEmployee.oid, keep);
    // After three refused changes the administrator's stored rights still include the bits under
    // test.
    QCOMPARE(admin.permission & 0x21, 0x21);
    QCOMPARE(admin.updatePermission & 0x20, 0x20);

    // A second manager: now the administrator may give the rights up.
    QVERIFY(staff_test::insertEmployee(session, "MAY", "May Chan") > 0);
    // The list is reloaded so that its rows match the server's after the new employee was added.
    list.refreshList();
    gridOf(list)->selectRow(rowOf(list, "ADMIN"));
    // A single step is enough, since the server accepts the change and the editor closes with no
    // further dialog.
    auto handOver = DialogScript::start({[&](QWidget* dialog) {
      checkList(dialog, "updatePermission")->item(pbEmployee)->setCheckState(Qt::Unchecked);
      click(dialog, "uSave");
    }});
    click(&list, "updateButton");
    QVERIFY(handOver->done());
    admin = fetchEmployee(session, currentEmployee.oid, keep);
    // The bit cleared through the update list's pbEmployee item is now gone from the stored
    // record.
    QCOMPARE(admin.updatePermission & 0x20, 0);
  }
};

HALVENOR_CLIENT_TEST_MAIN(EmployeeListTest)
#include "employee_list_qtest.moc"
