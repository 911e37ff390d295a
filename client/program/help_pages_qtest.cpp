// The client's help pages: every page its windows can open ships in the
// repository as a Chinese UTF-8 HTML page, and F1 on each window opens its
// page under startDirectory/client_help/ (here the repository's
// docs/help/, which make run copies beside the client).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "client/printing/printer_form.h"
#include "client/printing/report_form.h"
#include "client/program/client_test_support.h"
#include "client/records/checking_form.h"
#include "client/records/history_list_form.h"
#include "client/records/list_description.h"
#include "client/records/list_screen.h"
#include "client/records/record_edit_form.h"
#include "client/shell/client_setup_form.h"
#include "client/shell/employee_login_form.h"
#include "client/shell/help_pages.h"
#include "client/shell/main_form.h"
#include "client/shell/session_globals.h"
#include "client/staff/emp_msg_form.h"
#include "client/staff/emp_msg_list_form.h"
#include "client/staff/employee_form.h"
#include "client/staff/employee_list_form.h"
#include "tests/support/opened_urls.h"

namespace {

// The pages are looked up under startDirectory + "/client_help/", so pointing startDirectory here
// makes F1 open the repository's own pages. HALVENOR_SOURCE_DIR is joined to the literal at
// compile time.
const QString shippedHelp = QStringLiteral(HALVENOR_SOURCE_DIR "/docs/help");

// The window's action bound to F1; null when it has none.
QAction* helpKeyAction(QWidget& window) {
  // findChildren searches the whole tree of the window, so an action on a menu or toolbar child
  // counts too; if several carry F1, the first one found is used.
  for (QAction* action : window.findChildren<QAction*>()) {
    if (action->shortcuts().contains(QKeySequence(Qt::Key_F1))) return action;
  }
  return nullptr;
}

using WindowMaker = std::function<std::unique_ptr<QWidget>()>;

}  // namespace

class HelpPagesTest : public QObject {
  Q_OBJECT

