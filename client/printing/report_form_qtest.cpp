// The reports screen against the real HalvenorServer on a small fixture:
// each report's rows and totals row, an empty report, sorting by a number
// column with the totals kept last, the printout's header and grid, the
// export, and the start of the offered range.
#include <QAction>
#include <QDateEdit>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>

#include "client/printing/print_preview_form.h"
#include "client/printing/report_form.h"
#include "client/shell/quor_excel.h"
#include "client/shell/server_requests.h"
#include "client/shell/staff_test_support.h"
#include "common/dialogs/row_grid.h"

using halvenor_test::child;
using halvenor_test::ServerProgram;
using halvenor_test::withButton;
using staff_test::DialogScript;
using staff_test::insertRecord;

namespace {

// The caption of the button that answers the "沒有資料." message.
const QString okCaption = QStringLiteral("確定");
// The caption of the button that declines to open the exported file.
const QString noCaption = QStringLiteral("否 Esc (&N)");

// Today at `hour`:00 local time.
dbDateTime todayAt(int hour) {
  // Every fixture record is dated today, so a range of today alone takes in all of them.
  QDate today = QDate::currentDate();
  return dbDateTime(today.year(), today.month(), today.day(), hour, 0, 0);
}

// Two drugs (stock 100 and 50), two illnesses, two patients, three
// consultations today and two bookings today:
//   1001 CHAN TAI MAN: Flu 1,200 with 10 Panadol; Cold 300 with 5 Panadol
//                      and 2 Cough syrup
//   1002 LEE SIU MING: Flu 500
bool storeFixture(ServerSession& session) {
  // The expected drug rows show the stock after the consultations: 100 − (10 + 5) = 85 Panadol and
  // 50 − 2 = 48 syrup.
  Drug panadol, syrup;
  panadol.name = "Panadol", panadol.totalQuantity = 100;
  syrup.name = "Cough syrup", syrup.totalQuantity = 50;
  int32_t drug1 = insertRecord(session, "Drug", panadol);
  int32_t drug2 = insertRecord(session, "Drug", syrup);
  // The Ill inserts each carry an empty list part as their extras.
  auto noDrugs = [](ServerSession& s) { s.appendPart(OidListExtras{}); };
  Ill flu, cold;
  flu.name = "Flu", flu.price = 200;
  cold.name = "Cold", cold.price = 150;
  int32_t ill1 = insertRecord(session, "Ill", flu, noDrugs);
  int32_t ill2 = insertRecord(session, "Ill", cold, noDrugs);
  Patient chan, lee;
  chan.engName = "CHAN TAI MAN", chan.chiName = "\xB3\xAF\xA4\x6A\xA4\xE5";  // 陳大文
  lee.engName = "LEE SIU MING", lee.chiName = "\xA7\xF5\xA4\x70\xA9\xFA";    // 李小明
  auto noIllnesses = [](ServerSession& s) { s.appendPart(OidListExtras{}); };
  int32_t patient1 = insertRecord(session, "Patient", chan, noIllnesses);
  int32_t patient2 = insertRecord(session, "Patient", lee, noIllnesses);
  // insertRecord gives a non-positive id on failure, so any one failed insert fails the whole
  // fixture.
  if (std::min({drug1, drug2, ill1, ill2, patient1, patient2}) <= 0) return false;

  struct Given {
    int32_t drug;
    float quantity;
  };
  // Each consultation stores one Checking for `patient` at `hour`. Its extras list the illnesses
  // with their fees and the drugs with their quantities and an instruction text.
  auto consult = [&](int32_t patient, int hour, std::vector<std::pair<int32_t, int32_t>> ills,
                     std::vector<Given> drugs) {
    Checking checking;
    checking.transDate = todayAt(hour);
    checking.patient = dbReference<Patient>(oid_t(patient));
    ConsultationExtras extras;  // no remark for the patient
    for (auto [ill, fee] : ills) extras.illnesses.push_back({ill, fee, ""});
    for (const Given& given : drugs) {
      extras.drugs.push_back({given.drug, given.quantity, requestText(QStringLiteral("每日三次"))});
    }
    return insertRecord(session, "Checking", checking, [&](ServerSession& s) { s.appendPart(extras); });
  };
  // The fees give the expected sums: Flu 1200 + 500 = 1700 over two visits (average 850.00), Cold
  // 300. Patient 1001 pays 1200 + 300 = 1,500 over two consultations.
  if (consult(patient1, 9, {{ill1, 1200}}, {{drug1, 10}}) <= 0) return false;
  if (consult(patient1, 10, {{ill2, 300}}, {{drug1, 5}, {drug2, 2}}) <= 0) return false;
  if (consult(patient2, 11, {{ill1, 500}}, {}) <= 0) return false;
  // Two bookings today make the daily booking report's single row count 2.
  for (auto [patient, hour] : {std::pair{patient1, 14}, std::pair{patient2, 15}}) {
    Booking booking;
    booking.transDate = todayAt(hour);
    booking.patient = dbReference<Patient>(oid_t(patient));
    if (insertRecord(session, "Booking", booking, [](ServerSession& s) { s.appendPart(BookingExtras{}); }) <= 0) {
      return false;
    }
  }
  return true;
}

RowGrid* gridOf(const TReportForm& form) { return child<RowGrid>(&form, "grid"); }

// Includes the totals row, so the cases compare whole grids.
std::vector<QStringList> gridRows(const TReportForm& form) {
  const RowModel& model = gridOf(form)->rows();
  std::vector<QStringList> rows;
  for (int r = 0; r < model.rowCount(); r++) rows.push_back(model.cells(r));
  return rows;
}

QString cellText(const TReportForm& form, int row, int column) { return gridOf(form)->rows().cell(row, column); }

QStringList titles(const TReportForm& form) {
  QStringList texts;
  for (const GridColumn& column : gridOf(form)->rows().columns()) texts.append(column.title);
  return texts;
}

// The columns drawn flush right (the numbers): those after the last text
// column.
QList<int> rightAlignedColumns(const TReportForm& form) {
  QList<int> right;
  const std::vector<GridColumn>& columns = gridOf(form)->rows().columns();
  for (int c = 0; c < int(columns.size()); c++) {
    if (columns[size_t(c)].rightAligned) right.append(c);
  }
  return right;
}
// The expected right-aligned columns. For example, lastLeft 2 and count 6 give {3, 4, 5}.
QList<int> columnsAfter(int lastLeft, int count) {
  QList<int> columns;
  for (int c = lastLeft + 1; c < count; c++) columns.append(c);
  return columns;
}

// Presses the report's button (its action, by name, as the button does).
void pressReport(TReportForm& form, int report) {
  // Same order and names as the constructor's report actions, so index i here is reportKinds()[i].
  static const char* actions[] = {"patientAction", "drugAction", "illAction", "bookAction", "checkAction"};
  child<QAction>(&form, actions[report])->trigger();
}

// A click on the grid's column title `column`, as the mouse gives it.
void clickTitle(TReportForm& form, int column) {
  QHeaderView* header = gridOf(form)->horizontalHeader();
  // Aims at the middle of the section in viewport coordinates, so the click lands on the title the
  // way a mouse would and fires sectionClicked.
  QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
}

// The server with the fixture and a reports screen logged in to it,
// its range today only.
struct ReportFixture {
  ServerProgram server;
  ServerSession session;
  std::unique_ptr<TReportForm> form;

