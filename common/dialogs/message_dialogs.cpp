// The message, yes/no and warning helpers.
#include "common/dialogs/message_dialogs.h"

#include "common/dialogs/form_actions.h"
#include "common/dialogs/warning_form.h"
#include "common/dialogs/yes_no_form.h"

void messageBox(const QString& text, QWidget* owner) {
  // The form lives on the stack, so it is freed as soon as exec() ends its modal loop and the
  // helper returns.
  TYesNoForm form(owner);
  form.setNotice(text);
  form.exec();
}

bool yesNoBox(const QString& text, QWidget* owner, bool yesFirst) {
  TYesNoForm form(owner);
  form.setQuestion(text, yesFirst);
  // Any result other than mrOk answers false, so closing the window reads as No.
  return form.exec() == mrOk;
}

bool warningBox(const QString& text, QWidget* owner, bool showYes) {
  TWarningForm form(owner);
  form.setWarning(text, showYes);
  return form.exec() == mrOk;
}
