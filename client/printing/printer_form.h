// TPrinterForm ("標籤列印設定"): the label printer and the label size.
//
// The printer list holds the platform's installed printers (CUPS through
// Qt) with the current (default) one selected; with none installed it is
// empty and says so, and labels then go to PDF files. The width and height
// edits hold millimetres. "儲存 F8" closes with OK once both sizes are
// numbers the label can have (the width may be 0: label printing off);
// "取消 Esc" closes with cancel; "說明 F1" opens client_help/Label.htm
// under the start directory when it exists.
//
// The dialog only edits: its opener (the label window's "Printer and Paper
// Size") takes the values on OK, and they are stored with the layout.
//
// Widgets by object name: "printer", "width", "height", the actions
// "saveAction", "cancelAction", "helpAction" and their buttons
// "saveButton", "cancelButton", "helpButton".
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>

class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;

class TPrinterForm : public QDialog {
  Q_OBJECT

 public:
  explicit TPrinterForm(QWidget* owner = nullptr);

  // The chosen printer's place in the list (-1: none installed) and the
  // choice of one; an index outside the list leaves the choice as it is.
  int printerIndex() const;
  void choosePrinter(int index);
  // Shows a label size in the edits, in millimetres.
  void showLabelSize(double widthMm, double heightMm);
  // The sizes as typed, read the way Save accepts them; false (and the
  // value untouched) for a text Save refuses.
  bool labelWidth(double& millimetres) const;
  bool labelHeight(double& millimetres) const;

 protected:
  void reject() override;  // Esc and the title bar's close: as "取消 Esc"

 private:
  void saveActionExecute();
  void cancelActionExecute();
  void helpActionExecute();

  QComboBox* printer = nullptr;
  QLineEdit* width = nullptr;
  QLineEdit* height = nullptr;
  QAction* saveAction = nullptr;
  QAction* cancelAction = nullptr;
  QAction* helpAction = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* helpButton = nullptr;
};
