// The print preview window: construction, header and grid printing,
// navigation, zoom, paper, printing and the page setup row.
#include "client/printing/print_preview_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "client/printing/page_setup_store.h"
#include "client/printing/paper_sizes.h"
#include "client/printing/preview_pane.h"
#include "client/shell/number_parsing.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"

namespace {

// The window's font: 新細明體 where installed, 20 pixels high.
QFont windowFont() {
  QFont font = printFont(12);
  font.setPixelSize(16);
  return font;
}

QPushButton* toolButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setAutoDefault(false);
  return button;
}

QPushButton* largeButton(const QString& caption, QWidget* parent) {
  QPushButton* button = toolButton(caption, parent);
  button->setMinimumSize(80, 56);
  return button;
}

QLineEdit* numberEdit(const QString& text, int width, QWidget* parent) {
  auto* edit = new QLineEdit(text, parent);
  edit->setFixedWidth(width);
  return edit;
}

QLabel* caption(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

// The edits' integers as the print action reads them: strictly, else the
// conversion error is shown and nothing prints.
bool readPageNumber(const QLineEdit* edit, int& value, QWidget* owner) {
  bool ok = false;
  value = edit->text().trimmed().toInt(&ok);
  if (!ok) messageBox(notAnIntegerMessage(edit->text()), owner);
  return ok;
}

}  // namespace

TPrintPreviewForm::TPrintPreviewForm(QWidget* owner) : QDialog(owner) {
  buildWindow();
  GmPreview1->pages().clear();
  GmPreview1->pages().marginMm = 5;

  // The printers of the platform, the current one selected; none installed
  // leaves the list empty (printing then writes a PDF file).
  const QStringList printers = QPrinterInfo::availablePrinterNames();
  printer->addItems(printers);
  int current = printers.indexOf(QPrinterInfo::defaultPrinterName());
  printer->setCurrentIndex(current >= 0 ? current : (printers.isEmpty() ? -1 : 0));

  // A4 until the stored setup says otherwise.
  pageSize->blockSignals(true);
  pageSize->setCurrentIndex(kA4Paper);
  pageSize->blockSignals(false);
  StoredPageSetup stored;
  if (loadPageSetup(stored) && stored.pageSize >= 0 && stored.pageSize < pageSize->count()) {
    pageSize->blockSignals(true);
    pageSize->setCurrentIndex(stored.pageSize);
    pageSize->blockSignals(false);
    pageHeight->setText(millimetreText(stored.pageHeight));
    pageWidth->setText(millimetreText(stored.pageWidth));
    pageSizeChange();
  }
}

TPrintPreviewForm::~TPrintPreviewForm() = default;

PageModel& TPrintPreviewForm::pages() { return GmPreview1->pages(); }
const PageModel& TPrintPreviewForm::pages() const { return GmPreview1->pages(); }
int TPrintPreviewForm::pageCount() const { return GmPreview1->pageCount(); }
void TPrintPreviewForm::setOrientation(QPageLayout::Orientation orientation) {
  GmPreview1->setOrientation(orientation);
}
void TPrintPreviewForm::setPaper(QSizeF portraitMm) { GmPreview1->setPaper(portraitMm); }

QStringList TPrintPreviewForm::printerNames() const {
  QStringList names;
  for (int i = 0; i < printer->count(); ++i) names.append(printer->itemText(i));
  return names;
}
void TPrintPreviewForm::choosePrinter(int index) { printer->setCurrentIndex(index); }
QString TPrintPreviewForm::printerName() const { return printer->currentText(); }

