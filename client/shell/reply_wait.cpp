// Keeping the windows alive while a reply is awaited.
#include "client/shell/reply_wait.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcutEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Only these event types are swallowed during a wait; paint, timer and other events pass through
// to their targets.
bool isUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// F12, as a key or as the shortcut it would trigger.
bool isLeaveKey(const QEvent* event) {
  // F12 is caught in the three forms it may reach the filter as; a Shortcut event is compared by
  // key sequence, not by key code.
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
      return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_F12;
    case QEvent::Shortcut:
      return static_cast<const QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_F12);
    default:
      return false;
  }
}

bool isWindow(const QObject* object) {
  // Either a QWindow, or a QWidget that is a top-level window.
  if (object->isWindowType()) return true;
  return object->isWidgetType() && static_cast<const QWidget*>(object)->isWindow();
}

}  // namespace

ReplyWait::ReplyWait() {
  // A filter on the application object sees the events of every object; with no application, none
  // is installed, and the destructor then removes none.
  if (possible()) QCoreApplication::instance()->installEventFilter(this);
}

ReplyWait::~ReplyWait() {
  if (possible()) QCoreApplication::instance()->removeEventFilter(this);
}

bool ReplyWait::possible() { return QCoreApplication::instance() != nullptr; }

bool ReplyWait::processEvents() {
  // Once abandoned, no more events are handled, and the false result tells the caller to stop
  // waiting.
  if (!abandoned_) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return !abandoned_;
}

bool ReplyWait::eventFilter(QObject* watched, QEvent* event) {
  // Only a spontaneous close, one from the window system, ends the wait; ignore() plus true keeps
  // the window open.
  if (event->type() == QEvent::Close && event->spontaneous() && isWindow(watched)) {
    // The user closes a window: the wait ends, the window stays.
    abandoned_ = true;
    event->ignore();
    return true;
  }
  if (!isUserInput(event->type())) return false;
  // F12 marks the wait abandoned, then is swallowed like any other input: accept() and true stop
  // its delivery.
  if (isLeaveKey(event)) abandoned_ = true;
  event->accept();
  return true;
}
