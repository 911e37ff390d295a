// What every window test needs (Qt Test, offscreen platform):
//
//   HALVENOR_GUI_TEST_MAIN(TestClass)   the test program's main: the
//       offscreen platform unless QT_QPA_PLATFORM says otherwise, a
//       QApplication, then the Qt Test run of TestClass. (The client's
//       window tests use HALVENOR_CLIENT_TEST_MAIN instead, which starts
//       from the client program's own wiring:
//       client/program/client_test_support.h.)
//   answerNextDialog(action)            arms a queued watcher that waits,
//       through the event loop, for the next modal dialog to open and then
//       runs `action` on it (press a button, a key, type a text, close it);
//       call it before the code that opens the dialog. The returned record
//       tells whether it was answered and what the dialog said. Progress
//       windows (QProgressDialog) ask nothing and are passed over: a test
//       that looks at one finds it itself.
//   ProgressWatch                       runs a test's function on every
//       progress window (QProgressDialog) as it shows, from its show event,
//       so that the test can follow its bar and press its buttons from the
//       event loop while the work runs.
//   ServerProgram                       the real HalvenorServer --headless
//       on a free port of 127.0.0.1, in a scratch folder with a database
//       name of its own (databases of one name share their locks) or on a
//       given folder and database; the program's path comes from
//       HALVENOR_SERVER_BIN.
//   loginRequest / LoginReply           the login command on the wire.
//   facesDrawing(text, font)            the faces Qt draws `text` with in
//       `font`, one per run of glyphs from one face, in order.
//   clickInto / typeInto / keyOnRow     keys as a person sends them: a
//       click into the field (or on a grid's row), then the keys to the
//       widget that has the focus (QApplication::focusWidget()), which for
//       a compound control is not the part clicked on.
//   child<T>(window, name)              the window's widget (or other
//       child object) of type T with object name `name`, as a person finds
//       it by its name; a test that asks for one the window does not have
//       ends with a message naming it.
//
// Nothing here sleeps to wait for a window: dialogs are found from a timer
// of the event loop, and QTRY_ macros wait on conditions with a deadline.
// A header only, so that tests without a window do not take Qt in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace halvenor_test {

// Before the QApplication: tests need no display.
inline void useOffscreenPlatform() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The visible texts of a window's labels, joined by line breaks.
inline QString dialogText(QWidget* dialog) {
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty()) texts.append(label->text());
  }
  return texts.join('\n');
}

template <typename T>
T* child(const QObject* window, const char* name) {
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) {
    qFatal("the window %s has no %s named \"%s\"", qPrintable(window->objectName()),
           T::staticMetaObject.className(), name);
  }
  return found;
}

inline QStringList facesDrawing(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList faces;
  for (const QGlyphRun& run : layout.glyphRuns()) faces.append(run.rawFont().familyName());
  return faces;
}

// Clicks the visible, enabled button captioned `caption`; false when there
// is none.
inline bool pressButton(QWidget* window, const QString& caption) {
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->text() == caption && button->isVisible() && button->isEnabled()) {
      button->click();
      return true;
    }
  }
  qWarning("no button \"%s\" to press", qPrintable(caption));
  return false;
}

// Shows `field`'s window when it is not shown yet and waits until it is
// active; false when it does not become active.
inline bool windowShownAndActive(QWidget* field) {
  QWidget* window = field->window();
  if (!window->isVisible()) window->show();
  if (!window->isActiveWindow()) window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

// Types a key into the window as a user would: the window is made the
// active one (a user types into the window in front), and the key goes to
// the widget that has the focus (to the window itself when none has it), so
// the window's shortcuts see it first.
inline void pressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  if (!windowShownAndActive(window)) qWarning("the window %s is not active", qPrintable(window->objectName()));
  QWidget* focused = QApplication::focusWidget();
  QTest::keyClick(focused != nullptr ? focused : window->window(), key, modifiers);
}

// What the watcher of answerNextDialog saw.
struct DialogAnswer {
  bool answered = false;  // a dialog opened and the action ran
  QString title;          // its window title
  QString text;           // its labels' texts (dialogText)
};

using DialogAction = std::function<void(QWidget* dialog)>;

// Waits (from a timer of the event loop) for the next modal dialog, other
// than one already open when called, to be shown and active, and runs
// `action` on it. When none
// opens within `timeoutMs` the watcher gives up and `answered` stays false.
inline std::shared_ptr<DialogAnswer> answerNextDialog(DialogAction action, int timeoutMs = 30000) {
  auto answer = std::make_shared<DialogAnswer>();
  QPointer<QWidget> alreadyOpen = QApplication::activeModalWidget();
  auto* timer = new QTimer(qApp);
  auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
  QObject::connect(timer, &QTimer::timeout, qApp, [=] {
    QWidget* dialog = QApplication::activeModalWidget();
    // Keys reach a window's shortcuts only once it is the active window.
    bool opened = dialog != nullptr && dialog != alreadyOpen && dialog->isVisible() &&
                  dialog->isActiveWindow() && qobject_cast<QProgressDialog*>(dialog) == nullptr;
    if (!opened && !deadline->hasExpired()) return;
    timer->stop();
    timer->deleteLater();
    if (!opened) {
      qWarning("no dialog opened within %d ms", timeoutMs);
      return;
    }
    answer->answered = true;
    answer->title = dialog->windowTitle();
    answer->text = dialogText(dialog);
    action(dialog);
  });
  timer->start(10);
  return answer;
}

