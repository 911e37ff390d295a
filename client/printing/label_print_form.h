// TLabelPrintForm: the drug label window. Shown, it is the label layout
// designer: the panel `head` is the label, its captions and memos are
// moved and resized with the designer overlay (FormDesigner1, on a 10-pixel
// grid), and the Edit menu changes the selected control's font, colour,
// visibility and caption. "&Save" stores the layout (FieldRecord rows) and
// the label printer setting (PrinterSetting) in the client's local
// database; "Reset" deletes the stored layout; "&Close" stores nothing.
//
// Created and never shown, it prints drug labels: the caller puts the
// patient (showPatient) and the drug (showDrug) on the label and calls
// printLabel once per label (label_printing.h does all of that for the
// consultation editor). "&Print" (F5) previews one label; "Printer and
// Paper Size" edits the label printer and label size (TPrinterForm), which
// "&Save" stores.
//
// Construction reads the printer setting (creating the default row
// {0, 75, 50} the first time), builds the built-in label and applies the
// stored layout when there is one. "&Save" and "Reset" store their change
// at once through the layout store (label_layout_store.h), which commits.
//
// The window holds the layout model (label_layout.h) beside its widgets:
// fonts and colour codes live in the model and are shown by the widgets;
// geometry, texts and visibility are taken back from the widgets on save.
//
// Widgets by object name: the panel "head" with its captions "Label1",
// "Label2", "Label3", "Label4", "Label6" and memos "name", "date",
// "drugName", "label", "quantity"; the designer overlay "FormDesigner1";
// the menu "menu" and its actions "SetValue1", "SetPosition1",
// "PaperSize1", "Save1", "Print1", "Reset1", "Close1" (Form) and "Font1",
// "Color1", "Visible1", "Delete1", "text" (Edit).
//
// Thread-safety: GUI thread only; the local database must be open with the
// tables of label_layout_tables.h bound to it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <memory>

#include "client/printing/label_layout.h"

class FormDesigner;
class QAction;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class TPrintPreviewForm;

class TLabelPrintForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLabelPrintForm(QWidget* owner = nullptr);
  ~TLabelPrintForm() override;

  // The layout as the window shows it now.
  LabelLayout currentLayout() const;
  // The control last selected in the designer (or null: none yet, or a
  // click on empty panel); the Edit menu acts on it.
  QWidget* selectedControl() const { return selected_; }

  // ---- Label printing ----
  // The texts of the label's memos: the patient's name and the visit day,
  // then the drug's name, quantity and dosage instructions.
  void showPatient(const QString& patientName, const QString& visitDate);
  void showDrug(const QString& name, const QString& quantity, const QString& dosage);
  // Prints one label at once, as its own print job, with the texts the
  // memos hold: a page of labelWidth x labelHeight mm on the printer at
  // printerIndex, the panel's controls at their positions (one window pixel
  // = one page pixel of 1/96 inch). A memo line that would pass the
  // label's bottom goes whole to a further page of the same job. False when
  // nothing was sent: a label size that makes no page (a width of 0 turns
  // label printing off), reported the first time. A stored printer that no
  // longer exists is reported the first time and the default printer used;
  // with no printer installed the job goes to a PDF file (printFileName).
  bool printLabel();
  // Where label jobs go when no printer is installed: job n writes
  // printFileName with "-n" before its suffix (labels-1.pdf...); empty: each
  // job asks with a save dialog. The "&Print" preview prints to the name
  // as it stands.
  QString printFileName;

  // The label printer setting (read at construction, stored by "&Save").
  double labelWidth = 0;  // millimetres; 0 disables label printing
  double labelHeight = 0;
  int8_t printerIndex = 0;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void reject() override;  // Esc and the title bar's close: as "&Close"

 private:
  // Applies the stored rows of this window to the window and its controls.
  void loadLayout();
  // Stores the printer setting and the layout in place of the stored one.
  void saveLayout();
  // Draws `panel`'s child controls at (0, y) of the preview's current page
  // and adds the panel's height to y; with allowNewPage, a panel that
  // would pass the page's bottom starts on a new page at y 0.
  void printPanel(TPrintPreviewForm* preview, QWidget* panel, int& y, bool allowNewPage);

  // Menu handlers.
  void SetValue1Click();     // "Value Setting": controls work as usual
  void SetPosition1Click();  // "Position and Font Setting": the designer
  void PaperSize1Click();
  void Save1Click();
  void Print1Click();
  void Reset1Click();
  void Close1Click();
  void Font1Click();
  void Color1Click();
  void Visible1Click();
  void Delete1Click();
  void textClick();
  void FormDesigner1SelectControl(QWidget* control);

  // Components.
  QMenuBar* menu = nullptr;
  FormDesigner* FormDesigner1 = nullptr;
  QWidget* head = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label6 = nullptr;
  QPlainTextEdit* name = nullptr;
  QPlainTextEdit* date = nullptr;
  QPlainTextEdit* drugName = nullptr;
  QPlainTextEdit* label = nullptr;
  QPlainTextEdit* quantity = nullptr;
  QAction* SetValue1 = nullptr;
  QAction* SetPosition1 = nullptr;
  QAction* PaperSize1 = nullptr;
  QAction* Save1 = nullptr;
  QAction* Print1 = nullptr;
  QAction* Reset1 = nullptr;
  QAction* Close1 = nullptr;
  QAction* Font1 = nullptr;
  QAction* Color1 = nullptr;
  QAction* Visible1 = nullptr;
  QAction* Delete1 = nullptr;
  QAction* text = nullptr;

  // The control last selected in the designer (not owned); none at first.
  QPointer<QWidget> selected_;

  void buildMenu();
  // A preview of one label with the label drawn on it, set for the label's
  // page and printer; null (after the report) when the size makes no page.
  std::unique_ptr<TPrintPreviewForm> labelPreview();
  QWidget* messageOwner();
  void buildControls();
  // The model entry of `control`, or null for a widget that is not laid out.
  LayoutControl* controlFor(QWidget* control);
  QWidget* widgetFor(const LayoutControl& control) const;
  // Shows `control`'s model values on its widget.
  void showControl(const LayoutControl& control);
  // Takes geometry, text and visibility back from the widgets.
  void takeFromWidgets(LabelLayout& layout) const;

  LabelLayout layout_;
  // Each problem is told once per window: a caller printing a label per
  // drug hears it once, not once per drug.
  bool sizeReported_ = false;
  bool printerReported_ = false;
  int labelJobs_ = 0;  // label jobs sent, numbering their PDF files
};
