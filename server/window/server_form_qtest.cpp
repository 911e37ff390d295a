// The server window in this process, as the program runs it: start-up and
// its log, the grid of logged-in staff, a second server on the same data,
// the setup dialog (page size, a bad port, the clinic name), the backup
// dialog's folder checks, backups into folders named in Chinese, a backup
// onto the data file, and a restore through it with what may come after
// (the midnight tick, a stop signal). Clients are real connections over
// 127.0.0.1; a second server is the real HalvenorServer.
//
// Every test function runs in a process of its own (see halvenor_qt_tests):
// the window opens the process-wide database, which stays open.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/row_grid.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "server/program/clinic_setup.h"
#include "server/program/stop_signal.h"
#include "server/window/server_form.h"
#include "server/window/server_help_pages.h"
#include "server/window/server_window_main.h"
#include "service/command_server.h"
#include "service/schema.h"
#include "service/session_commands.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/opened_urls.h"

using halvenor_test::answerNextDialog;
using halvenor_test::BlockingClient;
using halvenor_test::Bytes;
using halvenor_test::child;
using halvenor_test::LoginReply;
using halvenor_test::pressButton;
using halvenor_test::pressKey;
using halvenor_test::withButton;

namespace {

// 安民診所 in code page 950.
const std::string clinicBytes = "\xa6w\xa5\xc1\xb6" "E\xa9\xd2";

// The window on a database of its own in a scratch folder, serving on a
// free port; its end of the program is only recorded.
struct WindowUnderTest {
  explicit WindowUnderTest(const std::string& folder = std::string(),
                           const std::string& databaseName = std::string()) {
    std::string where = folder.empty() ? scratch.path().toStdString() : folder;
    ok = chdir(where.c_str()) == 0;
    options.databaseName = databaseName.empty() ? "GuiWindow" + std::to_string(getpid())
                                                : databaseName;
    options.port = halvenor_test::freePort();
    form = std::make_unique<TServerForm>(options);
    form->endProgram = [this](int code) {
      exitCode = code;
      ends.append(code);
    };
  }
  ~WindowUnderTest() {
    if (options.databaseName.rfind("GuiWindow", 0) == 0) {
      halvenor_test::removeSharedObjects(options.databaseName);
    }
  }

  // Shows the window and waits for its start-up.
  bool start() {
    form->show();
    return QTest::qWaitFor([this] { return form->isStarted() || exitCode >= 0; }, 30000) &&
           form->isStarted();
  }

  Bytes login(BlockingClient& client, const std::string& id, const std::string& password) {
    Bytes reply;
    client.call(halvenor_test::loginCode, halvenor_test::loginRequest(id, password), reply);
    return reply;
  }

  QTemporaryDir scratch;
  bool ok = false;
  ServerOptions options;
  std::unique_ptr<TServerForm> form;
  int exitCode = -1;  // of the last end
  QList<int> ends;    // every end asked for, in order

