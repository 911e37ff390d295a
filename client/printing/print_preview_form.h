// TPrintPreviewForm ("列印報表"): the client's one printing facility.
//
// Every list screen, the reports screen, the staff messages, the
// consultation history and the drug labels print through one instance: the
// caller constructs it, may turn the page to landscape or set a custom
// paper (setOrientation, setPaper), draws the three-line header (printHeader), a grid
// (printGrid) and/or the controls of a form (printControls), then shows it
// modally (preview: paging, zoom, page range, printer and paper, printing,
// export of the printed grid) or calls printNow. Everything placed on a
// page is in page pixels of 1/96 inch from its top-left corner; paper sizes
// are in millimetres.
//
// Printing goes to the chosen printer (CUPS through Qt); with no printer
// installed it writes a PDF file instead (printFileName, or a save dialog).
//
// The page setup (paper item and size) is read from the local database's
// PrintPreviewSetup row at construction and written back each time the
// window closes, without a commit: the next commit of the local database by
// any screen makes it durable.
//
// Widgets by object name: the buttons "uFirst", "uPrevious", "uNext",
// "uLast", "zoomIn", "zoomOut", "printCurrentButton", "printButton",
// "exportButton" and "closeButton", the printer list "printer", the page
// range edits "fromPage" and "toPage", the paper list "pageSize" with the
// size edits "pageHeight" and "pageWidth" (Return applies a custom size),
// the page view "GmPreview1" and the status bar's "totalPanel" ("總 n 頁")
// and "currentPanel" ("第 n 頁").
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QPageLayout>
#include <QSizeF>
#include <QStringList>
#include <array>
#include <optional>

#include "client/printing/grid_export.h"
#include "client/printing/print_grid.h"

class PageModel;
class PreviewPane;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTableView;

class TPrintPreviewForm : public QDialog {
  Q_OBJECT

 public:
  explicit TPrintPreviewForm(QWidget* owner = nullptr);
  ~TPrintPreviewForm() override;

  // ---- Drawing (callers) ----
  // Line 1 (18 pt, always), lines 2 (14 pt) and 3 (12 pt) when not blank,
  // centred at y 50, 75 and 100, over a double rule from x 50 to the page
  // width - 50 (at 120/125, 100/105 or 80/85 by the lines present), on the
  // current page.
  void printHeader(const QString& line1, const QString& line2, const QString& line3);
  // Prints `grid` from (x, y) of the current page on (see layoutGrid); it
  // becomes the printed grid the export writes. lastLeft -1: every column
  // is text.
  void printGrid(int x, int y, const PrintGrid& grid, int lastLeft);
  void printGrid(int x, int y, const QTableView& grid, int lastLeft);
  // The child controls of `container` at their window positions offset by
  // (x, y), each by printControl. (`ownedComponents` is kept for callers
  // written against the old interface; every caller passes false and it
  // changes nothing, widgets own their children.)
  void printControls(QWidget* container, int x, int y, bool ownedComponents = false);
  // One control as it looks on paper; nothing for a hidden control or a
  // kind that does not print (buttons, for instance).
  void printControl(QWidget* control, int x, int y);
  // Prints every page at once without showing the window (labels).
  void printNow();
  // The export to `fileName` without the save dialog: the overwrite
  // question, the writing and the success question. False when nothing was
  // written (declined, failed, or no printed grid).
  bool exportTo(const QString& fileName);

  // ---- Pages and paper ----
  // The pages drawn so far (they are what prints and what PDF files get).
  PageModel& pages();
  const PageModel& pages() const;
  int pageCount() const;
  // The page shown, from 1.
  int currentPageNumber() const;
  // The orientation and paper of the pages from now on.
  void setOrientation(QPageLayout::Orientation orientation);
  void setPaper(QSizeF portraitMm);

  // ---- Printer ----
  // The printer list's entries (the installed printers; none: printing
  // writes a PDF file), the choice of one by its place in the list, and
  // the chosen one's name ("" for none).
  QStringList printerNames() const;
  void choosePrinter(int index);
  QString printerName() const;

  // ---- Settings and what was printed ----
  std::array<QString, 3> headerLines;
  int lastLeftColumn = -1;
  // A copy of the grid last printed (the export writes it); none until a
  // grid is printed. A copy, so the export never reads a grid its screen
  // has changed or freed.
  std::optional<PrintGrid> printedGrid;
  double bottomReserve = 80;
  // Memo lines print as the memo shows them: wrapped to the width of its
  // text (never past the page's right edge), unless it does not wrap.
  // Labels (on): text must stay on the page. A memo wraps to its whole
  // width (the label's field); a line that would pass the bottom limit
  // moves whole to a new page, where the memo goes on at its own top;
  // controls drawn after the memo stay on the page the memo began on. Off
  // (forms): the line that passes the limit is drawn and the next goes on
  // at 50 + step on a new page, and later controls follow onto that page.
  bool keepTextOnPage = false;
  QString exportFileName;
  // Where a print goes when no printer is installed; empty: ask with a save
  // dialog.
  QString printFileName;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void done(int result) override;

 private:
  // ---- Components ----
  QPushButton* uFirst;
  QPushButton* uPrevious;
  QPushButton* uNext;
  QPushButton* uLast;
  QPushButton* zoomIn;
  QPushButton* zoomOut;
  QPushButton* printCurrentButton;
  QComboBox* printer;
  QLineEdit* fromPage;
  QLineEdit* toPage;
  QComboBox* pageSize;
  QLineEdit* pageHeight;
  QLineEdit* pageWidth;
  QPushButton* printButton;
  QPushButton* exportButton;
  QPushButton* closeButton;
  QAction* NoAction;
  QStatusBar* StatusBar1;
  QLabel* totalPanel;    // "總 n 頁"
  QLabel* currentPanel;  // "第 n 頁"
  PreviewPane* GmPreview1;

  // ---- Events ----
  void FormShow();
  void FormClose();
  void zoomInClick();
  void zoomOutClick();
  void uFirstClick();
  void uPreviousClick();
  void uNextClick();
  void uLastClick();
  void fromPageKeyPress();
  void pageSizeChange();
  void pageHeightKeyPress();
  void printButtonClick();
  void printCurrentButtonClick();
  void NoActionExecute();
  void exportButtonClick();

  void buildWindow();
  void updateNavigation();
  void showPage(int page);
  void applyCustomSize();
  // Prints pages from..to (from 1) on the chosen printer, or to a PDF file
  // when there is none.
  void printPages(int from, int to);
  // The control kinds of printControl.
  // `paragraphs` as lines no wider than `width` page pixels in the canvas
  // font, nor past the page's right edge from `left`; unchanged for a
  // width of 0 (a memo that does not wrap).
  QStringList shownLines(const QStringList& paragraphs, double left, double width);
  void printMemo(QWidget* control, const QStringList& lines, int x, int y, double step, double bottom);
  void printMemoKeptOnPage(QWidget* control, const QStringList& paragraphs, int x, int y, double step,
                           double bottom);
  void printCheckList(QWidget* control, int x, int y);
  void printFrame(QWidget* control, int x, int y);
  void printCaption(const QString& caption, int x, int y, QWidget* control);

  bool shownOnce = false;
  int canvasFont = -1;  // the font the last control printed with
};
