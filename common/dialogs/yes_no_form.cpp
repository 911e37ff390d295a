// The yes/no form.
#include "common/dialogs/yes_no_form.h"

#include <QLabel>
#include <QPushButton>

#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/object_names.h"

namespace {
// Shorter messages than this (in code page 950 bytes) fit on one line.
constexpr int shortMessageBytes = 50;
// The label's top for a short question, lower than the constructor's 24. With the label's height
// of 113 its bottom moves to 153, still above the buttons at 155.
constexpr int shortMessageTop = 40;
// The left edge for the lone button of a notice. With a width of 120 its centre falls at 280,
// about the middle of the 559-wide client area.
constexpr int singleButtonLeft = 220;
}  // namespace

TYesNoForm::TYesNoForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TYesNoForm"));
  setWindowTitle(QStringLiteral("信息"));
  setFixedClientSize(this, 559, 220);

  msg = new QLabel(this);
  msg->setGeometry(32, 24, 489, 113);
  msg->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  msg->setWordWrap(true);

  YesAction = addFormAction(this, QStringLiteral("是 F4 (&Y)"), {Qt::Key_F4, Qt::Key_Y},
                            [this] { YesActionExecute(); });
  NoAction = addFormAction(this, QStringLiteral("否 Esc (&N)"), {Qt::Key_Escape, Qt::Key_N},
                           [this] { NoActionExecute(); });
  YesButton = actionButton(YesAction, this);
  YesButton->setGeometry(157, 155, 120, 33);
  NoButton = actionButton(NoAction, this);
  NoButton->setGeometry(293, 155, 120, 33);
  // No comes first in the tab order: an accidental Enter answers no.
  setTabOrder(NoButton, YesButton);
  NoButton->setFocus();
  nameObjects({{msg, "msg"},
               {YesAction, "YesAction"},
               {NoAction, "NoAction"},
               {YesButton, "YesButton"},
               {NoButton, "NoButton"}});
}

// Call it before showing. NoAction loses its keys and YesAction takes all four of them, so every
// key answer gives mrOk.
void TYesNoForm::setNotice(const QString& text) {
  msg->setText(text);
  NoButton->hide();
  YesAction->setText(okCaption());
  // Every answer closes a notice, whatever its key.
  NoAction->setShortcuts({});
  YesAction->setShortcuts({Qt::Key_F4, Qt::Key_Y, Qt::Key_Escape, Qt::Key_N});
  // Only the left edge changes, and the button keeps its top of 155.
  YesButton->move(singleButtonLeft, YesButton->y());
  YesButton->setDefault(true);
  YesButton->setFocus();
}

void TYesNoForm::setQuestion(const QString& text, bool yesFirst) {
  msg->setText(text);
  // The length is counted in code page 950 bytes, where a Chinese character takes two. A question
  // of 20 Chinese characters is 40 bytes, under 50, so its label moves down. A longer one keeps
  // its top of 24.
  if (cp950Length(text) < shortMessageBytes) msg->move(msg->x(), shortMessageTop);
  // This reverses the constructor's No-first tab order and focus. Without yesFirst, No keeps the
  // focus.
  if (yesFirst) {
    setTabOrder(YesButton, NoButton);
    YesButton->setFocus();
  }
}

QString TYesNoForm::okCaption() { return QStringLiteral("確定"); }

void TYesNoForm::YesActionExecute() { done(mrOk); }

void TYesNoForm::NoActionExecute() { done(mrNo); }

void TYesNoForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centreOnScreen(this);
}

// Closing gives mrCancel, which differs from NoAction's mrNo, so a caller can tell a closed window
// from a "no".
void TYesNoForm::reject() { done(mrCancel); }