// The usual answers.
inline DialogAction withButton(const QString& caption) {
  return [caption](QWidget* dialog) { pressButton(dialog, caption); };
}
inline DialogAction withKey(Qt::Key key) {
  return [key](QWidget* dialog) { pressKey(dialog, key); };
}
inline DialogAction byClosing() {
  return [](QWidget* dialog) { dialog->close(); };
}

// Answers the next dialogs one after another, each with its action, and
// keeps what each said (texts, in order).
struct DialogScript : std::enable_shared_from_this<DialogScript> {
  // When the watcher for the next dialog starts: before the action runs
  // (a dialog the action opens is the next one), or once it has run (a
  // form shown again after a refused save is the next one; the action
  // must then not open a modal dialog itself).
  enum class Watch { beforeAction, afterAction };

  std::vector<DialogAction> steps;
  QStringList texts;     // what each answered dialog said
  size_t answered = 0;   // how many steps have run
  Watch watch = Watch::beforeAction;

  static std::shared_ptr<DialogScript> start(std::vector<DialogAction> steps,
                                             Watch watch = Watch::beforeAction) {
    auto script = std::make_shared<DialogScript>();
    script->steps = std::move(steps);
    script->watch = watch;
    script->arm(0);
    return script;
  }
  bool done() const { return answered == steps.size(); }

 private:
  void arm(size_t step) {
    if (step >= steps.size()) return;
    auto self = shared_from_this();
    answerNextDialog([self, step](QWidget* dialog) {
      self->texts.append(dialogText(dialog));
      if (self->watch == Watch::beforeAction) {
        self->answered = step + 1;
        self->arm(step + 1);
        self->steps[step](dialog);
      } else {
        self->steps[step](dialog);
        self->answered = step + 1;
        self->arm(step + 1);
      }
    });
  }
};

// Watches, while it lives, for progress windows to show (see above).
class ProgressWatch : public QObject {
 public:
  explicit ProgressWatch(std::function<void(QProgressDialog*)> onShown) : onShown(std::move(onShown)) {
    qApp->installEventFilter(this);
  }
  ~ProgressWatch() override { qApp->removeEventFilter(this); }

  // Every progress window seen, in order (null once it is gone).
  QList<QPointer<QProgressDialog>> seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* progress = qobject_cast<QProgressDialog*>(watched);
      if (progress != nullptr && !seen.contains(progress)) {
        seen.append(progress);
        onShown(progress);
      }
    }
    return false;
  }

 private:
  std::function<void(QProgressDialog*)> onShown;
};

// The bar of a progress window.
inline QProgressBar* progressBar(QProgressDialog* progress) {
  return progress->findChild<QProgressBar*>();
}

// Presses the progress window's "取消" from the event loop: at the next
// point where the work lets events run.
inline void cancelFromTheEventLoop(QProgressDialog* progress) {
  QPointer<QProgressDialog> target(progress);
  QMetaObject::invokeMethod(
      qApp, [target] { if (target) pressButton(target, QStringLiteral("取消")); },
      Qt::QueuedConnection);
}

// A login request body: protocol version, machine number, id, password.
inline Bytes loginRequest(const std::string& id, const std::string& password,
                          int32_t version = 13, int32_t machine = 0) {
  Bytes body;
  Writer(body).i32(version).i32(machine).s(id).s(password);
  return body;
}

// The parts of a login reply the tests look at.
struct LoginReply {
  int32_t status = INT32_MIN;  // the employee's record id, or -2 / -3
  std::string employeeId;
  std::string employeeName;
  std::string clinicName;

  explicit LoginReply(const Bytes& reply) {
    Reader in(reply);
    status = in.int32();
    if (status < 0) return;
    employeeId = in.string();
    employeeName = in.string();
    for (int i = 0; i < 4; i++) in.string();  // password, remark, email, telephone
    for (int i = 0; i < 5; i++) in.int32();   // permissions and hdsn
    in.int8();                                // version
    clinicName = in.string();
  }
};

constexpr int32_t loginCode = 1;

#ifdef HALVENOR_SERVER_BIN
// The real server program, headless, in a scratch folder of its own.
class ServerProgram {
 public:
  explicit ServerProgram(std::vector<std::string> extraArgs = {})
      : ServerProgram(std::string(), std::string(), std::move(extraArgs)) {}