 private slots:
  void everyPageShipsAsChineseHtml() {
    // An empty table would let the loop below pass without checking anything.
    QVERIFY(!clientHelpPages().isEmpty());
    for (const QString& page : clientHelpPages()) {
      QString problem = halvenor_test::helpPageProblem(shippedHelp + "/client_help/" + page);
      QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
  }

  // F1 on each window (its action bound to the key) opens the window's
  // page; together the windows open every page of the table.
  void f1OpensEachWindowsPage() {
    // Each row gives the name used in failure messages, a maker for the window, and the page F1
    // must open. Several windows share a page, e.g. the main window and the login both open
    // index.htm.
    const struct {
      const char* window;
      WindowMaker make;
      QString page;
    } windows[] = {
        {"main window", [] {
           ClientOptions options;
           options.startSession = false;
           auto form = std::make_unique<TMainForm>(options);
           form->enterSession();
           halvenor_test::child<QTimer>(form.get(), "Timer1")->stop();
           return std::unique_ptr<QWidget>(std::move(form));
         }, "index.htm"},
        {"login", [] { return std::unique_ptr<QWidget>(std::make_unique<TEmployeeLoginForm>(nullptr)); }, "index.htm"},
        {"server settings", [] { return std::unique_ptr<QWidget>(std::make_unique<TClientSetupForm>(nullptr)); },
         "login.htm"},
        {"employees", [] { return std::unique_ptr<QWidget>(std::make_unique<TEmployeeListForm>(nullptr)); },
         "setting.htm"},
        {"employee", [] { return std::unique_ptr<QWidget>(std::make_unique<TEmployeeForm>(nullptr)); }, "setting.htm"},
        {"messages", [] { return std::unique_ptr<QWidget>(std::make_unique<TEmpMsgListForm>(nullptr)); },
         "message.htm"},
        {"message", [] { return std::unique_ptr<QWidget>(std::make_unique<TEmpMsgForm>(nullptr)); }, "message.htm"},
        {"reports", [] { return std::unique_ptr<QWidget>(std::make_unique<TReportForm>(nullptr)); }, "report.htm"},
        {"label printer", [] { return std::unique_ptr<QWidget>(std::make_unique<TPrinterForm>()); }, "Label.htm"},
        {"history", [] { return std::unique_ptr<QWidget>(std::make_unique<THistoryListForm>(nullptr)); },
         "checking.htm"},
    };
    // Index i of tables goes with index i of tablePages; each table's list and its editor both
    // expect that page.
    QStringList tables = {"Patient", "Booking", "Checking", "Ill", "Drug", "Label"};
    QStringList tablePages = {"patient.htm", "booking.htm", "checking.htm", "ill.htm", "drug.htm", "Label.htm"};

    halvenor_test::OpenedUrls opened;
    QSet<QString> pagesOpened;
    // startDirectory is reset on every press because constructing a main window sets it to the
    // working directory. The paths are cleared so each comparison sees only this press.
    auto pressF1 = [&](const QString& what, QWidget& window, const QString& page) {
      startDirectory = shippedHelp;
      opened.paths.clear();
      QAction* help = helpKeyAction(window);
      QVERIFY2(help != nullptr, qPrintable(what + ": no action on F1"));
      QVERIFY2(help->isEnabled(), qPrintable(what));
      help->trigger();
      QCOMPARE(opened.paths, QStringList{shippedHelp + "/client_help/" + page});
      pagesOpened.insert(page);
    };
    for (const auto& w : windows) {
      std::unique_ptr<QWidget> window = w.make();
      pressF1(QString::fromLatin1(w.window), *window, w.page);
      // QVERIFY and QCOMPARE inside pressF1 return only from the lambda, so the loop checks for a
      // failure itself and stops at the first one.
      if (QTest::currentTestFailed()) return;
    }
    for (int i = 0; i < tables.size(); ++i) {
      TListScreen list(*listDescriptionOf(tables[i]), nullptr);
      pressF1(tables[i] + " list", list, tablePages[i]);
      if (QTest::currentTestFailed()) return;
      RecordEditorFactory editor = recordEditor(tables[i]);
      // An empty factory means no editor is registered under this table name, which the program's
      // own wiring (run by ClientApplication) should have done.
      QVERIFY2(editor, qPrintable(tables[i]));
      std::unique_ptr<TRecordEditForm> form = editor(nullptr);
      pressF1(tables[i] + " editor", *form, tablePages[i]);
      if (QTest::currentTestFailed()) return;
    }
    // Set equality: every page in clientHelpPages was opened at least once, and no window opened a
    // page outside the table.
    QCOMPARE(pagesOpened, QSet<QString>(clientHelpPages().begin(), clientHelpPages().end()));
  }

  // F1 on a machine where no program opens the page (no launcher, no
  // browser) says so, naming the page, instead of doing nothing.
  void f1SaysWhenNoProgramOpensThePage() {
    ClientOptions options;
    options.startSession = false;
    TMainForm form(options);
    form.enterSession();
    halvenor_test::child<QTimer>(&form, "Timer1")->stop();
    startDirectory = shippedHelp;
    // With no launcher, the open fails and the client must show a message instead.
    // answerNextDialog presses Enter on it and keeps its text, which names the page by its
    // relative path.
    halvenor_test::OpenedUrls opened(halvenor_test::OpenedUrls::Launcher::missing);
    auto told = halvenor_test::answerNextDialog(halvenor_test::withKey(Qt::Key_Enter));
    halvenor_test::pressKey(&form, Qt::Key_F1);
    QVERIFY(told->answered);
    QCOMPARE(told->text, QStringLiteral("無法開啟說明檔案 client_help/index.htm."));
  }

  // Started from a folder without the pages, the client finds them beside
  // the program, where the build puts them.
  void f1FromAnotherWorkingDirectoryOpensThePageBesideTheProgram() {
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QString previous = QDir::currentPath();
    // The main window takes its startDirectory from the working directory at construction, as the
    // comparison below checks. The directory is restored right after, so only startDirectory still
    // points at the empty folder.
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    ClientOptions options;
    options.startSession = false;
    TMainForm form(options);
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(QDir(startDirectory).canonicalPath(), QDir(elsewhere.path()).canonicalPath());
    form.enterSession();
    halvenor_test::child<QTimer>(&form, "Timer1")->stop();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    halvenor_test::OpenedUrls opened;
    // The key goes to the focused widget, as a real key press would, so the window-level shortcut
    // resolves; the form is used when nothing has focus.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &form, Qt::Key_F1);
    // The empty folder has no client_help, so the page must be found beside the executable.
    QCOMPARE(opened.paths, QStringList{QCoreApplication::applicationDirPath() + "/client_help/index.htm"});
  }
};

// The test main builds ClientApplication, so the list descriptions and record editors used above
// are registered as in the shipped program.
HALVENOR_CLIENT_TEST_MAIN(HelpPagesTest)
#include "help_pages_qtest.moc"