  // Logs in, stores the fixture, then narrows both pickers to today, overriding the form's default
  // start a month back.
  bool start() {
    if (!server.ready() || !staff_test::logIn(session, server.port(), "ADMIN", "TAKOR")) return false;
    if (!storeFixture(session)) return false;
    form = std::make_unique<TReportForm>(nullptr);
    form->setConnection(&session);
    child<QDateEdit>(form.get(), "fromDate")->setDate(QDate::currentDate());
    child<QDateEdit>(form.get(), "toDate")->setDate(QDate::currentDate());
    return true;
  }
};

}  // namespace

class ReportFormTest : public QObject {
  Q_OBJECT

 private slots:
  void eachReportShowsItsRowsAndTotals() {
    ReportFixture fixture;
    QVERIFY(fixture.start());
    // The day column is expected as day/month, for example "5/3" for 5 March.
    const QString today = QStringLiteral("%1/%2").arg(QDate::currentDate().day()).arg(QDate::currentDate().month());
    struct Case {
      int report;
      std::vector<QStringList> rows;  // the totals row last
      int lastLeft;
    };
    // The server's cells carry thousands separators ("1,500"), while the totals come from
    // formatDecimals without them and with two decimals ("2000.00").
    const Case cases[] = {
        {0,
         {{"1001", "CHAN TAI MAN", QStringLiteral("陳大文"), "2", "2", "1,500"},
          {"1002", "LEE SIU MING", QStringLiteral("李小明"), "1", "1", "500"},
          {QStringLiteral("總數:"), "", "", "3.00", "3.00", "2000.00"}},
         2},
        {1,
         {{"1001", "Panadol", "2.00", "15.00", "85.00"},
          {"1002", "Cough syrup", "1.00", "2.00", "48.00"},
          {QStringLiteral("總數:"), "", "3.00", "17.00", "133.00"}},
         1},
        {2,
         {{"1001", "Flu", "2", "2", "1700", "850.00"},
          {"1002", "Cold", "1", "1", "300", "300.00"},
          {QStringLiteral("總數:"), "", "3.00", "3.00", "2000.00", ""}},
         1},
        {3, {{today, "2"}, {QStringLiteral("總數:"), "2.00"}}, 0},
        {4, {{today, "3", "2,000"}, {QStringLiteral("總數:"), "3.00", "2000.00"}}, 0},
    };
    for (const Case& c : cases) {
      const ReportKind& kind = reportKinds()[c.report];
      pressReport(*fixture.form, c.report);
      QCOMPARE(fixture.form->windowTitle(), kind.caption);
      QCOMPARE(titles(*fixture.form).size(), int(kind.columns.size()));
      QCOMPARE(titles(*fixture.form).first(), kind.columns.front().title);
      QCOMPARE(gridRows(*fixture.form), c.rows);
      // Numbers right, texts left.
      QCOMPARE(rightAlignedColumns(*fixture.form), columnsAfter(c.lastLeft, int(kind.columns.size())));
      const RowModel& model = gridOf(*fixture.form)->rows();
      // Checks the alignment role on the first data row: the last column must be flush right and
      // column 0 flush left.
      QModelIndex last = model.index(0, int(kind.columns.size()) - 1);
      QVERIFY(last.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
      QVERIFY(model.index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft);
    }
  }

  void reportWithoutRowsSetsCaptionAndColumnsBeforeSayingSo() {
    ReportFixture fixture;
    QVERIFY(fixture.start());
    // A patient report is shown first, so the caption and columns checked below must have switched
    // to the booking report.
    pressReport(*fixture.form, 0);
    child<QDateEdit>(fixture.form.get(), "fromDate")->setDate(QDate(2001, 1, 1));
    child<QDateEdit>(fixture.form.get(), "toDate")->setDate(QDate(2001, 1, 31));
    // The answer is registered before the press, because the "沒有資料." message box is modal.
    auto seen = halvenor_test::answerNextDialog(withButton(okCaption));
    pressReport(*fixture.form, 3);
    QVERIFY(seen->answered);
    QCOMPARE(seen->text, QStringLiteral("沒有資料."));
    QCOMPARE(fixture.form->windowTitle(), QStringLiteral("預約報表 F5"));
    QCOMPARE(rightAlignedColumns(*fixture.form), QList<int>{1});
    QCOMPARE(titles(*fixture.form), (QStringList{QStringLiteral("日"), QStringLiteral("預約次數")}));
    QCOMPARE(gridOf(*fixture.form)->rowCount(), 0);
  }

  void sortingByANumberColumnKeepsTheTotalsLast() {
    ReportFixture fixture;
    QVERIFY(fixture.start());
    TReportForm& form = *fixture.form;
    // The form must be shown and exposed so that the header has section geometry for clickTitle.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    pressReport(form, 0);
    QHeaderView* header = gridOf(form)->horizontalHeader();
    // 費用: 500 before 1,500 as numbers (as texts "1,500" would come first).
    clickTitle(form, 5);
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(cellText(form, 0, 0), QStringLiteral("1002"));
    QCOMPARE(cellText(form, 1, 0), QStringLiteral("1001"));
    QCOMPARE(cellText(form, 2, 0), QStringLiteral("總數:"));
    QCOMPARE(cellText(form, 2, 5), QStringLiteral("2000.00"));
    // Again: the other way round, the totals still last.
    clickTitle(form, 5);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(cellText(form, 0, 0), QStringLiteral("1001"));
    QCOMPARE(cellText(form, 2, 0), QStringLiteral("總數:"));

    // The daily bookings have one data row: no sort.
    pressReport(form, 3);
    clickTitle(form, 1);
    QVERIFY(!header->isSortIndicatorShown());
    QCOMPARE(cellText(form, 1, 0), QStringLiteral("總數:"));
  }

  // Calls showReport directly, without a server: 1,200 + 300 are read as numbers and give 1500.00.
  void totalsAddThousandsSeparatedCells() {
    TReportForm form(nullptr);
    QVERIFY(form.showReport(reportKinds()[3], {{"1/3", "1,200"}, {"2/3", "300"}}));
    QCOMPARE(cellText(form, 2, 1), QStringLiteral("1500.00"));
  }

  void printoutCarriesTheRangeAndTheNumbersRight() {
    ReportFixture fixture;
    QVERIFY(fixture.start());
    pressReport(*fixture.form, 0);
    QStringList header;
    // Starts at a value no report uses, so the comparison fails if the preview handler never ran.
    int lastLeft = -5;
    std::vector<std::vector<QString>> printed;
    auto seen = halvenor_test::answerNextDialog([&](QWidget* dialog) {
      auto* preview = qobject_cast<TPrintPreviewForm*>(dialog);
      if (preview == nullptr) return;
      header = QStringList(preview->headerLines.begin(), preview->headerLines.end());
      lastLeft = preview->lastLeftColumn;
      if (preview->printedGrid) printed = preview->printedGrid->cells;
      preview->close();
    });
    child<QAction>(fixture.form.get(), "printAction")->trigger();
    QVERIFY(seen->answered);
    QString day = QDate::currentDate().toString(QStringLiteral("yyyy/M/d"));
    QCOMPARE(header.value(1), QStringLiteral("病人報表 F2"));
    QCOMPARE(header.value(2), QStringLiteral("由") + day + QStringLiteral("至") + day);
    QCOMPARE(lastLeft, 2);
    QCOMPARE(int(printed.size()), 4);  // titles, two patients, totals
    QCOMPARE(printed[3][5], QStringLiteral("2000.00"));
  }

  void exportWritesTitlesRowsAndTotals() {
    ReportFixture fixture;
    QVERIFY(fixture.start());
    pressReport(*fixture.form, 3);
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("bookings.xlsx"));
    // The script answers the "open it?" question with no, so the test opens nothing.
    auto script = DialogScript::start({withButton(noCaption)});
    QVERIFY(fixture.form->exportTo(file));
    QVERIFY(script->done());
    QCOMPARE(script->texts.value(0), QStringLiteral("2資料已成功輸出到") + file + QStringLiteral(", 開啟嗎?"));
    TQuorExcel excel(file);
    // Cells are addressed by column then row: row 1 holds the titles, row 2 the single day and row
    // 3 the totals.
    QCOMPARE(excel.getCellText(1, 1), QStringLiteral("日"));
    QCOMPARE(excel.getCellText(2, 1), QStringLiteral("預約次數"));
    QCOMPARE(excel.getCellText(1, 3), QStringLiteral("總數:"));
    // Compared as doubles because the numeric columns are written as numbers, not as the grid's
    // text.
    QCOMPARE(excel.getCellText(2, 2).toDouble(), 2.0);
    QCOMPARE(excel.getCellText(2, 3).toDouble(), 2.0);
  }

  // Cases across month and year ends, and a day number that February lacks, rolling into March in
  // both a common year and a leap year.
  void rangeStartsOneMonthBeforeTomorrow_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("start");
    QTest::newRow("10 December") << QDate(2026, 12, 10) << QDate(2026, 11, 11);
    QTest::newRow("31 January") << QDate(2027, 1, 31) << QDate(2027, 1, 1);
    QTest::newRow("1 January") << QDate(2027, 1, 1) << QDate(2026, 12, 2);
    QTest::newRow("30 March rolls over") << QDate(2026, 3, 30) << QDate(2026, 3, 3);
    QTest::newRow("30 March, leap year") << QDate(2024, 3, 30) << QDate(2024, 3, 2);
  }
  void rangeStartsOneMonthBeforeTomorrow() {
    QFETCH(QDate, today);
    QFETCH(QDate, start);
    QCOMPARE(reportStartDate(today), start);
  }
};

HALVENOR_CLIENT_TEST_MAIN(ReportFormTest)
#include "report_form_qtest.moc"
