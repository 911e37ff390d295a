// Drug labels printed to PDF files and read back: one label job per drug
// at the stored label size, the name rule, the memo positions, a long
// dosage text going on to a second label page, the reports of a label
// size that makes no page; the printer and label size dialog from the
// designer and stored by its Save; the designer's one-label preview.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

#include "client/printing/label_layout_store.h"
#include "client/printing/label_print_form.h"
#include "client/printing/label_printing.h"
#include "client/printing/page_setup_store.h"
#include "client/printing/paper_sizes.h"
#include "client/printing/pdf_test_support.h"
#include "client/printing/preview_pane.h"
#include "client/printing/print_preview_form.h"
#include "client/printing/printer_form.h"
#include "client/program/client_test_support.h"
#include "common/dialogs/form_actions.h"
#include "service/schema.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::answerNextDialog;
using halvenor_test::child;
using halvenor_test::withKey;
using namespace printing_test;

namespace {

// Millimetres to page pixels, written out here rather than taken from the
// code under test. (PDF page sizes come in whole points: within 0.7 of a
// page pixel.)
double mm(double value) { return value * 96.0 / 25.4; }

// Closes every modal dialog that opens while it lives, keeping its text.
class DialogRecorder {
 public:
  DialogRecorder() {
    auto* timer = new QTimer(&owner_);
    QObject::connect(timer, &QTimer::timeout, &owner_, [this] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr || !dialog->isVisible()) return;
      texts.append(halvenor_test::dialogText(dialog));
      dialog->close();
    });
    timer->start(10);
  }
  QStringList texts;

 private:
  QObject owner_;
};

DrugLabelJob sampleJob(const QTemporaryDir& dir) {
  DrugLabelJob job;
  job.chineseName = QStringLiteral("陳大文");
  job.englishName = QStringLiteral("CHAN TAI MAN");
  job.visitDate = QDate(2024, 3, 5);
  job.drugs = {
      {QStringLiteral("撲熱息痛 Paracetamol"), QStringLiteral("20"), QStringLiteral("每日服 3 次\nThreeTimes daily")},
      {QStringLiteral("止咳藥水 Cough"), QStringLiteral("15"), QStringLiteral("每日服 2 次\nTwice daily")},
      {QStringLiteral("維他命 Vitamin"), QStringLiteral("2.50"), QStringLiteral("每日服 1 次\nOnce daily")},
  };
  job.printFileName = dir.filePath("labels.pdf");
  return job;
}

QString jobFile(const QTemporaryDir& dir, int job) { return dir.filePath(QStringLiteral("labels-%1.pdf").arg(job)); }

bool near(double value, double expected, double tolerance) { return std::fabs(value - expected) <= tolerance; }

// Every word of `pdf` lies inside its page.
bool allWordsOnTheirPage(const PdfText& text) {
  for (const PdfWord& word : text.words) {
    int page = word.page - 1;
    if (word.xMin < 0 || word.yMin < 0 || word.xMax > text.pageWidths[page] + 0.5 ||
        word.yMax > text.pageHeights[page] + 0.5) {
      qWarning("\"%s\" falls off page %d: %.1f,%.1f-%.1f,%.1f", qPrintable(word.text), word.page, word.xMin,
               word.yMin, word.xMax, word.yMax);
      return false;
    }
  }
  return true;
}

}  // namespace

class LabelPrintingTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (!QPrinterInfo::availablePrinterNames().isEmpty()) QSKIP("a printer is installed: labels would go to it");
  }

  // Three drug rows: three one-page label jobs of 75 x 50 mm (the first
  // window's default setting), the Chinese name unless it is blank, the
  // dosage memo where the layout puts it.
  // (The cases share one process and its one local database.)
  void onePageLabelPerDrugAtTheStoredSize() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    const struct {
      QString chineseName, shown;
    } cases[] = {{QStringLiteral("陳大文"), QStringLiteral("陳大文")}, {QStringLiteral("  "), QStringLiteral("CHAN")}};
    for (const auto& [chineseName, shown] : cases) {
    QTemporaryDir dir;
    DrugLabelJob job = sampleJob(dir);
    job.chineseName = chineseName;
    QCOMPARE(printDrugLabels(job, nullptr), 3);
    QVERIFY(!QFile::exists(jobFile(dir, 4)));

    const QString date = QStringLiteral("2024/3/5");
    for (int i = 0; i < 3; ++i) {
      PdfText text = readPdfText(jobFile(dir, i + 1));
      QCOMPARE(text.pageCount(), 1);
      QVERIFY(near(text.pageWidths[0], mm(75), 1));
      QVERIFY(near(text.pageHeights[0], mm(50), 1));
      QVERIFY(allWordsOnTheirPage(text));

      const PdfWord* name = text.find(shown);
      QVERIFY2(name, qPrintable(shown));
      if (shown == u"CHAN") QVERIFY(!text.find(QStringLiteral("陳大文")));
      else QVERIFY(!text.find(QStringLiteral("CHAN")));
      // The name memo at (48, 6).
      QVERIFY2(near(name->xMin, 48, 2) && name->yMin >= 5 && name->yMin <= 12,
               qPrintable(QStringLiteral("%1,%2").arg(name->xMin).arg(name->yMin)));
      QVERIFY(text.find(date.section(' ', 0, 0)));

      const DrugLabel& drug = job.drugs[i];
      QVERIFY(text.find(drug.drugName.section(' ', 0, 0)));
      const PdfWord* quantity = text.find(drug.quantity);
      QVERIFY(quantity);
      QVERIFY(near(quantity->xMin, 248, 2));  // the quantity memo at (248, 37)
      // The dosage memo at window pixel (48, 88): 12.7 mm from the left,
      // 23.3 mm from the top; its second line one step lower.
      const PdfWord* first = text.find(drug.label.section(' ', 0, 0));
      QVERIFY(first);
      QVERIFY2(near(first->xMin, mm(12.7), 2) && first->yMin >= mm(23.28) && first->yMin <= mm(23.28) + 6,
               qPrintable(QStringLiteral("%1,%2").arg(first->xMin).arg(first->yMin)));
      const PdfWord* second = text.find(drug.label.section('\n', 1).section(' ', 0, 0));
      QVERIFY(second);
      QVERIFY(near(second->xMin, 48, 2));
      QVERIFY(second->yMin > first->yMin + 12 && second->yMin < first->yMin + 24);
      // Captions print too.
      QVERIFY(text.find(QStringLiteral("說明:")));
    }
    }
  }

  // A label reprinted from a stored consultation (quantities as the server
  // writes them) shows its quantity as a new one does, on one line; the
  // date is in the windows' form whatever the workstation's locale.
  void reprintedQuantityAndDateAsTheWindowsShowThem() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QTemporaryDir dir;
    DrugLabelJob job = sampleJob(dir);
    job.visitDate = QDate(2026, 12, 13);
    const struct {
      QString inGrid, printed;
    } quantities[] = {{"4.00", "4"}, {"2,000.00", "2000"}, {"2", "2"}};
    for (int i = 0; i < 3; ++i) job.drugs[i].quantity = quantities[i].inGrid;
    int printed = printDrugLabels(job, nullptr);
    QLocale::setDefault(previous);
    QCOMPARE(printed, 3);
    for (int i = 0; i < 3; ++i) {
      PdfText text = readPdfText(jobFile(dir, i + 1));
      QVERIFY2(text.find(QStringLiteral("2026/12/13")), qPrintable(QString::number(i)));
      const PdfWord* quantity = text.find(quantities[i].printed);
      QVERIFY2(quantity, qPrintable(quantities[i].printed));
      QVERIFY(near(quantity->xMin, 248, 2));
      QVERIFY(quantity->yMin < 37 + 20);  // on the field's first line
    }
  }

  // "列印已選擇標籤": only the selected row; none selected: nothing.
  void selectedOnlyPrintsTheSelectedRow() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    QTemporaryDir dir;
    DrugLabelJob job = sampleJob(dir);
    job.selectedOnly = true;
    job.selectedRow = 1;
    QCOMPARE(printDrugLabels(job, nullptr), 1);
    PdfText text = readPdfText(jobFile(dir, 1));
    QCOMPARE(text.pageCount(), 1);
    QVERIFY(text.find(QStringLiteral("止咳藥水")));
    QVERIFY(!text.find(QStringLiteral("撲熱息痛")));
    QVERIFY(!QFile::exists(jobFile(dir, 2)));

    job.selectedRow = -1;
    QCOMPARE(printDrugLabels(job, nullptr), 0);
    job.selectedRow = 3;
    QCOMPARE(printDrugLabels(job, nullptr), 0);
    job.selectedOnly = false;
    job.drugs.clear();
    QCOMPARE(printDrugLabels(job, nullptr), 0);
  }

  // A dosage text longer than the label: the lines that do not fit go on
  // a second page of the same job at the memo's own place, a line too wide
  // for the memo wraps inside it, no line is lost and nothing passes the
  // label's edges; the other fields stay on the first page.
  void longDosageGoesOnASecondPageWithoutLosingALine() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    QTemporaryDir dir;
    DrugLabelJob job = sampleJob(dir);
    job.drugs.resize(1);
    QStringList lines;
    for (int i = 1; i <= 9; ++i) lines.append(QStringLiteral("Line%1 每日服藥").arg(i));
    // Far wider than the 281-pixel memo.
    lines.insert(4, QStringLiteral("Wide1 Wide2 Wide3 Wide4 Wide5 Wide6 Wide7 Wide8 Wide9 Wide10 Wide11 Wide12"));
    job.drugs[0].label = lines.join('\n');
    QCOMPARE(printDrugLabels(job, nullptr), 1);
    QVERIFY(!QFile::exists(jobFile(dir, 2)));

    PdfText text = readPdfText(jobFile(dir, 1));
    QVERIFY2(text.pageCount() >= 2, qPrintable(QString::number(text.pageCount())));
    QVERIFY(allWordsOnTheirPage(text));
    for (int page = 0; page < text.pageCount(); ++page) {
      QVERIFY(near(text.pageWidths[page], mm(75), 1));
      QVERIFY(near(text.pageHeights[page], mm(50), 1));
    }
    // Every line, in order: page by page, and down the page.
    const PdfWord* previous = nullptr;
    for (int i = 1; i <= 9; ++i) {
      const PdfWord* word = text.find(QStringLiteral("Line%1").arg(i));
      QVERIFY2(word, qPrintable(QString::number(i)));
      if (previous != nullptr) {
        QVERIFY(word->page > previous->page || (word->page == previous->page && word->yMin > previous->yMin));
      }
      previous = word;
    }
    QCOMPARE(text.find(QStringLiteral("Line3"))->page, 1);  // the first page holds the lines that fit
    // A further page goes on at the memo's top.
    for (int page = 2; page <= text.pageCount(); ++page) {
      std::vector<PdfWord> words = text.on(page);
      QVERIFY(!words.empty());
      double top = words.front().yMin;
      for (const PdfWord& word : words) top = std::min(top, word.yMin);
      QVERIFY2(top >= 87 && top <= 94, qPrintable(QString::number(top)));
    }
    for (int i = 1; i <= 12; ++i) {
      const PdfWord* wide = text.find(QStringLiteral("Wide%1").arg(i));
      QVERIFY2(wide, qPrintable(QString::number(i)));
      QVERIFY(wide->xMax <= 48 + 281 + 1);
    }
    const PdfWord* firstWide = text.find(QStringLiteral("Wide1"));
    const PdfWord* lastWide = text.find(QStringLiteral("Wide12"));
    QVERIFY(lastWide->page > firstWide->page || lastWide->yMin > firstWide->yMin);
    // The fields drawn after the memo (the quantity) and before it (the
    // name) are on the first page only.
    for (const QString& field : {QStringLiteral("陳大文"), QStringLiteral("20"), QStringLiteral("撲熱息痛")}) {
      const PdfWord* word = text.find(field);
      QVERIFY2(word && word->page == 1, qPrintable(field));
      int copies = 0;
      for (const PdfWord& any : text.words) copies += any.text == field;
      QCOMPARE(copies, 1);
    }
  }

  // A width of 0 turns label printing off: told once for the whole run,
  // nothing printed. A height of 0 makes no page either.
  void aSizeThatMakesNoPageIsReportedOnce() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    readOrCreatePrinterSetting();
    const struct {
      double width, height;
      QString message;
    } cases[] = {
        {0, 50, QStringLiteral("標籤寬度是 0: 標籤列印已關閉, 請先設定標籤紙張大小.")},
        {75, 0, QStringLiteral("標籤紙張大小 75 x 0 mm 不正確, 不能列印標籤.")},
    };
    for (const auto& [width, height, message] : cases) {
      QVERIFY(updatePrinterSetting(LabelPrinterSetting{0, width, height}));
      database.commit();
      QTemporaryDir dir;
      DialogRecorder dialogs;
      QCOMPARE(printDrugLabels(sampleJob(dir), nullptr), 0);
      QCOMPARE(dialogs.texts, QStringList{message});
      QVERIFY(QDir(dir.path()).isEmpty());
    }
  }

  // "Printer and Paper Size": the dialog shows the window's size, OK takes
  // the new one, cancel and a refused number change nothing, "&Save"
  // stores it and the next window reads it back.
  void printerFormRoundTrip() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    {
      TLabelPrintForm form;
      QVERIFY(child<QAction>(&form, "PaperSize1")->isEnabled());
      QVERIFY(child<QAction>(&form, "Print1")->isEnabled());
      form.show();
      QVERIFY(QTest::qWaitForWindowActive(&form));

      // Cancel: nothing changes.
      auto cancelled = answerNextDialog([](QWidget* dialog) {
        auto* printerForm = qobject_cast<TPrinterForm*>(dialog);
        child<QLineEdit>(printerForm, "width")->setText("99");
        halvenor_test::pressKey(dialog, Qt::Key_Escape);
      });
      child<QAction>(&form, "PaperSize1")->trigger();
      QVERIFY(cancelled->answered);
      QCOMPARE(cancelled->title, QStringLiteral("標籤列印設定"));
      QCOMPARE(form.labelWidth, 75.0);

      // A width that is not a number is refused and the dialog stays; then
      // both sizes are taken together.
      QStringList shown;
      QString refusal;
      bool stayed = false;
      bool reactivated = false;
      auto taken = answerNextDialog([&](QWidget* dialog) {
        auto* printerForm = qobject_cast<TPrinterForm*>(dialog);
        shown << child<QLineEdit>(printerForm, "width")->text() << child<QLineEdit>(printerForm, "height")->text();
        child<QLineEdit>(printerForm, "width")->setText("abc");
        child<QLineEdit>(printerForm, "height")->setText("40");
        auto message = answerNextDialog(withKey(Qt::Key_Return));
        halvenor_test::pressKey(dialog, Qt::Key_F8);
        refusal = message->text;
        stayed = dialog->isVisible();
        // Keys reach its shortcuts once it is active again (the offscreen
        // platform does not give activation back by itself).
        dialog->activateWindow();
        reactivated = QTest::qWaitForWindowActive(dialog);
        child<QLineEdit>(printerForm, "width")->setText("62.5");
        halvenor_test::pressKey(dialog, Qt::Key_F8);
      });
      child<QAction>(&form, "PaperSize1")->trigger();
      QVERIFY(taken->answered);
      QCOMPARE(shown, (QStringList{"75", "50"}));
      QVERIFY(stayed);
      QVERIFY(reactivated);
      QCOMPARE(refusal, QStringLiteral("紙張寬度必須是 0 至 1000 的數字 (0: 不列印標籤)."));
      QCOMPARE(form.labelWidth, 62.5);
      QCOMPARE(form.labelHeight, 40.0);
      QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{0, 75, 50}));  // not stored yet

      form.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&form));
      halvenor_test::pressKey(&form, Qt::Key_F4);
      QCOMPARE(form.result(), int(mrOk));
    }
    database.commit();
    QCOMPARE(readOrCreatePrinterSetting(), (LabelPrinterSetting{0, 62.5, 40}));
    TLabelPrintForm reopened;
    QCOMPARE(reopened.labelWidth, 62.5);
    QCOMPARE(reopened.labelHeight, 40.0);

    // The dialog shows the stored size as its shortest text.
    QString width;
    auto again = answerNextDialog([&](QWidget* dialog) {
      width = child<QLineEdit>(dialog, "width")->text();
      halvenor_test::pressKey(dialog, Qt::Key_Escape);
    });
    child<QAction>(&reopened, "PaperSize1")->trigger();
    QVERIFY(again->answered);
    QCOMPARE(width, QStringLiteral("62.5"));
  }

  // "&Print" (F5): one label in the preview at the label size; printed
  // from there it is one page; closing the preview stores the preview's
  // own paper, not the label size.
  void printPreviewShowsOneLabel() {
    client_test::LocalDatabase db;
    QVERIFY(db.ok());
    QTemporaryDir dir;
    TLabelPrintForm form;
    form.labelWidth = 70;
    form.labelHeight = 60;
    form.printFileName = dir.filePath("preview.pdf");
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    int pages = 0;
    QSizeF pageMm;
    auto seen = answerNextDialog([&](QWidget* dialog) {
      auto* preview = qobject_cast<TPrintPreviewForm*>(dialog);
      pages = preview->pageCount();
      pageMm = preview->pages().pageSizeMm();
      halvenor_test::child<QPushButton>(preview, "printButton")->click();
      halvenor_test::pressKey(dialog, Qt::Key_Escape);
    });
    halvenor_test::pressKey(&form, Qt::Key_F5);
    QVERIFY(seen->answered);
    QCOMPARE(seen->title, QStringLiteral("列印報表"));
    QCOMPARE(pages, 1);
    QVERIFY2(pageMm == QSizeF(70, 60), qPrintable(QStringLiteral("%1 x %2").arg(pageMm.width()).arg(pageMm.height())));
    PdfText text = readPdfText(form.printFileName);
    QCOMPARE(text.pageCount(), 1);
    QVERIFY(near(text.pageWidths[0], mm(70), 1));
    QVERIFY(near(text.pageHeights[0], mm(60), 1));
    QVERIFY(text.find(QStringLiteral("Paient")));

    StoredPageSetup setup;
    QVERIFY(loadPageSetup(setup));
    QCOMPARE(setup.pageSize, kA4Paper);
    QCOMPARE(setup.pageWidth, 210.0);
  }
};

HALVENOR_CLIENT_TEST_MAIN(LabelPrintingTest)
#include "label_printing_qtest.moc"
