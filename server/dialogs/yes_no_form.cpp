// The yes/no form.
#include "server/dialogs/yes_no_form.h"

#include <QLabel>
#include <QPushButton>

#include "server/dialogs/form_actions.h"

TYesNoForm::TYesNoForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("信息"));
  // The form cannot be resized, so the fixed geometry below always fits.
  setFixedClientSize(this, 559, 220);

  msg = new QLabel(this);
  msg->setGeometry(32, 24, 489, 113);
  // A wrapped message starts at the label's top, centred across its width.
  msg->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  msg->setWordWrap(true);

  // Each action carries its own keys, so they work whichever button has the focus.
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
}

QString TYesNoForm::okCaption() { return QStringLiteral("確定"); }

void TYesNoForm::YesActionExecute() { done(mrOk); }

void TYesNoForm::NoActionExecute() { done(mrNo); }

void TYesNoForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centring runs after the base handler has shown the form at its final size.
  centreOnScreen(this);
}

// Closing the window answers mrCancel, which stays distinct from No's mrNo.
void TYesNoForm::reject() { done(mrCancel); }