void TPrintPreviewForm::buildWindow() {
  setWindowTitle(QStringLiteral("列印報表"));
  setFont(windowFont());
  setSizeGripEnabled(true);
  resize(1000, 720);

  uFirst = toolButton(QStringLiteral("最前"), this);
  uPrevious = toolButton(QStringLiteral("前頁"), this);
  uNext = toolButton(QStringLiteral("後頁"), this);
  uLast = toolButton(QStringLiteral("最後"), this);
  uFirst->setToolTip(QStringLiteral("最前一頁"));
  uPrevious->setToolTip(QStringLiteral("前一頁"));
  uNext->setToolTip(QStringLiteral("後一頁"));
  uLast->setToolTip(QStringLiteral("最後一頁"));
  for (QPushButton* button : {uFirst, uPrevious, uNext, uLast}) button->setEnabled(false);
  zoomIn = toolButton(QStringLiteral("放大T"), this);
  zoomOut = toolButton(QStringLiteral("縮小"), this);
  printCurrentButton = toolButton(QStringLiteral("列印此頁"), this);
  printer = new QComboBox(this);
  printer->setMinimumWidth(180);
  fromPage = numberEdit(QStringLiteral("1"), 48, this);
  toPage = numberEdit(QStringLiteral("1"), 48, this);
  pageSize = new QComboBox(this);
  pageSize->addItems(paperNames());
  pageHeight = numberEdit(QStringLiteral("297"), 70, this);
  pageWidth = numberEdit(QStringLiteral("210"), 70, this);
  printButton = largeButton(QStringLiteral("列印"), this);
  exportButton = largeButton(QStringLiteral("輸出"), this);
  NoAction = addFormAction(this, QStringLiteral("關閉 Esc"), {QKeySequence(Qt::Key_Escape)},
                           [this] { NoActionExecute(); });
  closeButton = actionButton(NoAction, this);
  closeButton->setMinimumSize(80, 56);
  closeButton->setAutoDefault(false);
  NoAction->setObjectName(QStringLiteral("NoAction"));

  auto* firstRow = new QHBoxLayout;
  for (QWidget* widget : {static_cast<QWidget*>(uFirst), static_cast<QWidget*>(uPrevious),
                          static_cast<QWidget*>(uNext), static_cast<QWidget*>(uLast)}) {
    firstRow->addWidget(widget);
  }
  firstRow->addSpacing(12);
  firstRow->addWidget(zoomIn);
  firstRow->addWidget(zoomOut);
  firstRow->addSpacing(12);
  firstRow->addWidget(printCurrentButton);
  firstRow->addSpacing(12);
  firstRow->addWidget(caption(QStringLiteral("列印機:"), this));
  firstRow->addWidget(printer, 1);

  auto* secondRow = new QHBoxLayout;
  secondRow->addWidget(caption(QStringLiteral("頁數由:"), this));
  secondRow->addWidget(fromPage);
  secondRow->addWidget(caption(QStringLiteral("至"), this));
  secondRow->addWidget(toPage);
  secondRow->addSpacing(16);
  secondRow->addWidget(caption(QStringLiteral("紙張:"), this));
  secondRow->addWidget(pageSize);
  secondRow->addSpacing(16);
  secondRow->addWidget(caption(QStringLiteral("高度:"), this));
  secondRow->addWidget(pageHeight);
  secondRow->addWidget(caption(QStringLiteral("(mm)"), this));
  secondRow->addSpacing(8);
  secondRow->addWidget(caption(QStringLiteral("寬度:"), this));
  secondRow->addWidget(pageWidth);
  secondRow->addWidget(caption(QStringLiteral("(mm)"), this));
  secondRow->addStretch(1);

  auto* controls = new QVBoxLayout;
  controls->addLayout(firstRow);
  controls->addLayout(secondRow);
  auto* bar = new QHBoxLayout;
  bar->addLayout(controls, 1);
  bar->addWidget(printButton);
  bar->addWidget(exportButton);
  bar->addWidget(closeButton);

  GmPreview1 = new PreviewPane(this);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  totalPanel = new QLabel(this);
  currentPanel = new QLabel(this);
  totalPanel->setFixedWidth(100);
  currentPanel->setFixedWidth(100);
  StatusBar1->addWidget(totalPanel);
  StatusBar1->addWidget(currentPanel);

  const std::pair<QWidget*, const char*> named[] = {
      {uFirst, "uFirst"}, {uPrevious, "uPrevious"}, {uNext, "uNext"}, {uLast, "uLast"},
      {zoomIn, "zoomIn"}, {zoomOut, "zoomOut"}, {printCurrentButton, "printCurrentButton"},
      {printer, "printer"}, {fromPage, "fromPage"}, {toPage, "toPage"}, {pageSize, "pageSize"},
      {pageHeight, "pageHeight"}, {pageWidth, "pageWidth"}, {printButton, "printButton"},
      {exportButton, "exportButton"}, {closeButton, "closeButton"}, {GmPreview1, "GmPreview1"},
      {StatusBar1, "StatusBar1"}, {totalPanel, "totalPanel"}, {currentPanel, "currentPanel"}};
  for (const auto& [widget, name] : named) widget->setObjectName(QString::fromLatin1(name));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 0);
  layout->addLayout(bar);
  layout->addWidget(GmPreview1, 1);
  layout->addWidget(StatusBar1);

  // The size edits are read-only until the custom paper is chosen.
  for (QLineEdit* edit : {pageHeight, pageWidth}) {
    edit->setReadOnly(true);
    edit->setStyleSheet(QStringLiteral("background-color: silver"));
    edit->installEventFilter(this);
  }
  fromPage->installEventFilter(this);

  connect(uFirst, &QPushButton::clicked, this, [this] { uFirstClick(); });
  connect(uPrevious, &QPushButton::clicked, this, [this] { uPreviousClick(); });
  connect(uNext, &QPushButton::clicked, this, [this] { uNextClick(); });
  connect(uLast, &QPushButton::clicked, this, [this] { uLastClick(); });
  connect(zoomIn, &QPushButton::clicked, this, [this] { zoomInClick(); });
  connect(zoomOut, &QPushButton::clicked, this, [this] { zoomOutClick(); });
  connect(printCurrentButton, &QPushButton::clicked, this, [this] { printCurrentButtonClick(); });
  connect(printButton, &QPushButton::clicked, this, [this] { printButtonClick(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { exportButtonClick(); });
  connect(pageSize, &QComboBox::currentIndexChanged, this, [this] { pageSizeChange(); });
}

bool TPrintPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == fromPage) {
        fromPageKeyPress();
        return true;
      }
      if (watched == pageHeight || watched == pageWidth) {
        pageHeightKeyPress();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Drawing

void TPrintPreviewForm::printHeader(const QString& line1, const QString& line2, const QString& line3) {
  setWindowState(windowState() | Qt::WindowMaximized);
  headerLines = {line1, line2, line3};
  PageModel& model = GmPreview1->pages();
  const double pw = model.pageWidth();
  auto centred = [&](const QString& text, double pointSize, double top) {
    int font = model.fontIndex(printFont(pointSize));
    model.addText((pw - model.textWidth(text, font)) / 2, top, text, font);
  };
  bool second = !line2.trimmed().isEmpty();
  bool third = !line3.trimmed().isEmpty();
  centred(line1, 18, 50);
  if (second) centred(line2, 14, 75);
  if (third) centred(line3, 12, 100);
  double rule = second && third ? 120 : (second ? 100 : 80);
  QPen black(Qt::black, 1);
  model.addLine({50, rule}, {pw - 50, rule}, black);
  model.addLine({50, rule + 5}, {pw - 50, rule + 5}, black);
  GmPreview1->refresh();
}

void TPrintPreviewForm::printGrid(int x, int y, const PrintGrid& grid, int lastLeft) {
  printedGrid = grid;
  lastLeftColumn = lastLeft == -1 ? grid.columnCount() - 1 : lastLeft;
  layoutGrid(GmPreview1->pages(), x, y, grid, lastLeftColumn);
  GmPreview1->refresh();
}

void TPrintPreviewForm::printGrid(int x, int y, const QTableView& grid, int lastLeft) {
  printGrid(x, y, PrintGrid::fromTableView(grid), lastLeft);
}

void TPrintPreviewForm::printNow() {
  totalPanel->setText(QStringLiteral("總 %1 頁").arg(GmPreview1->pageCount()));
  toPage->setText(QString::number(GmPreview1->pageCount()));
  printButtonClick();
}

// ---------------------------------------------------------------------------
// Showing and paging

void TPrintPreviewForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce) return;
  shownOnce = true;
  FormShow();
}