  // The data file's path.
  QString dataFile() const {
    return scratch.path() + "/" + QString::fromStdString(options.databaseName) + ".quor";
  }
};

// The lines of the window's log.
QStringList logLines(TServerForm& form) {
  return child<QPlainTextEdit>(&form, "log")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// "資料庫維護 F3": the backup dialog, modal; returns once it is closed.
void openBackupDialog(TServerForm& form) { child<QPushButton>(&form, "databaseButton")->click(); }

// "伺服器設定 F2": the setup dialog, modal; returns once it is closed.
void openSetupDialog(TServerForm& form) { child<QPushButton>(&form, "serverButton")->click(); }

// Ticks or clears the dialog's box `name` by clicking it, as a user does.
void setTicked(QWidget* dialog, const char* name, bool ticked) {
  auto* box = child<QCheckBox>(dialog, name);
  if (box->isChecked() != ticked) box->click();
}

// Types `text` into the dialog's edit `name` over what it held.
void typeInto(QWidget* dialog, const char* name, const QString& text) {
  child<QLineEdit>(dialog, name)->setText(text);
}

// The number of rows a page of the illness list brings.
int illPageRows(int port) {
  BlockingClient client(port);
  Bytes body, reply;
  if (!client.call(halvenor_test::loginCode, halvenor_test::loginRequest("ADMIN", "TAKOR"), reply)) {
    return -1;
  }
  halvenor_test::Writer(body).s("Ill").s("").i32(0);
  if (!client.call(9, body, reply)) return -1;
  halvenor_test::Reader in(reply);
  in.int32();  // the count of all selected
  int rows = 0;
  while (!in.string().empty()) {
    for (int cell = 1; cell < 6; cell++) in.string();
    rows++;
  }
  return rows;
}

// An answer to a file dialog: picks `file` (typed into the name box, as a
// user does: with the box focused, selectFile leaves its text alone), after
// arming, through `armNext`, what answers the dialog that opens next.
halvenor_test::DialogAction pickFile(const QString& file, std::function<void()> armNext) {
  return [file, armNext](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(file);
    armNext();
    QMetaObject::invokeMethod(files, "accept");
  };
}

// Restores `archive` through the backup dialog and confirms the warning;
// `whileResultShows` runs while the result message is open, which is then
// answered, and the dialog closed. The result's text.
QString restoreThroughTheDialog(TServerForm& form, const QString& archive,
                                std::function<void()> whileResultShows) {
  QString result;
  answerNextDialog([&](QWidget* dialog) {
    answerNextDialog(pickFile(archive, [&] {
      answerNextDialog([&](QWidget* warningDialog) {
        answerNextDialog([&](QWidget* message) {
          result = halvenor_test::dialogText(message);
          whileResultShows();
          if (message->isVisible()) pressButton(message, QStringLiteral("確定"));
        });
        pressButton(warningDialog, QStringLiteral("是, 確認 F4"));
      });
    }));
    pressButton(dialog, QStringLiteral("執行修復 (會取代現有資料庫)"));
    // The program would have ended; here the dialog is closed.
    qobject_cast<QDialog*>(dialog)->reject();
  });
  openBackupDialog(form);
  return result;
}

// Copies the help pages the program ships (docs/help: server_help/ and
// help/) into `root`, as make run puts them beside the data file.
bool copyShippedHelp(const QString& root) {
  const QString shipped = QStringLiteral(HALVENOR_SOURCE_DIR "/docs/help");
  for (const QString& folder : {QStringLiteral("server_help"), QStringLiteral("help")}) {
    QDir from(shipped + "/" + folder);
    if (!from.exists() || !QDir(root).mkpath(folder)) return false;
    for (const QString& file : from.entryList(QDir::Files)) {
      if (!QFile::copy(from.filePath(file), root + "/" + folder + "/" + file)) return false;
    }
  }
  return true;
}

// The texts of a file dialog: "look in", "file name", its accept and
// cancel buttons, joined by "|".
QString fileDialogTexts(QWidget* dialog) {
  auto* files = qobject_cast<QFileDialog*>(dialog);
  if (files == nullptr) return QString();
  auto* buttons = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QPushButton* accept = buttons->button(QDialogButtonBox::Open) != nullptr ? buttons->button(QDialogButtonBox::Open)
                                                                          : buttons->button(QDialogButtonBox::Save);
  return QStringList{files->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(),
                     files->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text(), accept->text(),
                     buttons->button(QDialogButtonBox::Cancel)->text()}
      .join('|');
}

// Makes a manual backup into `archive` through the backup dialog; the
// result's text.
QString backUpThroughTheDialog(TServerForm& form, const QString& archive) {
  QString result;
  answerNextDialog([&](QWidget* dialog) {
    answerNextDialog(pickFile(archive, [&] {
      answerNextDialog([&](QWidget* message) {
        result = halvenor_test::dialogText(message);
        pressButton(message, QStringLiteral("確定"));
      });
    }));
    pressButton(dialog, QStringLiteral("執行備份"));
    pressButton(dialog, QStringLiteral("關閉 Esc"));
  });
  openBackupDialog(form);
  return result;
}

// The temporary file an archive is written into until it is complete.
QString archiveUnderWay(const QString& archive) {
  QFileInfo info(archive);
  return info.path() + QStringLiteral("/.~") + info.fileName();
}

// A timer that fires on every pass of the event loop and counts the
// passes made while `archive` is being written.
struct TicksDuringArchive {
  explicit TicksDuringArchive(const QString& archive) : underWay(archiveUnderWay(archive)) {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (QFileInfo::exists(underWay)) count++;
    });
    timer.start(0);
  }
  QString underWay;
  QTimer timer;
  int count = 0;
};

// What a test saw of one progress window.
struct SeenProgress {
  QString title, text;
  int maximum = -1;
  int highest = -1;      // the highest value its bar showed
  int paintsOfBar = 0;   // paint events its bar received
};

// Follows the bar of `progress` into `seen`.
void follow(QProgressDialog* progress, SeenProgress& seen) {
  seen.title = progress->windowTitle();
  seen.text = progress->labelText();
  QProgressBar* bar = halvenor_test::progressBar(progress);
  seen.maximum = bar->maximum();
  QObject::connect(bar, &QProgressBar::valueChanged, [&seen, progress](int value) {
    seen.highest = qMax(seen.highest, value);
    seen.text = progress->labelText();
  });
  struct PaintCounter : QObject {
    explicit PaintCounter(int& count, QObject* parent) : QObject(parent), count(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) count++;
      return false;
    }
    int& count;
  };
  bar->installEventFilter(new PaintCounter(seen.paintsOfBar, bar));
}

// A database in `folder` that a server ran on before, whose last daily
// backup was yesterday, so that the next start-up backs it up.
bool storeDatabaseWithTheDailyBackupDue(const QString& folder, const std::string& name) {
  QString previous = QDir::currentPath();
  if (!QDir::setCurrent(folder) || !database.open(name.c_str())) return false;
  database.lock();
  ServerSetup setup;
  setup.port = 1;  // the window's options give the port
  setup.autoStart = true;
  setup.maxCount = 25;
  setup.maxClient = 2;
  insert(setup);
  Employee admin;
  admin.id = "ADMIN";
  admin.name = "Adminstrator";
  admin.password = "TAKOR";
  admin.permission = admin.insertPermission = admin.updatePermission = admin.deletePermission = 0x1FFFF;
  dbReference<Employee> adminRef = insert(admin);
  {
    dbCursor<Employee> employees(dbCursorForUpdate);
    employees.at(adminRef);
    employees->oid = int4(adminRef.getOid());
    employees.update();
  }
  BackupRecord backup;
  backup.lastBackupDate = dbDateTime(time(nullptr) - 86400);
  backup.everyday = true;
  backup.everytime = false;
  backup.lastBackup = 0;
  backup.totalBackup = 7;
  backup.path = backup.path2 = "";
  insert(backup);
  database.commit();
  database.close();
  return QDir::setCurrent(previous);
}

}  // namespace

