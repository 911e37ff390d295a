// The one place where the screens of the main window's modules are plugged
// in. Each module (patients, drugs, ... reports) has an opener that the
// library of its screen registers at program start (client/program); the
// main window runs it when the module's action fires. A module without an
// opener tells the user that its screen is not available yet.
//
// An opener creates its screen owned by `owner`, sets the screen's
// `connection`, sets its insert, update and delete actions enabled as
// `mayInsert`, `mayUpdate` and `mayDelete` say (the reports screen has
// none), shows it modally and frees it when it closes; all of this before
// the screen talks to the server, so a screen must not send anything from
// its constructor.
//
// The staff message list is opened differently: the main window keeps it
// while it is open and has the poll refresh it, so its opener only builds
// it (MessageListWindow).
//
// Thread-safety: GUI thread only; register before the main window shows.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class ServerSession;

enum class ClientModule { patient, drug, ill, booking, checking, employee, report };

struct ScreenContext {
  QWidget* owner = nullptr;
  ServerSession* connection = nullptr;
  bool mayInsert = false;
  bool mayUpdate = false;
  bool mayDelete = false;
};

using ScreenOpener = std::function<void(const ScreenContext& context)>;

void setScreenOpener(ClientModule module, ScreenOpener opener);
// The module's opener; empty when none is registered.
ScreenOpener screenOpener(ClientModule module);

// What the main window needs of the staff message list.
class MessageListWindow : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;
  // Reloads the list from the server (the poll found new messages).
  virtual void refreshList() = 0;
};

// Builds the list owned by `owner` with its `connection` set; not shown.
using MessageListOpener =
    std::function<std::unique_ptr<MessageListWindow>(QWidget* owner, ServerSession* connection)>;

void setMessageListOpener(MessageListOpener opener);
MessageListOpener messageListOpener();

// What a module without a screen says.
QString screenNotAvailableText();
