// TYesNoForm: the small modal form behind every notice and every yes/no
// question of both programs (see message_dialogs.h for the helpers that
// open it). Caption "信息", 559 x 220; the message centred and wrapped in
// `msg`; "是 F4 (&Y)" (F4 or Y) gives mrOk, "否 Esc (&N)" (Esc or N) gives
// mrNo; closing the window gives mrCancel.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QPushButton;

class TYesNoForm : public QDialog {
  Q_OBJECT

 public:
  explicit TYesNoForm(QWidget* owner);

  // The caption of a message box's single button ("確定").
  static QString okCaption();

  void YesActionExecute();
  void NoActionExecute();

  QLabel* msg;
  QAction* YesAction;
  QAction* NoAction;
  QPushButton* YesButton;
  QPushButton* NoButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;
};