class ServerFormTest : public QObject {
  Q_OBJECT

 private slots:
  void firstStartLogsInOrderAndListsLogins() {
    WindowUnderTest window;
    QVERIFY(window.ok);
    QCOMPARE(window.form->windowTitle(), QStringLiteral("診所管理系統 (網絡版) V.13"));
    QVERIFY(window.start());

    // The first-start lines, then the service's three.
    QTRY_VERIFY(logLines(*window.form).size() >= 5);
    QStringList lines = logLines(*window.form);
    QCOMPARE(lines.at(0), QStringLiteral("最多支援 2 個客戶端同一時間連線."));
    QCOMPARE(lines.at(1), QStringLiteral("你可以按 [伺服器設定] 鈕設定伺服器."));
    QCOMPARE(lines.at(2), QStringLiteral("伺服器已開啟, 你可以用客戶端輸入以下網站址連接這個伺服器:"));
    QVERIFY(lines.at(4).startsWith(QStringLiteral("客戶端系統可以在 ")));
    QCOMPARE(child<QLabel>(window.form.get(), "totalLogin")->text(), QStringLiteral("總登入: 0"));

    auto* grid = child<RowGrid>(window.form.get(), "grid");
    const RowModel& rows = grid->rows();
    QCOMPARE(rows.columnCount(), 4);
    QCOMPARE(rows.headerData(1, Qt::Horizontal).toString(), QStringLiteral("登入時間"));
    QCOMPARE(rows.headerData(2, Qt::Horizontal).toString(), QStringLiteral("員工"));
    QVERIFY(grid->isColumnHidden(0));

    // The GUI thread waits on the socket here while a worker serves the
    // login: the worker only posts to the window, so nothing waits on it.
    {
      BlockingClient client(window.options.port);
      LoginReply reply(window.login(client, "ADMIN", "TAKOR"));
      QVERIFY(reply.status > 0);
      QTRY_COMPARE(grid->rowCount(), 1);
      QCOMPARE(rows.oid(0), reply.status);
      QCOMPARE(rows.cell(0, 0), QString::number(reply.status));
      QCOMPARE(rows.cell(0, 2), QStringLiteral("Adminstrator"));
      QCOMPARE(rows.cell(0, 3), QStringLiteral("127.0.0.1"));
      QCOMPARE(child<QLabel>(window.form.get(), "totalLogin")->text(), QStringLiteral("總登入: 1"));
    }
    // The client went: its session ended and its row with it.
    QTRY_COMPARE(grid->rowCount(), 0);
    QCOMPARE(child<QLabel>(window.form.get(), "totalLogin")->text(), QStringLiteral("總登入: 0"));
  }

  // One employee logged in on two workstations: the row that goes is the
  // row of the session that ended.
  void eachSessionOfOneEmployeeHasItsOwnRow() {
    WindowUnderTest window;
    QVERIFY(window.ok);
    QVERIFY(window.start());
    auto* grid = child<RowGrid>(window.form.get(), "grid");
    const RowModel& rows = grid->rows();
    auto first = std::make_unique<BlockingClient>(window.options.port, 20000, "127.0.0.2");
    QVERIFY(LoginReply(window.login(*first, "ADMIN", "TAKOR")).status > 0);
    QTRY_COMPARE(grid->rowCount(), 1);
    QString firstLoginTime = rows.cell(0, 1);
    {
      BlockingClient second(window.options.port, 20000, "127.0.0.3");
      QVERIFY(LoginReply(window.login(second, "ADMIN", "TAKOR")).status > 0);
      QTRY_COMPARE(grid->rowCount(), 2);
      QCOMPARE(rows.cell(1, 3), QStringLiteral("127.0.0.3"));
    }
    // The second workstation went: its session ended, the first's row stays.
    QTRY_COMPARE(grid->rowCount(), 1);
    QCOMPARE(rows.cell(0, 3), QStringLiteral("127.0.0.2"));
    QCOMPARE(rows.cell(0, 1), firstLoginTime);
    QCOMPARE(child<QLabel>(window.form.get(), "totalLogin")->text(), QStringLiteral("總登入: 1"));
    // The window goes only after every session has ended.
    first.reset();
    QTRY_COMPARE(grid->rowCount(), 0);
  }

  void actionsHaveTheirKeys() {
    WindowUnderTest window;
    struct {
      QAction* action;
      const char* caption;
      Qt::Key key;
    } const actions[] = {
        {child<QAction>(window.form.get(), "serverAction"), "伺服器設定 F2", Qt::Key_F2},
        {child<QAction>(window.form.get(), "databaseAction"), "資料庫維護 F3", Qt::Key_F3},
        {child<QAction>(window.form.get(), "helpAction"), "說明 F1", Qt::Key_F1},
        {child<QAction>(window.form.get(), "closeAction"), "離開系統 F12", Qt::Key_F12},
    };
    for (const auto& expected : actions) {
      QCOMPARE(expected.action->text(), QString::fromUtf8(expected.caption));
      QCOMPARE(expected.action->shortcut(), QKeySequence(expected.key));
    }
  }

  // ---- Help pages and Traditional Chinese ----

