// The message, yes/no and warning helpers.
#include "server/dialogs/message_dialogs.h"

#include <QLabel>
#include <QPushButton>

#include "server/dialogs/cp950_codec.h"
#include "server/dialogs/form_actions.h"
#include "server/dialogs/warning_form.h"
#include "server/dialogs/yes_no_form.h"

namespace {
// Shorter messages than this (in code page 950 bytes) fit on one line.
constexpr int shortMessageBytes = 50;
constexpr int shortMessageTop = 40;
// Left edge of a notice's single button. The form's constructor puts Yes at 157, beside No.
constexpr int singleButtonLeft = 220;
}  // namespace

void shapeMessageBox(TYesNoForm& form, const QString& text) {
  form.msg->setText(text);
  form.NoButton->hide();
  form.YesAction->setText(TYesNoForm::okCaption());
  // Every answer closes a notice, whatever its key.
  form.NoAction->setShortcuts({});
  // No's shortcuts are cleared first, so no key stays bound to two actions. Yes then takes all
  // four keys.
  form.YesAction->setShortcuts({Qt::Key_F4, Qt::Key_Y, Qt::Key_Escape, Qt::Key_N});
  form.YesButton->move(singleButtonLeft, form.YesButton->y());
  // As default button, Yes also takes Enter. The focus moves off the now-hidden No button, which
  // the constructor had focused.
  form.YesButton->setDefault(true);
  form.YesButton->setFocus();
}

void shapeYesNoBox(TYesNoForm& form, const QString& text, bool yesFirst) {
  form.msg->setText(text);
  // Only the label's top moves; its left edge and size stay.
  if (cp950Length(text) < shortMessageBytes) form.msg->move(form.msg->x(), shortMessageTop);
  if (yesFirst) {
    // This reverses the constructor's No-first tab order, so an Enter answers yes.
    QWidget::setTabOrder(form.YesButton, form.NoButton);
    form.YesButton->setFocus();
  }
}

void shapeWarningBox(TWarningForm& form, const QString& text, bool showYes) {
  form.msg->setText(text);
  form.YesButton->setVisible(showYes);
}

void messageBox(const QString& text, QWidget* owner) {
  TYesNoForm form(owner);
  shapeMessageBox(form, text);
  form.exec();
}

bool yesNoBox(const QString& text, QWidget* owner, bool yesFirst) {
  TYesNoForm form(owner);
  shapeYesNoBox(form, text, yesFirst);
  // Only mrOk is a yes; both mrNo and mrCancel from closing the window give false.
  return form.exec() == mrOk;
}

bool warningBox(const QString& text, QWidget* owner, bool showYes) {
  TWarningForm form(owner);
  shapeWarningBox(form, text, showYes);
  return form.exec() == mrOk;
}
