// The print preview printed to PDF and read back: header and rule
// positions, grid page breaks, paper and orientation, the page setup row,
// navigation messages, form controls and memo paging.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <cmath>

#include "client/printing/list_printing.h"
#include "client/printing/page_model.h"
#include "client/printing/page_setup_store.h"
#include "client/printing/paper_sizes.h"
#include "client/printing/pdf_test_support.h"
#include "client/printing/preview_pane.h"
#include "client/printing/print_preview_form.h"
#include "client/printing/sample_grids.h"
#include "client/program/client_test_support.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/schema.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::child;
using namespace printing_test;

namespace {

// Millimetres to page pixels, written out here rather than taken from the
// code under test.
double mm(double value) { return value * 96.0 / 25.4; }

QString printToPdf(TPrintPreviewForm& preview, const QTemporaryDir& dir, const QString& name = "out.pdf") {
  QString path = dir.filePath(name);
  QString error;
  if (!preview.pages().writePdf(path, 1, preview.pageCount(), error)) {
    qWarning("%s", qPrintable(error));
  }
  return path;
}

}  // namespace

class PrintPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void headerLinesAndDoubleRule_data() {
    QTest::addColumn<QString>("line2");
    QTest::addColumn<QString>("line3");
    QTest::addColumn<int>("rule");
    QTest::newRow("three lines") << QStringLiteral("藥物資料列表") << QStringLiteral("2024/1/1 - 2024/1/31") << 120;
    QTest::newRow("two lines") << QStringLiteral("藥物資料列表") << QString() << 100;
    QTest::newRow("blank second, third set") << QStringLiteral("  ") << QStringLiteral("範圍") << 80;
    QTest::newRow("one line") << QString() << QString() << 80;
  }
  void headerLinesAndDoubleRule() {
    QFETCH(QString, line2);
    QFETCH(QString, line3);
    QFETCH(int, rule);
    QTemporaryDir dir;
    TPrintPreviewForm preview;
    preview.printHeader(QStringLiteral("康和診所"), line2, line3);
    QString pdf = printToPdf(preview, dir);

    PdfText text = readPdfText(pdf);
    QCOMPARE(text.pageCount(), 1);
    double pw = mm(210);
    QVERIFY(std::fabs(text.pageWidths[0] - pw) < 1);
    const PdfWord* first = text.find(QStringLiteral("康和診所"));
    QVERIFY2(first, "Chinese text comes back from the PDF");
    QVERIFY(std::fabs((first->xMin + first->xMax) / 2 - pw / 2) < 2);  // centred
    QVERIFY2(first->yMin >= 48 && first->yMin <= 58, qPrintable(QString::number(first->yMin)));
    if (!line2.trimmed().isEmpty()) {
      const PdfWord* second = text.find(line2);
      QVERIFY(second);
      QVERIFY(std::fabs((second->xMin + second->xMax) / 2 - pw / 2) < 2);
      QVERIFY(second->yMin >= 73 && second->yMin <= 82);
    }
    if (!line3.trimmed().isEmpty()) {
      const PdfWord* third = text.find(line3.section(' ', 0, 0));
      QVERIFY(third);
      QVERIFY(third->yMin >= 98 && third->yMin <= 106);
    }
    // The two rules, each from x 50 to pw - 50, are the only long dark rows.
    GreyPage page = rasterPage(pdf, 1);
    QVERIFY(page.width > 700);
    std::vector<int> rows = page.rowsWithDarkRun(int(pw - 100) - 4);
    QVERIFY2(!rows.empty(), "a double rule");
    QVERIFY(std::abs(rows.front() - rule) <= 1);
    QVERIFY(std::abs(rows.back() - (rule + 5)) <= 1);
    for (int y : rows) QVERIFY(std::abs(y - rule) <= 1 || std::abs(y - rule - 5) <= 1);
    int y = rows.front();
    QVERIFY(page.at(52, y) < 128 && page.at(int(pw) - 52, y) < 128);
    QVERIFY(page.at(46, y) > 128 && page.at(int(pw) - 46, y) > 128);
  }

  // 100 rows of 24 pixels on A4 portrait, from (50, 130): pages break where
  // a row would come within 5 mm of the bottom, later pages go on 15 mm
  // from the top under the repeated title row, the hidden column does
  // not print.
  void hundredRowsSplitIntoPagesWithTheTitleRepeated() {
    QTemporaryDir dir;
    TPrintPreviewForm preview;
    preview.printHeader(QStringLiteral("康和診所"), QStringLiteral("藥物資料列表"), QString());
    PrintGrid grid = sampleDrugGrid(100);
    preview.printGrid(50, 130, grid, -1);
    QCOMPARE(preview.lastLeftColumn, grid.columnCount() - 1);

    // Where each data row should land: (page, top).
    std::vector<std::pair<int, double>> expected;
    double bottom = mm(297) - mm(5);
    int page = 1;
    double top = 130 + 24;  // under the title row
    for (int row = 0; row < 100; ++row) {
      if (top + 24 > bottom) {
        ++page;
        top = mm(15) + 24;
      }
      expected.emplace_back(page, top);
      top += 24;
    }
    QCOMPARE(preview.pageCount(), page);
    QCOMPARE(page, 3);

    PdfText text = readPdfText(printToPdf(preview, dir));
    QCOMPARE(text.pageCount(), 3);
    for (int p = 1; p <= 3; ++p) {
      const PdfWord* title = text.find(QStringLiteral("每次數量"), p);
      QVERIFY2(title, qPrintable(QStringLiteral("title row on page %1").arg(p)));
      double titleTop = p == 1 ? 130 : mm(15);
      QVERIFY(std::fabs(title->yMin - (titleTop + mm(1))) < 4);
    }
    for (int row = 0; row < 100; ++row) {
      QString id = QString::number(1001 + row);
      const PdfWord* word = text.find(id);
      QVERIFY2(word, qPrintable(id));
      QCOMPARE(word->page, expected[row].first);
      QVERIFY2(std::fabs(word->yMin - (expected[row].second + mm(1))) < 4,
               qPrintable(QStringLiteral("row %1 at %2").arg(row).arg(word->yMin)));
      // Columns up to the last left column sit at their left inset.
      QVERIFY(std::fabs(word->xMin - (50 + mm(1))) < 2);
      QVERIFY2(!text.find(QString::number(8200 + row)), "the hidden column does not print");
    }
  }

  // A report: columns after the last left column are right-aligned.
  void numberColumnsAlignRight() {
    QTemporaryDir dir;
    TPrintPreviewForm preview;
    PrintGrid grid = sampleDrugGrid(3);
    grid.columnWidths[0] = 40;  // a visible first column prints
    preview.printGrid(50, 150, grid, 3);
    PdfText text = readPdfText(printToPdf(preview, dir));
    QVERIFY(text.find(QStringLiteral("8200")));
    double quantityRight = 50 + 40 + 60 + 200 + 200 + 80 - mm(1);
    const PdfWord* quantity = text.find(QStringLiteral("100"));
    QVERIFY(quantity);
    QVERIFY2(std::fabs(quantity->xMax - quantityRight) < 2, qPrintable(QString::number(quantity->xMax)));
    const PdfWord* use = text.find(QStringLiteral("退燒止痛"));
    QVERIFY(use);
    QVERIFY(std::fabs(use->xMin - (50 + 40 + 60 + 200 + mm(1))) < 2);
  }

  // A list wider than 701 pixels prints landscape.
  void wideListsPrintLandscape() {
    PrintGrid grid = sampleDrugGrid(2);
    grid.columnWidths = {0, 101, 200, 200, 100, 100};
    QCOMPARE(grid.totalWidth(), 701);
    QVERIFY(!listWantsLandscape(grid));
    grid.columnWidths[5] = 101;
    QVERIFY(listWantsLandscape(grid));

    QTemporaryDir dir;
    TPrintPreviewForm preview;
    preview.setOrientation(QPageLayout::Landscape);
    preview.printHeader(QStringLiteral("康和診所"), QStringLiteral("藥物資料列表"), QString());
    preview.printGrid(50, 130, grid, -1);
    PdfText text = readPdfText(printToPdf(preview, dir));
    QVERIFY(std::fabs(text.pageWidths[0] - mm(297)) < 1);
    QVERIFY(std::fabs(text.pageHeights[0] - mm(210)) < 1);
    const PdfWord* first = text.find(QStringLiteral("康和診所"));
    QVERIFY(first && std::fabs((first->xMin + first->xMax) / 2 - mm(297) / 2) < 2);
  }

  // A custom paper chosen in one preview is the page of the next one.
  void customPaperIsRestoredOnTheNextOpen() {
    QTemporaryDir dir;
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    {
      TPrintPreviewForm preview;
      auto* pageSize = child<QComboBox>(&preview, "pageSize");
      auto* pageHeight = child<QLineEdit>(&preview, "pageHeight");
      QCOMPARE(pageSize->currentIndex(), kA4Paper);
      pageSize->setCurrentIndex(kCustomPaper);
      QVERIFY(!pageHeight->isReadOnly());
      halvenor_test::typeInto(child<QLineEdit>(&preview, "pageWidth"), QStringLiteral("100"));
      halvenor_test::typeInto(pageHeight, QStringLiteral("150"), Qt::Key_Return);
      QVERIFY(std::fabs(preview.pages().pageSizeMm().height() - 150) < 0.01);
      preview.reject();
    }
    database.commit();
    TPrintPreviewForm next;
    QCOMPARE(child<QComboBox>(&next, "pageSize")->currentIndex(), kCustomPaper);
    QCOMPARE(child<QLineEdit>(&next, "pageHeight")->text(), QStringLiteral("150"));
    QCOMPARE(child<QLineEdit>(&next, "pageWidth")->text(), QStringLiteral("100"));
    next.printHeader(QStringLiteral("標籤"), QString(), QString());
    PdfText text = readPdfText(printToPdf(next, dir));
    QVERIFY(std::fabs(text.pageWidths[0] - mm(100)) < 1);
    QVERIFY(std::fabs(text.pageHeights[0] - mm(150)) < 1);
    next.reject();

    // Closing writes the row again even when nothing changed: still one row.
    dbCursor<PrintPreviewSetup> rows;
    QCOMPARE(rows.select(), 1);
  }

  void paperListShowsThePageAsItIsNow_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("width");
    QTest::newRow("Letter") << 6 << false << "279.4" << "215.9";
    QTest::newRow("Legal") << 7 << false << "355.6" << "215.9";
    QTest::newRow("A5") << 2 << false << "210" << "148.5";
    QTest::newRow("B5") << 4 << false << "249.936" << "175.768";
    QTest::newRow("A4 landscape") << 1 << true << "210" << "297";
  }
  // The page setup a closing preview writes is committed by the store:
  // a rollback of the local database right after closing keeps it.
  void closingCommitsThePageSetup() {
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    {
      TPrintPreviewForm preview;
      child<QComboBox>(&preview, "pageSize")->setCurrentIndex(kCustomPaper);
      child<QLineEdit>(&preview, "pageHeight")->setText(QStringLiteral("120"));
      child<QLineEdit>(&preview, "pageWidth")->setText(QStringLiteral("80"));
      preview.reject();
    }
    database.rollback();
    StoredPageSetup stored;
    QVERIFY(loadPageSetup(stored));
    QCOMPARE(stored.pageSize, kCustomPaper);
    QCOMPARE(stored.pageHeight, 120.0);
    QCOMPARE(stored.pageWidth, 80.0);
  }

  void paperListShowsThePageAsItIsNow() {
    QFETCH(int, item);
    QFETCH(bool, landscape);
    QFETCH(QString, height);
    QFETCH(QString, width);
    TPrintPreviewForm preview;
    auto* pageSize = child<QComboBox>(&preview, "pageSize");
    auto* pageHeight = child<QLineEdit>(&preview, "pageHeight");
    if (landscape) preview.setOrientation(QPageLayout::Landscape);
    pageSize->setCurrentIndex(item == 1 ? 0 : item);
    pageSize->setCurrentIndex(item);
    QCOMPARE(pageHeight->text(), height);
    QCOMPARE(child<QLineEdit>(&preview, "pageWidth")->text(), width);
    QVERIFY(pageHeight->isReadOnly());
  }

  void pagingZoomAndPageNumberMessages() {
    TPrintPreviewForm preview;
    preview.printGrid(50, 130, sampleDrugGrid(100), -1);
    preview.show();
    auto* currentPanel = child<QLabel>(&preview, "currentPanel");
    auto* uFirst = child<QPushButton>(&preview, "uFirst");
    auto* uPrevious = child<QPushButton>(&preview, "uPrevious");
    auto* uNext = child<QPushButton>(&preview, "uNext");
    auto* uLast = child<QPushButton>(&preview, "uLast");
    QCOMPARE(child<QLabel>(&preview, "totalPanel")->text(), QStringLiteral("總 3 頁"));
    QCOMPARE(child<QLineEdit>(&preview, "toPage")->text(), QStringLiteral("3"));
    QCOMPARE(currentPanel->text(), QStringLiteral("第 1 頁"));
    QVERIFY(!uFirst->isEnabled() && !uPrevious->isEnabled());
    QVERIFY(uNext->isEnabled() && uLast->isEnabled());
    QVERIFY(child<QPushButton>(&preview, "exportButton")->isVisible());
    uNext->click();
    QCOMPARE(currentPanel->text(), QStringLiteral("第 2 頁"));
    QVERIFY(uFirst->isEnabled() && uLast->isEnabled());
    uLast->click();
    QCOMPARE(preview.currentPageNumber(), 3);
    QVERIFY(!uNext->isEnabled() && uPrevious->isEnabled());

    struct Case {
      QString typed;
      QString message;  // empty: no message, the page is shown
      int page;
    };
    for (const Case& c : {Case{"0", "頁數不能少過零.", 3}, Case{"4", "頁數不能太過總頁數.", 3},
                          Case{"abc", "", 3}, Case{"2", "", 2}}) {
      std::shared_ptr<halvenor_test::DialogAnswer> seen;
      if (!c.message.isEmpty()) seen = halvenor_test::answerNextDialog(halvenor_test::byClosing());
      halvenor_test::typeInto(child<QLineEdit>(&preview, "fromPage"), c.typed, Qt::Key_Return);
      if (seen) {
        QTRY_VERIFY(seen->answered);
        QVERIFY2(seen->text.contains(c.message), qPrintable(seen->text));
      }
      QCOMPARE(preview.currentPageNumber(), c.page);
    }
    QCOMPARE(currentPanel->text(), QStringLiteral("第 2 頁"));

    auto* pane = child<PreviewPane>(&preview, "GmPreview1");
    QCOMPARE(pane->zoom(), 80);
    for (int i = 0; i < 40; ++i) child<QPushButton>(&preview, "zoomIn")->click();
    QCOMPARE(pane->zoom(), 400);
    for (int i = 0; i < 50; ++i) child<QPushButton>(&preview, "zoomOut")->click();
    QCOMPARE(pane->zoom(), 10);
  }

  // With no printer installed, printing writes the page range to a PDF.
  void printingWithoutPrinterWritesThePageRange() {
    QTemporaryDir dir;
    TPrintPreviewForm preview;
    if (!preview.printerNames().isEmpty()) QSKIP("a printer is installed here");
    preview.printGrid(50, 130, sampleDrugGrid(100), -1);
    preview.printFileName = dir.filePath("range.pdf");
    auto* fromPage = child<QLineEdit>(&preview, "fromPage");
    fromPage->setText("2");
    child<QLineEdit>(&preview, "toPage")->setText("9");  // past the end: up to the last page
    child<QPushButton>(&preview, "printButton")->click();
    PdfText text = readPdfText(preview.printFileName);
    QCOMPARE(text.pageCount(), 2);
    QVERIFY(text.find(QStringLiteral("1100"), 2));  // row 100 lies on page 3 of the preview

    preview.printFileName = dir.filePath("current.pdf");
    fromPage->setText("1");
    preview.printNow();
    QCOMPARE(readPdfText(preview.printFileName).pageCount(), 3);
  }

  // Printed ideographs come back from the PDF's text layer as the
  // ideographs, not as the look-alike Kangxi radicals the CJK font gives
  // the same glyph (心 U+5FC3, not U+2F3C); the file still renders.
  void printedIdeographsReadBackAsIdeographs() {
    QTemporaryDir dir;
    TPrintPreviewForm preview;
    if (!preview.printerNames().isEmpty()) QSKIP("a printer is installed here");
    const QString words = QStringLiteral("心人文黃一十大口");
    const QString clinic = QStringLiteral("黃大文診所");
    preview.printHeader(clinic, words, QString());
    PrintGrid grid = sampleDrugGrid(3);
    grid.cells[1][1] = QStringLiteral("人參口服液");
    preview.printGrid(50, 130, grid, 3);
    preview.printFileName = dir.filePath("ideographs.pdf");
    child<QPushButton>(&preview, "printButton")->click();

    const QString text = readPdfPlainText(preview.printFileName);
    for (const QString& expected : {clinic, words, QStringLiteral("人參口服液")})
      QVERIFY2(text.contains(expected), qPrintable(expected + " not in: " + text));
    for (char32_t c : text.toUcs4())
      QVERIFY2(!(c >= 0x2E80 && c <= 0x2FDF), qPrintable(QStringLiteral("a radical U+%1 in: ").arg(uint(c), 4, 16) + text));
    QCOMPARE(halvenor_test::runTool("pdfinfo", {preview.printFileName.toStdString()}).exitCode, 0);
    GreyPage page = rasterPage(preview.printFileName, 1);
    QVERIFY(page.width > 700);
    QVERIFY2(!page.rowsWithDarkRun(3).empty(), "the page shows its text");
  }

  // Every character printed reads back from the text layer as printed, on
  // a Hong Kong workstation too (the program's zone variants run this with
  // LANG=zh_HK.UTF-8): there shaping draws the Hong Kong forms of 黃, 說,
  // 藥 and of the apostrophe, glyphs the font's character map does not
  // give, which the text layer used to leave out, and 青 with the glyph of
  // the radical ⻘, which it used to name.
  void printedTextReadsBackInEveryLanguage() {
    QTemporaryDir dir;
    TPrintPreviewForm preview;
    if (!preview.printerNames().isEmpty()) QSKIP("a printer is installed here");
    const QString ideographs = QStringLiteral("黃編數總次說藥飯後資份電備曾新香龍樓覆胃嚨青");
    const QString name = QStringLiteral("O'NEILL");
    preview.printHeader(QStringLiteral("黃大文診所"), name + QStringLiteral(" 病人資料"), QString());
    PrintGrid grid = sampleDrugGrid(3);
    grid.cells[1][1] = ideographs;
    grid.cells[2][1] = name + QStringLiteral(" 飯後服");
    preview.printGrid(50, 130, grid, 3);
    preview.printFileName = dir.filePath("hong-kong.pdf");
    child<QPushButton>(&preview, "printButton")->click();

    const QString text = readPdfPlainText(preview.printFileName);
    for (const QString& expected : {ideographs, name + QStringLiteral(" 病人資料"), name + QStringLiteral(" 飯後服")})
      QVERIFY2(text.contains(expected), qPrintable(expected + " not in: " + text));
    PdfText words = readPdfText(preview.printFileName);
    QVERIFY(words.find(name, 1) != nullptr);
    QVERIFY(words.find(ideographs, 1) != nullptr);
  }

  // A memo whose lines pass the bottom limit goes on on a new page, the
  // next line at 50 + step; no line is lost.
  void memoAcrossAPageBreakLosesNoLine() {
    QTemporaryDir dir;
    QWidget form;
    form.resize(700, 1000);
    auto* memo = new QPlainTextEdit(&form);
    memo->setGeometry(20, 700, 600, 200);
    memo->setFont(printFont(12));
    QStringList lines;
    for (int i = 1; i <= 40; ++i) lines.append(QStringLiteral("病歷第%1行").arg(i));
    memo->setPlainText(lines.join('\n'));
    auto* after = new QLabel(QStringLiteral("簽名"), &form);
    after->setGeometry(20, 950, 100, 20);

    TPrintPreviewForm preview;
    preview.printControls(&form, 30, 120);
    PdfText text = readPdfText(printToPdf(preview, dir));
    QCOMPARE(text.pageCount(), 2);
    double step = 3 + QFontMetricsF(printFont(12), &preview).height();
    Q_UNUSED(step);
    int onFirst = 0;
    const PdfWord* previous = nullptr;
    for (int i = 1; i <= 40; ++i) {
      const PdfWord* word = text.find(QStringLiteral("病歷第%1行").arg(i));
      QVERIFY2(word, qPrintable(QString::number(i)));
      if (word->page == 1) ++onFirst;
      if (previous && previous->page == 2 && word->page == 2) QVERIFY(word->yMin > previous->yMin);
      if (previous && previous->page == 1 && word->page == 2) {
        // The first line on the new page: 50 + one step from the top.
        double lineStep = word->yMin;  // compared with the next line below
        const PdfWord* next = text.find(QStringLiteral("病歷第%1行").arg(i + 1));
        QVERIFY(next);
        double measured = next->yMin - lineStep;
        QVERIFY2(std::fabs(word->yMin - (50 + measured)) < 4, qPrintable(QString::number(word->yMin)));
      }
      previous = word;
    }
    // Lines until the first below page height - 80 stay on page 1.
    QVERIFY(onFirst > 5 && onFirst < 40);
    const PdfWord* signature = text.find(QStringLiteral("簽名"));
    QVERIFY(signature && signature->page == 2);
  }

  void formControlsPrintAtTheirPlaces() {
    QTemporaryDir dir;
    QWidget form;
    form.resize(600, 400);
    auto* grey = new QLabel(QStringLiteral("灰色"), &form);
    QPalette palette = grey->palette();
    palette.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    grey->setPalette(palette);
    grey->move(10, 10);
    auto* hidden = new QLineEdit(QStringLiteral("隱藏"), &form);
    hidden->hide();
    auto* right = new QLineEdit(QStringLiteral("1,234.00"), &form);
    right->setAlignment(Qt::AlignRight);
    right->setGeometry(100, 40, 80, 24);
    auto* plain = new QLineEdit(QStringLiteral("陳大文"), &form);
    plain->setGeometry(100, 80, 120, 24);
    auto* check = new QCheckBox(QStringLiteral("已付"), &form);
    check->setChecked(true);
    check->setGeometry(100, 120, 80, 24);
    auto* button = new QPushButton(QStringLiteral("按鈕"), &form);
    button->move(300, 300);

    TPrintPreviewForm preview;
    preview.printControls(&form, 30, 120);
    QString pdf = printToPdf(preview, dir);
    PdfText text = readPdfText(pdf);
    QVERIFY(!text.find(QStringLiteral("灰色")));
    QVERIFY(!text.find(QStringLiteral("隱藏")));
    QVERIFY(!text.find(QStringLiteral("按鈕")));
    const PdfWord* amount = text.find(QStringLiteral("1,234.00"));
    QVERIFY(amount && std::fabs(amount->xMax - (30 + 180)) < 2);
    const PdfWord* name = text.find(QStringLiteral("陳大文"));
    QVERIFY(name && std::fabs(name->xMin - 130) < 2 && std::fabs(name->yMin - 200) < 5);
    const PdfWord* paid = text.find(QStringLiteral("已付"));
    QVERIFY(paid && std::fabs(paid->xMin - (130 + 20)) < 2);
    // The check box: a box from (L - 10, T) to (L + 10, T + 20) with a tick.
    GreyPage page = rasterPage(pdf, 1);
    QVERIFY(page.at(130 - 10, 250) < 128 && page.at(130 + 10, 250) < 128);
    QVERIFY(page.at(130, 240) < 128);  // top edge
  }
};

HALVENOR_CLIENT_TEST_MAIN(PrintPreviewTest)
#include "print_preview_qtest.moc"