void TPrintPreviewForm::FormShow() {
  totalPanel->setText(QStringLiteral("總 %1 頁").arg(GmPreview1->pageCount()));
  toPage->setText(QString::number(GmPreview1->pageCount()));
  uFirstClick();
  exportButton->setVisible(printedGrid.has_value());
}

int TPrintPreviewForm::currentPageNumber() const { return GmPreview1->currentPage(); }

void TPrintPreviewForm::showPage(int page) {
  GmPreview1->setCurrentPage(page);
  currentPanel->setText(QStringLiteral("第 %1 頁").arg(GmPreview1->currentPage()));
}

void TPrintPreviewForm::updateNavigation() {
  int page = GmPreview1->currentPage();
  int last = GmPreview1->pageCount();
  for (QPushButton* button : {uFirst, uPrevious, uNext, uLast}) button->setEnabled(false);
  if (page != 1) {
    uFirst->setEnabled(true);
    uPrevious->setEnabled(true);
  }
  if (page != last) {
    uNext->setEnabled(true);
    uLast->setEnabled(true);
  }
  currentPanel->setText(QStringLiteral("第 %1 頁").arg(page));
}

void TPrintPreviewForm::uFirstClick() {
  showPage(1);
  updateNavigation();
}

void TPrintPreviewForm::uPreviousClick() {
  showPage(GmPreview1->currentPage() - 1);
  updateNavigation();
}

