// ReplyWait: keeps the client's windows alive while the session connection
// waits for a reply on the GUI thread.
//
// While a ReplyWait exists it filters every event of the application:
// input (keys, mouse, wheel, touch, shortcuts) is dropped, so no button or
// key starts another action meanwhile; paint, timer and other events go on
// as usual. F12 (the main window's 離開) or closing a window from the
// window system marks the wait abandoned instead: the reply is then given
// up as a lost connection. The close itself is refused; the user closes
// again once the wait has ended.
//
// processEvents() is the connection's wait hook (WWWconnection::setWaitHook):
// it handles the events pending now and says whether the wait goes on.
//
// Thread-safety: GUI thread only; one ReplyWait at a time.
#pragma once

#include <QObject>

class ReplyWait : public QObject {
  Q_OBJECT

 public:
  ReplyWait();
  ~ReplyWait() override;

  // True while an application object exists, so that events can be
  // handled at all.
  static bool possible();

  // Handles the pending events; false once the wait is abandoned (or was
  // abandoned with abandon()).
  bool processEvents();
  // Ends the wait at its next slice, as F12 does.
  void abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool abandoned_ = false;
};
