// TConnectingForm: how the main window connects to the server. It shows
// "連線中…" with the server's address and the round ("第 2 / 5 次"), a bar
// over the rounds, and "取消", which stops connecting as if every round had
// been refused. It shows once a round has been refused (at the first pause
// between rounds) or when an attempt takes long (a host that does not
// answer); a connection made at once shows nothing. Each attempt runs on a
// thread of its own and the pauses wait in the event loop, so the windows
// keep painting.
//
// Thread-safety: GUI thread only (the attempts it runs elsewhere touch only
// their socket).
#pragma once

#include <time.h>

#include <QString>
#include <functional>
#include <memory>

#include "client/shell/server_session.h"

class QWidget;
class TProgressForm;

class TConnectingForm : public ServerSession::ConnectWatch {
 public:
  // An attempt that has not ended after this long shows the form.
  static constexpr int showSlowAttemptAfterMs = 500;

  // For connecting to `address` ("ip:port"); the form has `owner`'s title.
  TConnectingForm(const QString& address, QWidget* owner);
  ~TConnectingForm() override;

  bool attempt(int round, int rounds, const std::function<void()>& attempt) override;
  bool pause(int round, int rounds, time_t seconds) override;

 private:
  QString address;
  std::unique_ptr<TProgressForm> form;
};
