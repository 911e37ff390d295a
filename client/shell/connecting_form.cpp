// The connecting window of the main window.
#include "client/shell/connecting_form.h"

#include <QProgressBar>
#include <QWidget>
#include <algorithm>
#include <limits>

#include "common/dialogs/progress_form.h"

// The progress form takes the owner's window title, or none without an owner, and starts with the
// address alone; the round count is added once the first attempt or pause sets the label.
TConnectingForm::TConnectingForm(const QString& address, QWidget* owner)
    : address(address),
      form(std::make_unique<TProgressForm>(owner != nullptr ? owner->windowTitle() : QString(),
                                           QStringLiteral("連線中… ") + address, owner, true)) {
  form->setObjectName(QStringLiteral("TConnectingForm"));
  // The bar counts rounds, which the text names; a percentage says nothing.
  if (QProgressBar* bar = form->findChild<QProgressBar*>()) bar->setTextVisible(false);
}

TConnectingForm::~TConnectingForm() = default;

// Nothing runs when 取消 was already pressed. The bar stands at round - 1 of rounds, so round 1 of 5
// shows an empty bar and round 3 shows 2/5. The attempt runs off the GUI thread; the result is
// false when 取消 was pressed while it ran.
bool TConnectingForm::attempt(int round, int rounds, const std::function<void()>& attempt) {
  if (form->wasCanceled()) return false;
  form->setRange(0, rounds);
  form->setValue(round - 1);
  form->setLabelText(QStringLiteral("連線中… %1\n第 %2 / %3 次").arg(address).arg(round).arg(rounds));
  form->runElsewhere(attempt, showSlowAttemptAfterMs);
  return !form->wasCanceled();
}

bool TConnectingForm::pause(int round, int rounds, time_t seconds) {
  if (form->wasCanceled()) return false;
  form->setRange(0, rounds);
  form->setValue(round - 1);
  // The label names the round just refused, round - 1. Round 3 of 5 with 10 seconds shows "第 2 / 5
  // 次未能連線, 10 秒後再試."
  form->setLabelText(QStringLiteral("連線中… %1\n第 %2 / %3 次未能連線, %4 秒後再試.")
                         .arg(address)
                         .arg(round - 1)
                         .arg(rounds)
                         .arg(seconds));
  // Seconds are capped at INT_MAX/1000 so that the milliseconds still fit in an int; 3 s becomes
  // 3000 ms.
  return form->pause(int(std::min<time_t>(seconds, std::numeric_limits<int>::max() / 1000) * 1000));
}
