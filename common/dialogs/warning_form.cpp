// The warning form.
#include "common/dialogs/warning_form.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "common/dialogs/form_actions.h"
#include "common/dialogs/object_names.h"

// Builds the fixed layout once. The Yes button starts hidden and its action disabled; setWarning
// later decides whether Yes is shown, and FormShow, on every show, brings the action's enabled
// state in line with the button.
TWarningForm::TWarningForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TWarningForm"));
  setWindowTitle(QStringLiteral("警告信息"));
  setFixedClientSize(this, 653, 485);

  msg = new QLabel(this);
  msg->setGeometry(16, 24, 609, 305);
  msg->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  msg->setWordWrap(true);
  QFont large = msg->font();
  // The message is half again the label's inherited size: a 9 pt font becomes 13.5 pt.
  large.setPointSizeF(large.pointSizeF() * 1.5);
  msg->setFont(large);

  YesAction = addFormAction(this, QStringLiteral("是, 確認 F4"), {Qt::Key_F4},
                            [this] { YesActionExecute(); });
  noAction = addFormAction(this, QStringLiteral("不是, 取消 Esc"), {Qt::Key_Escape},
                           [this] { noActionExecute(); });
  YesButton = actionButton(YesAction, this);
  YesButton->setGeometry(197, 355, 200, 50);
  YesButton->hide();
  // Hidden, the action must not answer yes through its key either.
  YesAction->setEnabled(false);
  NoButton = actionButton(noAction, this);
  NoButton->setGeometry(421, 355, 200, 50);
  setTabOrder(YesButton, NoButton);
  nameObjects({{msg, "msg"},
               {YesAction, "YesAction"},
               {noAction, "noAction"},
               {YesButton, "YesButton"},
               {NoButton, "NoButton"}});
}

void TWarningForm::setWarning(const QString& text, bool showYes) {
  msg->setText(text);
  YesButton->setVisible(showYes);
}

// Runs from showEvent after centring, so it sees the visibility that setWarning chose. isHidden
// reads the button's own hide/show state, and the action follows it, so F4 answers yes only when
// Yes is on screen.
void TWarningForm::FormShow() {
  QApplication::beep();
  bool yesShown = !YesButton->isHidden();
  YesAction->setEnabled(yesShown);
  if (yesShown) {
    YesButton->setFocus();
  } else {
    // The No button takes its caption from the action, so this change shows on the button.
    noAction->setText(QStringLiteral("關閉 Esc"));
    NoButton->setFocus();
  }
}

void TWarningForm::YesActionExecute() { done(mrOk); }

void TWarningForm::noActionExecute() { done(mrCancel); }

void TWarningForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centreOnScreen(this);
  FormShow();
}

// Closing the window ends the dialog with mrCancel, the same result as noAction.
void TWarningForm::reject() { done(mrCancel); }