  // Every page the server's windows open ships as a Chinese UTF-8 page;
  // from the data file's folder the first start opens the getting-started
  // page, F1 the window's page, and F1 in the backup dialog its three.
  void helpKeysOpenTheirPages() {
    const QString shipped = QStringLiteral(HALVENOR_SOURCE_DIR "/docs/help/");
    for (const QString& page : serverHelpPages()) {
      QString problem = halvenor_test::helpPageProblem(shipped + page);
      QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    halvenor_test::OpenedUrls opened;
    WindowUnderTest window;
    QVERIFY(window.ok);
    QVERIFY(copyShippedHelp(window.scratch.path()));
    const QString root = window.scratch.path() + "/";
    QVERIFY(window.start());
    QCOMPARE(opened.paths, QStringList{root + "help/index.htm"});

    opened.paths.clear();
    QVERIFY(QTest::qWaitForWindowActive(window.form.get()));
    pressKey(window.form.get(), Qt::Key_F1);
    QCOMPARE(opened.paths, QStringList{root + "server_help/index.htm"});

    opened.paths.clear();
    auto backup = answerNextDialog([](QWidget* dialog) {
      pressKey(dialog, Qt::Key_F1);
      pressButton(dialog, QStringLiteral("關閉 Esc"));
    });
    openBackupDialog(*window.form);
    QVERIFY(backup->answered);
    QCOMPARE(opened.paths,
             QStringList({root + "help/BackupForm.htm", root + "help/install.htm", root + "server_help/backup.htm"}));
  }

  // Without the pages in the data file's folder or beside the program (this
  // test program has none beside it), the first start opens nothing and
  // says nothing; F1 names the missing page.
  void missingHelpPageIsAnnounced() {
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/server_help/index.htm"));
    halvenor_test::OpenedUrls opened;
    WindowUnderTest window;
    QVERIFY(window.start());
    QVERIFY(opened.paths.isEmpty());
    QVERIFY(QTest::qWaitForWindowActive(window.form.get()));
    auto seen = answerNextDialog(halvenor_test::withButton(QStringLiteral("確定")));
    pressKey(window.form.get(), Qt::Key_F1);
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("找不到說明檔案 server_help/index.htm."));
    QVERIFY(opened.paths.isEmpty());
  }

  // Qt's own dialogs speak the program's language: the file dialogs of the
  // backup and the restore. Chinese characters in the window take their
  // Traditional Chinese forms.
  void fileDialogsAndFaceAreTraditionalChinese() {
    WindowUnderTest window;
    QVERIFY(window.ok);
    QVERIFY(window.start());
    QStringList seen;
    for (const char* button : {"執行備份", "執行修復 (會取代現有資料庫)"}) {
      auto answered = answerNextDialog([&seen, button](QWidget* dialog) {
        answerNextDialog([&seen](QWidget* files) {
          seen.append(fileDialogTexts(files));
          qobject_cast<QDialog*>(files)->reject();
        });
        pressButton(dialog, QString::fromUtf8(button));
        pressButton(dialog, QStringLiteral("關閉 Esc"));
      });
      openBackupDialog(*window.form);
      QVERIFY(answered->answered);
    }
    QCOMPARE(seen, QStringList({QStringLiteral("尋找於：|檔名(&N)：|儲存(&S)|取消"),
                                QStringLiteral("尋找於：|檔名(&N)：|開啟(&O)|取消")}));

    QCOMPARE(halvenor_test::facesDrawing(QStringLiteral("藥骨說"), child<QPlainTextEdit>(window.form.get(), "log")->font()),
             QStringList{QStringLiteral("Noto Sans CJK TC")});
  }

