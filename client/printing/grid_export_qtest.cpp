// Export of the printed grid, read back: .xlsx by our reader and by
// openpyxl, .csv, .htm and the .odt's content.xml; the messages of the
// export and a failed write that never reports success.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "client/printing/grid_export.h"
#include "client/printing/print_preview_form.h"
#include "client/printing/sample_grids.h"
#include "client/program/client_test_support.h"
#include "client/shell/xlsx_reader.h"
#include "client/shell/zip_archive.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/run_tool.h"

namespace {

// A report's grid: a hidden column, three text columns,
// two amounts.
PrintGrid reportGrid() {
  // Column 0 is hidden, so this amount lands in sheet column D. Three header rows and two blank
  // rows come first, so grid row 1 becomes workbook row 7.
  PrintGrid grid = sampleDrugGrid(3);
  grid.cells[1][4] = QStringLiteral("1,234.5");
  return grid;
}

QString fileText(const QString& path) {
  QFile file(path);
  // A missing or unreadable file reads as an empty string.
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Exports from a preview that printed `grid` with the report's header,
// answering the success question with No.
bool exportReport(const QString& path, const PrintGrid& grid, int lastLeft,
                  std::shared_ptr<halvenor_test::DialogAnswer>& question) {
  TPrintPreviewForm preview;
  preview.printHeader(QStringLiteral("康和診所"), QStringLiteral("報表"), QStringLiteral("2024/1/1 - 2024/1/31"));
  preview.printGrid(50, 150, grid, lastLeft);
  // The handler is armed before exportTo so it catches the success question that the export
  // raises; Escape answers it No.
  question = halvenor_test::answerNextDialog(halvenor_test::withKey(Qt::Key_Escape));
  bool written = preview.exportTo(path);
  return written;
}

}  // namespace

class GridExportTest : public QObject {
  Q_OBJECT

 private slots:
  // The sheet of a list printout and of a report, as laid out.
  void sheetLayout() {
    PrintGrid list = sampleDrugGrid(2);
    // lastLeftColumn 5 counts the hidden column 0 as narrow, so lastTextColumn is 4. Column 5's
    // place stays empty because the other columns slid left.
    ExportSheet sheet = buildExportSheet(list, {QString(), QString(), QString()}, list.columnCount() - 1);
    QCOMPARE(int(sheet.rows.size()), 3);  // no header rows, no blank rows
    QCOMPARE(sheet.rows[0][0], QStringLiteral("編號"));
    QCOMPARE(sheet.rows[1][0], QStringLiteral("1001"));
    QCOMPARE(sheet.rows[1][5], QString());  // the last column stays empty
    QCOMPARE(int(sheet.rows[1].size()), 6);
    QCOMPARE(sheet.lastTextColumn, 4);

    // The empty second line is skipped, so the third line lands in row 1 and the blank rows fill
    // rows 2 and 3.
    ExportSheet report = buildExportSheet(list, {QStringLiteral("康和診所"), QString(), QStringLiteral("範圍")}, 2);
    QCOMPARE(report.rows[0][0], QStringLiteral("康和診所"));
    QCOMPARE(report.rows[1][0], QStringLiteral("範圍"));
    QCOMPARE(report.rows[2][0], QString());
    QCOMPARE(report.rows[3][0], QString());
    QCOMPARE(report.rows[4][0], QStringLiteral("編號"));
    QCOMPARE(report.lastTextColumn, 1);  // the narrow id column shifts it
    QVERIFY(report.isTextColumn(1) && !report.isTextColumn(2));
  }

  void formatByExtensionIgnoresCase() {
    QCOMPARE(exportFormatOf("a.XLSX"), ExportFormat::Xlsx);
    QCOMPARE(exportFormatOf("a.Csv"), ExportFormat::Csv);
    QCOMPARE(exportFormatOf("a.HTM"), ExportFormat::Html);
    QCOMPARE(exportFormatOf("a.odt"), ExportFormat::Odt);
    QCOMPARE(exportFormatOf("a.doc"), ExportFormat::Unknown);
    QCOMPARE(exportFormatOf("xlsx"), ExportFormat::Unknown);
  }

