// TProgressForm: the window of both programs that shows how far a long
// piece of work has come: a line of text, a bar, and a "取消" button where
// the work can stop cleanly (a workbook import, a manual backup, connecting
// to the server). It is application-modal: while it shows, no other window
// takes input.
//
// The work runs on the GUI thread and calls step() between its steps (a
// row sent, a block archived); step() shows the form and lets the event
// loop run once, so the windows repaint, timers fire and "取消" can be
// pressed, and then says whether to go on. Work that does not need the GUI
// thread (reading a file) runs on a thread of its own through
// runElsewhere(), which waits for it with the event loop running; pause()
// waits the same way for a time.
//
// Re-entrancy: whatever the event loop runs inside a step must not start
// work that conflicts with the one under way. Input to other windows is
// blocked by the modality; handlers of timers, signals and notes from other
// threads that would touch the same resource ask workUnderWay() and put
// themselves off with whenIdle().
//
// Object names: the bar "progressBar", the button "取消" "cancelButton".
//
// Without a "取消" button the form cannot be closed by Esc or its close box:
// the work it shows cannot stop half-way. The form never shows by itself:
// only step(), runElsewhere() and pause() show it.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <functional>

class QObject;

class TProgressForm : public QProgressDialog {
  Q_OBJECT

 public:
  // A hidden form titled `title` saying `text`, over `owner` (may be null),
  // with the range 0 to 100 until setRange() says otherwise; with a "取消"
  // button when `cancellable`.
  TProgressForm(const QString& title, const QString& text, QWidget* owner, bool cancellable);
  ~TProgressForm() override;

  bool isCancellable() const { return cancellable; }

  // Shows the form (unless cancelled) at `value` of its range, and `text`
  // when given; lets the event loop run once. False once the user has
  // cancelled: the work stops before its next step.
  bool step(int value);
  bool step(int value, const QString& text);

  // Runs `work` on a thread of its own and returns once it has ended, the
  // event loop running meanwhile and the form showing (after
  // `showAfterMilliseconds`, when given: work that ends sooner shows
  // nothing). `work` must not touch widgets or anything the event loop may
  // touch meanwhile. Cancelling cannot cut it short: the form then says
  // "正在停止…" until it ends, and wasCanceled() tells the caller.
  void runElsewhere(const std::function<void()>& work, int showAfterMilliseconds = 0);

  // Waits `milliseconds` with the form showing and the event loop running;
  // false when cancelled (at once, or during the wait).
  bool pause(int milliseconds);

  // Whether some TProgressForm exists, i.e. a piece of long work is under
  // way and may be running the event loop.
  static bool workUnderWay();
  // Runs `work` from the event loop once no long work is under way (soon,
  // when none is); dropped when `context` is destroyed first.
  static void whenIdle(QObject* context, std::function<void()> work);

 public slots:
  // Esc: cancels when the form is cancellable, else nothing.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showUnlessCancelled();

  bool cancellable;
  QPointer<QWidget> activeBefore;  // the active window when the form first showed
};
