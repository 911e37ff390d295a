// What the forms of both programs are built from: actions with their
// shortcut keys that work wherever the focus is in the form, buttons bound
// to an action, the modal results the forms give, fixed client sizes and
// centring on the screen.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <functional>

class QWidget;

// The modal results of the system's forms (a dialog's exec() returns one).
enum ModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrYes = 6,
  mrNo = 7,
};

// An action of `form`, captioned `caption`, run by any of `keys` while the
// form's window is active, whatever control has the focus.
QAction* addFormAction(QWidget* form, const QString& caption, const QList<QKeySequence>& keys,
                       std::function<void()> handler);

// A push button on `parent` that shows `action`'s caption and runs it when
// pressed; it follows the action's caption and enabled state.
QPushButton* actionButton(QAction* action, QWidget* parent);

// Sets the size of the form's client area and keeps it fixed.
void setFixedClientSize(QWidget* form, int width, int height);

// Moves `form` to the middle of the screen it is on.
void centreOnScreen(QWidget* form);