  void workbookWithBoldAmounts() {
    QTemporaryDir dir;
    // The upper-case extension still picks the workbook writer.
    QString path = dir.filePath("report.XLSX");
    std::shared_ptr<halvenor_test::DialogAnswer> question;
    // lastLeft 3 with the hidden column 0 makes sheet columns A to C text and D and E numbers.
    QVERIFY(exportReport(path, reportGrid(), 3, question));
    // QTRY_VERIFY keeps the event loop running until the question's handler has run.
    QTRY_VERIFY(question->answered);
    // The count 3 is the number of data rows in sampleDrugGrid(3), and the message names the
    // exported path.
    QVERIFY2(question->text.contains(QStringLiteral("3 個資料已成功輸出到") + path + ", 開啟嗎?"),
             qPrintable(question->text));

    Workbook book;
    QString error;
    QVERIFY2(readXlsxWorkbook(path, book, error), qPrintable(error));
    const Sheet& sheet = book.sheets.at(0);
    auto shown = [&](int row, int column) {
      const SheetCell* cell = sheet.find(row, column);
      return cell ? cell->shown : QString();
    };
    QCOMPARE(shown(1, 1), QStringLiteral("康和診所"));
    QCOMPARE(shown(3, 1), QStringLiteral("2024/1/1 - 2024/1/31"));
    QCOMPARE(shown(4, 1), QString());
    QCOMPARE(shown(6, 1), QStringLiteral("編號"));
    QCOMPARE(shown(7, 1), QStringLiteral("1001"));
    QVERIFY(!sheet.find(7, 1)->isNumber);  // a text column keeps its text
    QVERIFY(sheet.find(7, 4)->isNumber);
    QCOMPARE(sheet.find(7, 4)->number, 1234.5);

    // openpyxl reads the file independently. Each line prints the cell reference, data type (s for
    // text, n for number), value, bold flag and number format.
    auto result = halvenor_test::runTool("/usr/bin/python3", {"-c", R"(
import sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).active
for ref in ("A1", "A6", "A7", "C7", "D7", "E7"):
    cell = sheet[ref]
    print(ref, cell.data_type, cell.value, cell.font.b, cell.number_format)
)", path.toStdString()});
    QCOMPARE(result.exitCode, 0);
    QString lines = QString::fromStdString(result.output);
    QVERIFY2(lines.contains("A1 s 康和診所 False General"), qPrintable(lines));
    QVERIFY2(lines.contains("A7 s 1001 False General"), qPrintable(lines));
    QVERIFY2(lines.contains("C7 s 退燒止痛 False General"), qPrintable(lines));
    // D7 is the amount set in reportGrid, parsed despite its grouping comma. E7 shows that a plain
    // number column is bold with the thousands format too.
    QVERIFY2(lines.contains("D7 n 1234.5 True #,##0.00"), qPrintable(lines));
    QVERIFY2(lines.contains("E7 n 1 True #,##0.00"), qPrintable(lines));
  }

  void csvHtmlAndOdt() {
    QTemporaryDir dir;
    PrintGrid grid = reportGrid();
    // Grid row 2 column 2 lands in sheet column 1 of CSV row 7 and exercises the quoting.
    grid.cells[2][2] = QStringLiteral("逗號, \"引號\"");
    std::shared_ptr<halvenor_test::DialogAnswer> question;

    QString csv = dir.filePath("report.csv");
    QVERIFY(exportReport(csv, grid, -1, question));
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    QByteArray bytes = csvFile.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));  // UTF-8, marked
    // The byte-order mark is skipped before splitting on CRLF. Rows 0 to 2 are header lines, rows
    // 3 and 4 are blank, and row 5 is the grid's title row.
    QStringList rows = QString::fromUtf8(bytes.mid(3)).split("\r\n");
    QCOMPARE(rows[0], QStringLiteral("康和診所,,,,,"));
    QCOMPARE(rows[3], QStringLiteral(",,,,,"));
    QCOMPARE(rows[5], QStringLiteral("編號,名稱,功能,總數量,每次數量,"));
    // The field's inner quotes are doubled. Each row has six fields, and the last is empty where
    // the hidden column was dropped.
    QCOMPARE(rows[7], QStringLiteral("1002,\"逗號, \"\"引號\"\"\",抗生素,107,2,"));

