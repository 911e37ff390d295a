// Actions, bound buttons and placement of the system's forms.
#include "common/dialogs/form_actions.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// The action is parented to `form`, so it is freed with the form, and the triggered connection
// uses `form` as its context, so the handler stops being called once the form is gone.
QAction* addFormAction(QWidget* form, const QString& caption, const QList<QKeySequence>& keys,
                       std::function<void()> handler) {
  auto* action = new QAction(caption, form);
  action->setShortcuts(keys);
  // WindowShortcut lets the keys fire while any control of the form's window has the focus; adding
  // the action to the form is what makes its shortcuts live.
  action->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(action, &QAction::triggered, form, [handler = std::move(handler)] { handler(); });
  form->addAction(action);
  return action;
}

QPushButton* actionButton(QAction* action, QWidget* parent) {
  auto* button = new QPushButton(action->text(), parent);
  button->setEnabled(action->isEnabled());
  // Pressing the button only triggers the action, so its handler runs the same as from a shortcut
  // key.
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  // Each change to the action copies its caption and enabled state onto the button; the button is
  // the context, so the link ends when the button is freed.
  QObject::connect(action, &QAction::changed, button, [button, action] {
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
  });
  return button;
}

void setFixedClientSize(QWidget* form, int width, int height) { form->setFixedSize(width, height); }

void centreOnScreen(QWidget* form) {
  // A form not yet placed on a screen falls back to the primary screen; with no screen at all it
  // is left where it is.
  QScreen* screen = form->screen() != nullptr ? form->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame geometry includes the title bar, so the whole window is centred within the screen's
  // available area.
  QRect frame = form->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  form->move(frame.topLeft());
}