  void secondServerOnTheSameDataIsRefused() {
    halvenor_test::ServerProgram first;
    QVERIFY(first.ready());
    WindowUnderTest window(first.folder(), first.databaseName());
    QVERIFY(window.ok);
    auto seen = answerNextDialog(withButton(QStringLiteral("確定")));
    window.form->show();
    QTRY_COMPARE_WITH_TIMEOUT(window.exitCode, 1, 30000);
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("資料庫不能同時開啟."));
    QVERIFY(!window.form->isStarted());
    // The first one keeps serving.
    BlockingClient client(first.port());
    QVERIFY(LoginReply(window.login(client, "ADMIN", "TAKOR")).status > 0);
  }

  void setupPageSizeAppliesToTheNextList() {
    WindowUnderTest window;
    QVERIFY(window.start());
    {
      database.lock();
      for (int i = 0; i < 12; i++) {
        Ill ill;
        ill.id = 2000 + i;
        ill.name = "ill";
        insert(ill);
      }
      database.commit();
    }
    QCOMPARE(illPageRows(window.options.port), 12);

    bool startEnabled = true;
    auto seen = answerNextDialog([&](QWidget* dialog) {
      startEnabled = child<QPushButton>(dialog, "startServerButton")->isEnabled();
      typeInto(dialog, "maxCount", QStringLiteral("10"));
      pressButton(dialog, QStringLiteral("儲存 F2"));
    });
    openSetupDialog(*window.form);
    QVERIFY(seen->answered);
    QCOMPARE(seen->title, QStringLiteral("伺服器設定"));
    QVERIFY(!startEnabled);  // the service runs already
    QCOMPARE(listPageSize, 10);
    QCOMPARE(illPageRows(window.options.port), 10);
  }

  void badPortIsRefusedWithoutLockingTheRow() {
    WindowUnderTest window;
    QVERIFY(window.start());
    QString refusal;
    bool stayedOpen = false;
    auto seen = answerNextDialog([&](QWidget* dialog) {
      typeInto(dialog, "port", QStringLiteral("abc"));
      auto message = answerNextDialog(withButton(QStringLiteral("確定")));
      pressButton(dialog, QStringLiteral("儲存 F2"));
      refusal = message->text;
      stayedOpen = dialog->isVisible();
      pressButton(dialog, QStringLiteral("取消 Esc"));
    });
    openSetupDialog(*window.form);
    QVERIFY(seen->answered);
    QCOMPARE(refusal, QStringLiteral("伺服器Port 必須是 1 至 65535 的整數."));
    QVERIFY(stayedOpen);
    // Not locked: a login (which takes the database's lock) is served.
    BlockingClient client(window.options.port);
    QVERIFY(LoginReply(window.login(client, "ADMIN", "TAKOR")).status > 0);
    dbCursor<ServerSetup> row(dbCursorViewOnly);
    QCOMPARE(row.select(), 1);
    QCOMPARE(row->port, 8001);
    database.commit();
  }

  // The count of sessions is checked, stored, and used from the next
  // start: a running service says so.
  void setupClientCountIsStoredForTheNextStart() {
    WindowUnderTest window;
    QVERIFY(window.start());
    QString refusal, notice;
    std::shared_ptr<halvenor_test::DialogAnswer> noticeSeen;
    auto seen = answerNextDialog([&](QWidget* dialog) {
      QCOMPARE(child<QLineEdit>(dialog, "maxClient")->text(), QStringLiteral("2"));
      typeInto(dialog, "maxClient", QStringLiteral("65"));
      auto message = answerNextDialog(withButton(QStringLiteral("確定")));
      pressButton(dialog, QStringLiteral("儲存 F2"));
      refusal = message->text;
      typeInto(dialog, "maxClient", QStringLiteral("5"));
      noticeSeen = answerNextDialog(withButton(QStringLiteral("確定")));
      pressButton(dialog, QStringLiteral("儲存 F2"));
    });
    openSetupDialog(*window.form);
    QVERIFY(noticeSeen && noticeSeen->answered);
    notice = noticeSeen->text;
    QVERIFY(seen->answered);
    QCOMPARE(refusal, QStringLiteral("同時連線客戶端數量必須是 1 至 64 的整數."));
    QCOMPARE(notice, QStringLiteral("更改同時連線客戶端數量後, 需要重新執行系統, 才會生效."));
    dbCursor<ServerSetup> row(dbCursorViewOnly);
    QCOMPARE(row.select(), 1);
    QCOMPARE(int(row->maxClient), 5);
    database.commit();
  }

  void clinicNameFromTheDialogReachesTheNextLogin() {
    WindowUnderTest window;
    QVERIFY(window.start());
    BlockingClient client(window.options.port);
    QCOMPARE(LoginReply(window.login(client, "ADMIN", "TAKOR")).clinicName, std::string());

    answerNextDialog([](QWidget* dialog) {
      typeInto(dialog, "clinicName", QStringLiteral("安民診所"));
      pressButton(dialog, QStringLiteral("儲存 F2"));
    });
    openSetupDialog(*window.form);
    LoginReply reply(window.login(client, "ADMIN", "TAKOR"));
    QVERIFY(reply.status > 0);
    QCOMPARE(QByteArray::fromStdString(reply.clinicName), QByteArray::fromStdString(clinicBytes));
    // Kept in the database.
    dbCursor<ClinicSetup> row(dbCursorViewOnly);
    QCOMPARE(row.select(), 1);
    QCOMPARE(QByteArray(row->name), QByteArray::fromStdString(clinicBytes));
    database.commit();
  }

  void headlessServerTakesTheClinicNameFromItsCommandLine() {
    halvenor_test::ServerProgram server(std::vector<std::string>{"--clinic-name", "安民診所"});
    QVERIFY(server.ready());
    BlockingClient client(server.port());
    Bytes reply;
    QVERIFY(client.call(halvenor_test::loginCode, halvenor_test::loginRequest("ADMIN", "TAKOR"), reply));
    QCOMPARE(QByteArray::fromStdString(LoginReply(reply).clinicName),
             QByteArray::fromStdString(clinicBytes));
  }

  void backupDialogChecksItsFolders() {
    WindowUnderTest window;
    QVERIFY(window.start());
    QTemporaryDir folder;
    QString existing = folder.path();
    QStringList refusals;
    auto seen = answerNextDialog([&](QWidget* dialog) {
      // Each attempt to close: the message it gives, if any.
      auto tryClose = [&] {
        auto message = answerNextDialog(withButton(QStringLiteral("確定")), 2000);
        pressButton(dialog, QStringLiteral("關閉 Esc"));
        if (message->answered) refusals.append(message->text);
      };
      setTicked(dialog, "backupPath", true);
      typeInto(dialog, "path", existing + "/missing");
      tryClose();
      typeInto(dialog, "path", QString());  // ticked but empty
      tryClose();
      typeInto(dialog, "path", existing);
      setTicked(dialog, "backupPath2", true);
      typeInto(dialog, "path2", existing);
      tryClose();
      setTicked(dialog, "backupPath2", false);
      tryClose();
    });
    openBackupDialog(*window.form);
    QVERIFY(seen->answered);
    QCOMPARE(refusals, QStringList({existing + "/missing資料夾不存在.", "資料夾不存在.",
                                    "兩個備份位置不能相同."}));
    dbCursor<BackupRecord> row(dbCursorViewOnly);
    QCOMPARE(row.select(), 1);
    QVERIFY(row->backupPath);
    QVERIFY(!row->backupPath2);
    QCOMPARE(QString::fromUtf8(row->path), existing);
    database.commit();
  }

  void restoreThroughTheDialogReplacesTheData() {
    WindowUnderTest window;
    QVERIFY(window.start());
    {
      database.lock();
      storeClinicName(clinicBytes);
      database.commit();
    }
    QString archive = window.scratch.path() + "/manual.qbf";

    QString backupResult;
    answerNextDialog([&](QWidget* dialog) {
      answerNextDialog(pickFile(archive, [&] {
        answerNextDialog([&](QWidget* message) {
          backupResult = halvenor_test::dialogText(message);
          pressButton(message, QStringLiteral("確定"));
        });
      }));
      pressButton(dialog, QStringLiteral("執行備份"));
      pressButton(dialog, QStringLiteral("關閉 Esc"));
    });
    openBackupDialog(*window.form);
    QCOMPARE(backupResult, QStringLiteral("備份完成."));
    QVERIFY2(QFileInfo::exists(archive), qPrintable(QDir(window.scratch.path()).entryList().join(" ")));

    {
      database.lock();
      storeClinicName("changed");
      database.commit();
    }
    QString warning, restoreResult;
    answerNextDialog([&](QWidget* dialog) {
      answerNextDialog(pickFile(archive, [&] {
        answerNextDialog([&](QWidget* warningDialog) {
          warning = halvenor_test::dialogText(warningDialog);
          answerNextDialog([&](QWidget* message) {
            restoreResult = halvenor_test::dialogText(message);
            pressButton(message, QStringLiteral("確定"));
          });
          pressButton(warningDialog, QStringLiteral("是, 確認 F4"));
        });
      }));
      pressButton(dialog, QStringLiteral("執行修復 (會取代現有資料庫)"));
      pressButton(dialog, QStringLiteral("關閉 Esc"));
    });
    openBackupDialog(*window.form);
    QCOMPARE(warning, QStringLiteral("修復會取代現有的資料庫, 確定嗎?"));
    // The window says, in Chinese, where the replaced data file is kept.
    QStringList kept = QDir(window.scratch.path())
                           .entryList({QString::fromStdString(window.options.databaseName) + "-*.quor"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(restoreResult, QStringLiteral("修復完成. 請重新執行程式.\n原來的資料庫檔案已保存為 ") +
                                QDir(window.scratch.path()).filePath(kept.first()) + QStringLiteral("."));
    QCOMPARE(window.exitCode, 0);
    QVERIFY(!database.isOpen());

    // The real server on the restored file has the name of the backup.
    halvenor_test::ServerProgram restarted(window.scratch.path().toStdString(),
                                           window.options.databaseName);
    QVERIFY(restarted.ready());
    BlockingClient client(restarted.port());
    Bytes reply;
    QVERIFY(client.call(halvenor_test::loginCode, halvenor_test::loginRequest("ADMIN", "TAKOR"), reply));
    QCOMPARE(QByteArray::fromStdString(LoginReply(reply).clinicName),
             QByteArray::fromStdString(clinicBytes));
  }

  void backupFoldersNamedInChineseAreKeptAndUsed() {
    WindowUnderTest window;
    QVERIFY(window.start());
    // 備份許: 許 ends in the byte 0x5C (the backslash) in code page 950.
    QString folder = window.scratch.path() + QStringLiteral("/備份許");
    QVERIFY(QDir().mkdir(folder));
    QString backupResult;
    QStringList refusals;
    answerNextDialog([&](QWidget* dialog) {
      setTicked(dialog, "backupPath", true);
      typeInto(dialog, "path", folder);
      // A bare name: the save dialog starts in location 1.
      answerNextDialog(pickFile(QStringLiteral("manual.qbf"), [&] {
        answerNextDialog([&](QWidget* message) {
          backupResult = halvenor_test::dialogText(message);
          pressButton(message, QStringLiteral("確定"));
        });
      }));
      pressButton(dialog, QStringLiteral("執行備份"));
      auto refusal = answerNextDialog(withButton(QStringLiteral("確定")), 2000);
      pressButton(dialog, QStringLiteral("關閉 Esc"));
      if (refusal->answered) {
        refusals.append(refusal->text);
        setTicked(dialog, "backupPath", false);
        pressButton(dialog, QStringLiteral("關閉 Esc"));
      }
    });
    openBackupDialog(*window.form);
    QCOMPARE(backupResult, QStringLiteral("備份完成."));
    QVERIFY(QFileInfo::exists(folder + "/manual.qbf"));
    QCOMPARE(refusals, QStringList());

    // Stored as the system stores every text; the next daily backup goes
    // there.
    std::string storedFolder = window.scratch.path().toStdString() + "/\xb3\xc6\xa5\xf7\xb3\x5c";
    {
      dbCursor<BackupRecord> row(dbCursorForUpdate);
      database.lock();
      QCOMPARE(row.select(), 1);
      QVERIFY(row->backupPath);
      QCOMPARE(QByteArray(row->path), QByteArray::fromStdString(storedFolder));
      row->lastBackupDate = dbDateTime(row->lastBackupDate.getStamp() - 86400);
      row.update();
    }
    database.commit();
    window.form->midnightTick();
    QVERIFY(QFileInfo::exists(folder + "/" + QString::fromStdString(window.options.databaseName) +
                              "0.qbf"));
  }

  void manualBackupOntoTheDataFileIsRefused() {
    WindowUnderTest window;
    QVERIFY(window.start());
    // Another name for the data file.
    QString target = window.scratch.path() + "/other.qbf";
    QVERIFY(QFile::link(window.dataFile(), target));
    struct stat before {};
    QCOMPARE(stat(QFile::encodeName(window.dataFile()).constData(), &before), 0);
    QString said;
    answerNextDialog([&](QWidget* dialog) {
      answerNextDialog(pickFile(target, [&] {
        answerNextDialog([&](QWidget* message) {
          said = halvenor_test::dialogText(message);
          pressKey(message, Qt::Key_Escape);  // closes a notice, answers a question no
        });
      }));
      pressButton(dialog, QStringLiteral("執行備份"));
      pressButton(dialog, QStringLiteral("關閉 Esc"));
    });
    openBackupDialog(*window.form);
    QVERIFY2(said.endsWith(QStringLiteral("是資料庫使用中的檔案, 不能作為備份檔案.")),
             qPrintable(said));
    struct stat after {};
    QCOMPARE(stat(QFile::encodeName(window.dataFile()).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QVERIFY(QFileInfo(target).isSymLink());

    // The real server opens the database.
    database.close();
    halvenor_test::ServerProgram restarted(window.scratch.path().toStdString(),
                                           window.options.databaseName);
    QVERIFY(restarted.ready());
    BlockingClient client(restarted.port());
    QVERIFY(LoginReply(window.login(client, "ADMIN", "TAKOR")).status > 0);
  }

  // A manual backup shows its progress in a window over the dialog, up to
  // 100 %, and the event loop runs between the archive's blocks: timers
  // fire and the bar repaints. The midnight tick and a close that come
  // meanwhile wait until the backup is done, then run.
  void manualBackupShowsItsProgressAndPutsOffOtherDatabaseWork() {
    WindowUnderTest window;
    QVERIFY(window.start());
    // Today's backup is due at the next tick.
    {
      dbCursor<BackupRecord> row(dbCursorForUpdate);
      database.lock();
      QCOMPARE(row.select(), 1);
      row->lastBackupDate = dbDateTime(row->lastBackupDate.getStamp() - 86400);
      row.update();
    }
    database.commit();
    QString archive = window.scratch.path() + "/manual.qbf";
    QString daily = window.scratch.path() + "/" + QString::fromStdString(window.options.databaseName) + "0.qbf";
    TicksDuringArchive ticks(archive);
    SeenProgress seen;
    int shown = 0;
    bool interrupted = false, dailyWhileManual = false, endedWhileManual = false;
    halvenor_test::ProgressWatch watch([&](QProgressDialog* progress) {
      if (++shown > 1) return;  // the tick's own panel, afterwards
      follow(progress, seen);
      QObject::connect(halvenor_test::progressBar(progress), &QProgressBar::valueChanged, [&](int value) {
        if (!interrupted && value >= 50) {
          // A tick and a stop signal, as their handlers run them.
          interrupted = true;
          window.form->midnightTick();
          window.form->close();
          return;
        }
        if (interrupted && value < 100 && QFileInfo::exists(archiveUnderWay(archive))) {
          dailyWhileManual = dailyWhileManual || QFileInfo::exists(daily);
          endedWhileManual = endedWhileManual || !window.ends.isEmpty();
        }
      });
    });
    QString result = backUpThroughTheDialog(*window.form, archive);

    QCOMPARE(result, QStringLiteral("備份完成."));
    QVERIFY(QFileInfo::exists(archive));
    QVERIFY(interrupted);
    QCOMPARE(seen.title, QStringLiteral("備份"));
    QVERIFY2(seen.text.startsWith(QStringLiteral("資料庫備份中，請稍後....")), qPrintable(seen.text));
    QVERIFY2(seen.text.contains(QStringLiteral(" KB")), qPrintable(seen.text));
    QCOMPARE(seen.maximum, 100);
    QCOMPARE(seen.highest, 100);
    QVERIFY(ticks.count > 0);
    QVERIFY(seen.paintsOfBar > 0);
    // What came during the backup ran after it: the tick with its panel,
    // then the close.
    QVERIFY(!dailyWhileManual);
    QVERIFY(!endedWhileManual);
    QTRY_VERIFY(QFileInfo::exists(daily));
    QTRY_COMPARE(window.ends, QList<int>({0}));
    QCOMPARE(watch.seen.size(), 2);
  }

  // "取消" stops a manual backup at the next block: the archive under way
  // is removed and the file it was to replace stays as it was.
  void cancelledManualBackupKeepsThePreviousArchive() {
    WindowUnderTest window;
    QVERIFY(window.start());
    QString archive = window.scratch.path() + "/manual.qbf";
    {
      QFile old(archive);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("the previous archive");
    }
    int cancelledAt = -1;
    halvenor_test::ProgressWatch watch([&](QProgressDialog* progress) {
      QObject::connect(halvenor_test::progressBar(progress), &QProgressBar::valueChanged, [&, progress](int value) {
        if (cancelledAt < 0 && value >= 10 && value < 100) {
          cancelledAt = value;
          halvenor_test::cancelFromTheEventLoop(progress);
        }
      });
    });
    QString result;
    answerNextDialog([&](QWidget* dialog) {
      answerNextDialog(pickFile(archive, [&] {
        answerNextDialog([&](QWidget* question) {
          answerNextDialog([&](QWidget* message) {
            result = halvenor_test::dialogText(message);
            pressButton(message, QStringLiteral("確定"));
          });
          pressButton(question, QStringLiteral("是 F4 (&Y)"));
        });
      }));
      pressButton(dialog, QStringLiteral("執行備份"));
      pressButton(dialog, QStringLiteral("關閉 Esc"));
    });
    openBackupDialog(*window.form);

    QVERIFY(cancelledAt >= 10);
    QCOMPARE(result, QStringLiteral("備份已取消."));
    QFile kept(archive);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the previous archive"));
    QVERIFY(!QFileInfo::exists(archiveUnderWay(archive)));
    QTRY_VERIFY(logLines(*window.form).last().contains(QStringLiteral("stopped by the user")));
  }

  // The start-up's daily backup shows the panel "資料庫備份中，請稍後...."
  // with its progress, without "取消", while the event loop runs.
  void startUpShowsThePanelDuringTheDailyBackup() {
    QTemporaryDir folder;
    std::string name = "GuiWindow" + std::to_string(getpid());
    QVERIFY(storeDatabaseWithTheDailyBackupDue(folder.path(), name));
    WindowUnderTest window(folder.path().toStdString(), name);
    QVERIFY(window.ok);
    QString daily = folder.path() + "/" + QString::fromStdString(name) + "0.qbf";
    TicksDuringArchive ticks(daily);
    SeenProgress seen;
    bool cancellable = true, shownOverTheWindow = false;
    halvenor_test::ProgressWatch watch([&](QProgressDialog* progress) {
      follow(progress, seen);
      cancellable = progress->findChild<QPushButton*>() != nullptr;
      shownOverTheWindow = progress->parentWidget() == window.form.get() && window.form->isVisible();
    });
    QVERIFY(window.start());

    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(seen.title, QStringLiteral("備份"));
    QVERIFY2(seen.text.startsWith(QStringLiteral("資料庫備份中，請稍後....")), qPrintable(seen.text));
    QCOMPARE(seen.highest, 100);
    QVERIFY(!cancellable);
    QVERIFY(shownOverTheWindow);
    QVERIFY(ticks.count > 0);
    QVERIFY(QFileInfo::exists(daily));
    QVERIFY(watch.seen.first().isNull());  // gone once the backup is done
    // The log and the service are there as on every start.
    BlockingClient client(window.options.port);
    QVERIFY(LoginReply(window.login(client, "ADMIN", "TAKOR")).status > 0);
  }

  void midnightTickAfterARestoreLeavesTheClosedDatabaseAlone() {
    WindowUnderTest window;
    QVERIFY(window.start());
    QVERIFY(child<QTimer>(window.form.get(), "backupTimer")->isActive());
    QString archive = window.scratch.path() + "/saved.qbf";
    QVERIFY(window.form->backupService().backupToNamedFile(archive.toStdString()));
    bool timerStopped = false;
    QString result = restoreThroughTheDialog(*window.form, archive, [&] {
      timerStopped = !child<QTimer>(window.form.get(), "backupTimer")->isActive();
      // The tick as the timer runs it, had it been due just then.
      window.form->midnightTick();
    });
    QVERIFY2(result.startsWith(QStringLiteral("修復完成. 請重新執行程式.")), qPrintable(result));
    QVERIFY(timerStopped);
    QVERIFY(!child<QTimer>(window.form.get(), "backupTimer")->isActive());
    QCOMPARE(window.ends, QList<int>({0}));
    QVERIFY(!database.isOpen());
  }

  void stopSignalAfterARestoreEndsTheProgramCleanly() {
    WindowUnderTest window;
    QVERIFY(window.start());
    // As the program wires it (runServerWindow).
    QVERIFY(installStopSignals());
    window.form->closeOnStopRequest(stopSignalFd());
    QString archive = window.scratch.path() + "/saved.qbf";
    QVERIFY(window.form->backupService().backupToNamedFile(archive.toStdString()));
    bool ended = false;
    QString result = restoreThroughTheDialog(*window.form, archive, [&] {
      raise(SIGTERM);
      ended = QTest::qWaitFor([&] { return !window.ends.isEmpty(); }, 30000);
    });
    QVERIFY2(result.startsWith(QStringLiteral("修復完成. 請重新執行程式.")), qPrintable(result));
    QVERIFY(ended);
    // The signal's end, then the restore's own.
    QCOMPARE(window.ends, QList<int>({0, 0}));
    QVERIFY(!window.form->isVisible());
  }
};

// The window's program start-up (ServerApplication), as main() runs it.
// The service's threads are never stopped, as in the program: the process
// ends without running destructors under them.
int main(int argc, char** argv) {
  halvenor_test::useOffscreenPlatform();
  ServerApplication app(argc, argv);
  ServerFormTest test;
  int code = QTest::qExec(&test, argc, argv);
  fflush(stdout);
  _exit(code);
}

#include "server_form_qtest.moc"