    QString htm = dir.filePath("report.htm");
    QVERIFY(exportReport(htm, grid, 3, question));
    QString html = fileText(htm);
    QVERIFY(html.contains(QStringLiteral("<td>康和診所</td>")));
    QVERIFY(html.contains(QStringLiteral("<td>逗號, &quot;引號&quot;</td>")));
    // Column 3 lies past the last text column, so its cell is right-aligned; the comma-grouped
    // text goes out as written.
    QVERIFY(html.contains(QStringLiteral("<td align=\"right\">1,234.5</td>")));

    QString odt = dir.filePath("report.odt");
    QVERIFY(exportReport(odt, grid, 3, question));
    // The .odt is read as a zip archive, and the table's text is looked for in its content.xml.
    ZipArchive zip;
    QString error;
    QVERIFY2(zip.open(odt, error), qPrintable(error));
    QByteArray content;
    QVERIFY2(zip.read("content.xml", content, error), qPrintable(error));
    QString xml = QString::fromUtf8(content);
    QVERIFY(xml.contains(QStringLiteral("康和診所")));
    QVERIFY(xml.contains(QStringLiteral("退燒止痛")));
    QVERIFY(xml.contains(QStringLiteral("table:table-row")));
  }

  // An existing file: the question; No keeps it, Yes replaces it.
  void overwriteIsAskedFirst() {
    QTemporaryDir dir;
    QString path = dir.filePath("kept.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();

    TPrintPreviewForm preview;
    preview.printGrid(50, 130, sampleDrugGrid(1), -1);
    // Escape answers the replace question No, so exportTo fails and the file keeps its old
    // content.
    auto replace = halvenor_test::answerNextDialog(halvenor_test::withKey(Qt::Key_Escape));
    QVERIFY(!preview.exportTo(path));
    QVERIFY(replace->answered);
    QVERIFY(replace->text.contains(QStringLiteral("檔案存在, 取代它嗎?")));
    QCOMPARE(fileText(path), QStringLiteral("old"));

    // Yes; then comes the success question with the count 1 (one data row).
    std::shared_ptr<halvenor_test::DialogAnswer> success;
    // The success handler is armed inside the replace handler, before F4 answers Yes. That way it
    // catches the next dialog rather than this one.
    replace = halvenor_test::answerNextDialog([&success](QWidget* dialog) {
      success = halvenor_test::answerNextDialog(halvenor_test::withKey(Qt::Key_Escape));
      halvenor_test::pressKey(dialog, Qt::Key_F4);
    });
    QVERIFY(preview.exportTo(path));
    QVERIFY(success && success->answered);
    QVERIFY(success->text.contains(QStringLiteral("1 個資料已成功輸出到")));
    QVERIFY(fileText(path).contains(QStringLiteral("撲熱息痛1")));
  }

  // A write that fails, or a type no writer knows, says so and never asks
  // the success question; without a printed grid there is nothing to do.
  void failuresAreReportedNotSucceeded() {
    QTemporaryDir dir;
    TPrintPreviewForm empty;
    // byClosing dismisses the message that a preview with nothing printed shows instead of
    // exporting.
    auto none = halvenor_test::answerNextDialog(halvenor_test::byClosing());
    QVERIFY(!empty.exportTo(dir.filePath("x.csv")));
    QVERIFY(none->text.contains(QStringLiteral("無法使用這功能.")));

    TPrintPreviewForm preview;
    preview.printGrid(50, 130, sampleDrugGrid(2), -1);
    // Two paths in a missing folder and one type without a writer: each must show the same failure
    // message and leave no file behind.
    for (QString path : {dir.filePath("no-folder/x.xlsx"), dir.filePath("no-folder/x.csv"),
                         dir.filePath("x.doc")}) {
      auto failed = halvenor_test::answerNextDialog(halvenor_test::byClosing());
      QVERIFY(!preview.exportTo(path));
      QTRY_VERIFY(failed->answered);
      QVERIFY2(failed->text.contains(QStringLiteral("檔案可能使用中, 不能寫入.")), qPrintable(path));
      QVERIFY(!QFile::exists(path));
    }
    // After the failed exports, the preview still reports lastLeftColumn 5 for the six-column grid
    // printed with -1.
    QCOMPARE(preview.lastLeftColumn, 5);
  }
};

HALVENOR_CLIENT_TEST_MAIN(GridExportTest)
#include "grid_export_qtest.moc"
