// TYesNoForm: the small modal form behind every notice and every yes/no
// question of both programs (see message_dialogs.h for the helpers that
// open it). Caption "信息", 559 x 220; the message centred and wrapped in
// the label "msg"; "是 F4 (&Y)" ("YesButton", F4 or Y) gives mrOk,
// "否 Esc (&N)" ("NoButton", Esc or N) gives mrNo; closing the window gives
// mrCancel. The actions behind the buttons are "YesAction" and "NoAction".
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

  // A notice saying `text`: one button "確定" (moved to left 220), and
  // every answer key (Enter, F4, Y, Esc, N) closes it with mrOk.
  void setNotice(const QString& text);
  // A question saying `text`; one shorter than 50 code page 950 bytes sits
  // lower (top 40) so that it is not lost at the top. `yesFirst` gives Yes
  // the focus first (No has it otherwise).
  void setQuestion(const QString& text, bool yesFirst);

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void YesActionExecute();
  void NoActionExecute();

  QLabel* msg;
  QAction* YesAction;
  QAction* NoAction;
  QPushButton* YesButton;
  QPushButton* NoButton;
};