void TPrintPreviewForm::uNextClick() {
  showPage(GmPreview1->currentPage() + 1);
  updateNavigation();
}

void TPrintPreviewForm::uLastClick() {
  showPage(GmPreview1->pageCount());
  updateNavigation();
}

void TPrintPreviewForm::fromPageKeyPress() {
  bool ok = false;
  int page = fromPage->text().trimmed().toInt(&ok);
  if (!ok) return;
  if (page < 1) {
    messageBox(QStringLiteral("頁數不能少過零."), this);
  } else if (page > GmPreview1->pageCount()) {
    messageBox(QStringLiteral("頁數不能太過總頁數."), this);
  } else {
    showPage(page);
  }
}

void TPrintPreviewForm::zoomInClick() { GmPreview1->setZoom(GmPreview1->zoom() + 10); }

void TPrintPreviewForm::zoomOutClick() {
  if (GmPreview1->zoom() > 10) GmPreview1->setZoom(GmPreview1->zoom() - 10);
}

// ---------------------------------------------------------------------------
// Paper

void TPrintPreviewForm::pageSizeChange() {
  int index = pageSize->currentIndex();
  bool custom = index == kCustomPaper;
  if (custom) {
    double width = 0, height = 0;
    // A size that is not a number leaves the page as it was.
    if (!readMillimetres(pageWidth->text(), width) || !readMillimetres(pageHeight->text(), height)) return;
    applyCustomSize();
  } else if (index >= 0) {
    GmPreview1->setPaper(paperSize(index));
    QSizeF page = GmPreview1->pages().pageSizeMm();
    pageHeight->setText(millimetreText(page.height()));
    pageWidth->setText(millimetreText(page.width()));
  }
  for (QLineEdit* edit : {pageHeight, pageWidth}) {
    edit->setReadOnly(!custom);
    edit->setStyleSheet(custom ? QStringLiteral("background-color: white")
                               : QStringLiteral("background-color: silver"));
  }
}

void TPrintPreviewForm::applyCustomSize() {
  double width = 0, height = 0;
  if (!readMillimetres(pageWidth->text(), width) || !readMillimetres(pageHeight->text(), height)) return;
  if (width <= 0 || height <= 0) return;  // no page of no size
  GmPreview1->pages().setOrientation(QPageLayout::Portrait);
  GmPreview1->setPaper(QSizeF(width, height));
}

void TPrintPreviewForm::pageHeightKeyPress() {
  double width = 0, height = 0;
  for (QLineEdit* edit : {pageWidth, pageHeight}) {
    double ignored = 0;
    if (!readMillimetres(edit->text(), ignored)) {
      messageBox(notANumberMessage(edit->text()), this);
      return;
    }
  }
  readMillimetres(pageWidth->text(), width);
  readMillimetres(pageHeight->text(), height);
  applyCustomSize();
}

// ---------------------------------------------------------------------------
// Printing

