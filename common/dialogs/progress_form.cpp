// The progress window of long work.
#include "common/dialogs/progress_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/dialogs/form_actions.h"

namespace {

// The forms alive now, and what waits for the last of them to go.
int formsAlive = 0;

struct PutOff {
  QPointer<QObject> context;
  std::function<void()> work;
};
std::vector<PutOff>& putOff() {
  static std::vector<PutOff> waiting;
  return waiting;
}

}  // namespace

TProgressForm::TProgressForm(const QString& title, const QString& text, QWidget* owner, bool cancellable)
    : QProgressDialog(owner), cancellable(cancellable) {
  formsAlive++;
  setObjectName(QStringLiteral("TProgressForm"));
  setWindowTitle(title);
  setLabelText(text);
  setWindowModality(Qt::ApplicationModal);
  // The form shows when the work says so, and stays until it is freed:
  // the toolkit's own showing (after a minimum duration) is kept off.
  setAutoReset(false);
  setAutoClose(false);
  setMinimumDuration(std::numeric_limits<int>::max());
  reset();
  setRange(0, 100);
  if (cancellable) {
    setCancelButtonText(QStringLiteral("取消"));
  } else {
    setCancelButton(nullptr);
  }
  if (auto* bar = findChild<QProgressBar*>()) bar->setObjectName(QStringLiteral("progressBar"));
  if (auto* cancelButton = findChild<QPushButton*>()) cancelButton->setObjectName(QStringLiteral("cancelButton"));
  setMinimumWidth(420);
}

TProgressForm::~TProgressForm() {
  // The modal window under the form, or else the window that was active
  // before it showed, is active again (a desktop does not always do it for
  // a window that goes away).
  hide();
  QWidget* next = QApplication::activeModalWidget();
  if (next == nullptr) next = activeBefore;
  if (next != nullptr && next->isVisible()) next->activateWindow();
  if (--formsAlive > 0) return;
  // Whatever was put off runs from the event loop, after the work's caller
  // has returned to it.
  std::vector<PutOff> waiting;
  waiting.swap(putOff());
  for (PutOff& entry : waiting) {
    if (entry.context) QTimer::singleShot(0, entry.context, std::move(entry.work));
  }
}

bool TProgressForm::workUnderWay() { return formsAlive > 0; }

void TProgressForm::whenIdle(QObject* context, std::function<void()> work) {
  if (!workUnderWay()) {
    QTimer::singleShot(0, context, std::move(work));
    return;
  }
  putOff().push_back({context, std::move(work)});
}

void TProgressForm::showUnlessCancelled() {
  if (wasCanceled() || isVisible()) return;
  if (activeBefore == nullptr) activeBefore = QApplication::activeWindow();
  show();
  centreOnScreen(this);
}

bool TProgressForm::step(int value) { return step(value, QString()); }

bool TProgressForm::step(int value, const QString& text) {
  if (wasCanceled()) return false;
  if (!text.isNull()) setLabelText(text);
  setValue(value);
  showUnlessCancelled();
  QCoreApplication::processEvents();
  return !wasCanceled();
}

void TProgressForm::runElsewhere(const std::function<void()>& work, int showAfterMilliseconds) {
  QEventLoop loop;
  QTimer showLater;
  showLater.setSingleShot(true);
  connect(&showLater, &QTimer::timeout, this, [this] { showUnlessCancelled(); });
  std::unique_ptr<QThread> thread(QThread::create(work));
  connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
  // Cancelling hides the form; it comes back saying that it stops, since
  // the work cannot be cut short.
  QMetaObject::Connection stopping = connect(this, &QProgressDialog::canceled, this, [this] {
    setLabelText(QStringLiteral("正在停止…"));
    if (QPushButton* cancel = findChild<QPushButton*>()) cancel->setEnabled(false);
    show();
  });
  thread->start();
  if (showAfterMilliseconds > 0) {
    showLater.start(showAfterMilliseconds);
  } else {
    showUnlessCancelled();
  }
  loop.exec();
  thread->wait();
  disconnect(stopping);
}

bool TProgressForm::pause(int milliseconds) {
  if (wasCanceled()) return false;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  connect(this, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
  timer.start(milliseconds);
  showUnlessCancelled();
  loop.exec();
  return !wasCanceled();
}

void TProgressForm::reject() {
  if (cancellable) cancel();
}

void TProgressForm::closeEvent(QCloseEvent* event) {
  if (!cancellable) {
    event->ignore();
    return;
  }
  QProgressDialog::closeEvent(event);
}
