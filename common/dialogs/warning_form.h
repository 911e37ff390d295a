// TWarningForm: the server's larger warning form. Caption "警告信息",
// 653 x 485; the message centred and wrapped in the label "msg". "是, 確認
// F4" ("YesButton", F4, mrOk) is hidden unless asked for; "不是, 取消 Esc"
// ("NoButton", Esc, mrCancel) reads "關閉 Esc" when it is the only button.
// The actions behind the buttons are "YesAction" and "noAction". Sounds
// the question beep when shown.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QPushButton;

class TWarningForm : public QDialog {
  Q_OBJECT

 public:
  explicit TWarningForm(QWidget* owner);

  // Says `text`, with the Yes button when `showYes`.
  void setWarning(const QString& text, bool showYes);

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void FormShow();
  void YesActionExecute();
  void noActionExecute();

  QLabel* msg;
  QAction* YesAction;
  QAction* noAction;
  QPushButton* YesButton;
  QPushButton* NoButton;
};