void TPrintPreviewForm::printPages(int from, int to) {
  const PageModel& model = GmPreview1->pages();
  if (printer->currentIndex() < 0) {
    // No printer installed: the pages go to a PDF file.
    QString path = printFileName;
    if (path.isEmpty()) {
      path = QFileDialog::getSaveFileName(this, QStringLiteral("列印"), QString(), QStringLiteral("PDF (*.pdf)"));
      if (path.isEmpty()) return;
    }
    QString error;
    if (!model.writePdf(path, from, to, error)) {
      qWarning("print preview: %s", qPrintable(error));
      messageBox(QStringLiteral("檔案可能使用中, 不能寫入."), this);
    }
    return;
  }
  QPrinter device(QPrinter::HighResolution);
  device.setPrinterName(printer->currentText());
  device.setDocName(QStringLiteral("<document>"));
  device.setFullPage(true);
  QSizeF paper = model.paper();
  // A 210 x 297 mm page goes out on A4 paper.
  if (sameSize(paper.width(), 210) && sameSize(paper.height(), 297)) {
    device.setPageSize(QPageSize(QPageSize::A4));
  } else {
    device.setPageSize(QPageSize(paper, QPageSize::Millimeter));
  }
  device.setPageOrientation(model.orientation());
  device.setPageMargins(QMarginsF(0, 0, 0, 0));
  if (!model.replay(device, from, to)) {
    qWarning("print preview: printer %s refused the job", qPrintable(printer->currentText()));
  }
}

void TPrintPreviewForm::printButtonClick() {
  int from = 0, to = 0;
  if (!readPageNumber(fromPage, from, this) || !readPageNumber(toPage, to, this)) return;
  printPages(from, std::min(to, GmPreview1->pageCount()));
}

void TPrintPreviewForm::printCurrentButtonClick() {
  printPages(GmPreview1->currentPage(), GmPreview1->currentPage());
}

// ---------------------------------------------------------------------------
// Closing

void TPrintPreviewForm::NoActionExecute() { reject(); }

void TPrintPreviewForm::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TPrintPreviewForm::FormClose() {
  StoredPageSetup setup;
  setup.pageSize = pageSize->currentIndex();
  double height = 0, width = 0;
  // A size that is not a number is stored as 0: the next open then keeps
  // its A4 default for a custom item with no size.
  if (!readMillimetres(pageHeight->text(), height)) height = 0;
  if (!readMillimetres(pageWidth->text(), width)) width = 0;
  setup.pageHeight = height;
  setup.pageWidth = width;
  savePageSetup(setup);
}

// ---------------------------------------------------------------------------
// Export of the printed grid

void TPrintPreviewForm::exportButtonClick() {
  if (!printedGrid) {
    messageBox(QStringLiteral("無法使用這功能."), this);
    return;
  }
  QString fileName = QFileDialog::getSaveFileName(
      this, QStringLiteral("輸出"), exportFileName,
      QStringLiteral("Excel File (*.xlsx);;逗號分隔檔案 (*.csv);;HTML (*.htm);;ODT (*.odt)"));
  if (fileName.isEmpty()) return;
  exportTo(fileName);
}

bool TPrintPreviewForm::exportTo(const QString& fileName) {
  if (!printedGrid) {
    messageBox(QStringLiteral("無法使用這功能."), this);
    return false;
  }
  if (QFileInfo::exists(fileName)) {
    if (!yesNoBox(QStringLiteral("檔案存在, 取代它嗎?"), this)) return false;
    // The new file replaces the old one only once it is complete.
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ExportSheet sheet = buildExportSheet(*printedGrid, headerLines, lastLeftColumn);
  QString error;
  bool written = writeExportSheet(sheet, fileName, error);
  QApplication::restoreOverrideCursor();
  if (!written) {
    qWarning("print preview export: %s", qPrintable(error));
    messageBox(QStringLiteral("檔案可能使用中, 不能寫入."), this);
    return false;
  }
  int dataRows = printedGrid->rowCount() - 1;
  if (yesNoBox(QStringLiteral("%1 個資料已成功輸出到%2, 開啟嗎?").arg(dataRows).arg(fileName), this)) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
  }
  return true;
}