  // On the database `databaseName` in `folder` (which it leaves in place);
  // empty values give a scratch folder and a name of its own.
  ServerProgram(const std::string& folder, const std::string& databaseName,
                std::vector<std::string> extraArgs = {})
      : ownFolder_(folder.empty() ? std::make_unique<TempDir>("/tmp/halvenor_gui_") : nullptr),
        folder_(folder.empty() ? ownFolder_->path() : folder),
        databaseName_(databaseName.empty() ? "GuiTest" + std::to_string(getpid()) + "_" +
                                                 std::to_string(counter()++)
                                           : databaseName),
        port_(freePort()) {
    args_ = {HALVENOR_SERVER_BIN, "--headless", "--database", databaseName_, "--port",
             std::to_string(port_)};
    args_.insert(args_.end(), extraArgs.begin(), extraArgs.end());
    start();
  }
  ~ServerProgram() {
    stop();
    removeSharedObjects(databaseName_);
  }
  ServerProgram(const ServerProgram&) = delete;
  ServerProgram& operator=(const ServerProgram&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  const std::string& databaseName() const { return databaseName_; }
  const std::string& folder() const { return folder_; }

  // Stops the server and starts it again on the same port with the same
  // database (every session of the old run is cut); true when it is ready.
  bool restart() {
    stop();
    start();
    return ready_;
  }

  // Asks the server to stop (it runs its on-exit backup) and waits for its
  // end; kills it when it does not end within `timeoutMs`.
  void stop(int timeoutMs = 20000) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

 private:
  void start() {
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = startProgram(folder_, args_, environmentWith({}), devNull, false);
    close(devNull);
    // Ready once it accepts a connection.
    int probe = connectLoopback(port_, 20000);
    if (probe >= 0) close(probe);
    ready_ = probe >= 0;
  }

  static int& counter() {
    static int next = 0;
    return next;
  }

  std::unique_ptr<TempDir> ownFolder_;
  std::string folder_;
  std::string databaseName_;
  std::vector<std::string> args_;
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
#endif

// ---- Keys as a person sends them ----
// A person gives a control the focus with a click (or Tab) and types; the
// keys then go to the widget that has the focus, which for a compound
// control (an editable combo box) is not always the part clicked on.

// Clicks on `field` (on its part under the click: a combo box's edit) and
// answers the widget that then has the focus, where typed keys go.
inline QWidget* clickInto(QWidget* field) {
  if (!windowShownAndActive(field)) qWarning("the window of %s is not active", qPrintable(field->objectName()));
  QPoint centre = field->rect().center();
  QWidget* under = field->childAt(centre);
  QWidget* target = under != nullptr ? under : field;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(field, centre));
  QCoreApplication::processEvents();  // a field selects its text on the focus from a queued call
  return QApplication::focusWidget();
}

// Clicks into `field`, replaces its text by typing `text` (nothing typed
// when empty), then presses `key` (none for Qt::Key_unknown), all sent to
// the focused widget.
inline void typeInto(QWidget* field, const QString& text, Qt::Key key = Qt::Key_unknown) {
  QWidget* focused = clickInto(field);
  if (focused == nullptr) {
    qWarning("no widget has the focus after a click on %s", qPrintable(field->objectName()));
    return;
  }
  if (!text.isEmpty()) {
    QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
    for (qsizetype i = 0; i < text.size(); ++i) {
      QWidget* at = QApplication::focusWidget();
      if (text[i].unicode() < 0x80) {
        QTest::keyClick(at, text[i].toLatin1());
        continue;
      }
      // A character a keyboard has no key for arrives as an input method
      // gives it: a key event carrying the text.
      qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
      QTest::sendKeyEvent(QTest::Click, at, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
      i += length - 1;
    }
  }
  if (key != Qt::Key_unknown) QTest::keyClick(QApplication::focusWidget(), key);
}

// Clicks on row `row` of `view` (which selects it and gives the view the
// focus), then presses `key` at the focus.
inline void keyOnRow(QAbstractItemView* view, int row, Qt::Key key) {
  if (!windowShownAndActive(view)) qWarning("the window of %s is not active", qPrintable(view->objectName()));
  QModelIndex cell = view->model()->index(row, 0);
  for (int column = 0; column < view->model()->columnCount() && view->visualRect(cell).width() <= 1; ++column)
    cell = view->model()->index(row, column);  // a hidden first column cannot be clicked
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
  QTest::keyClick(QApplication::focusWidget(), key);
}

}  // namespace halvenor_test

#define HALVENOR_GUI_TEST_MAIN(TestClass)         \
  int main(int argc, char** argv) {               \
    ::halvenor_test::useOffscreenPlatform();      \
    QApplication app(argc, argv);                 \
    TestClass test;                               \
    return QTest::qExec(&test, argc, argv);       \
  }
