// What the print preview's layer costs over the bare libraries, in one run:
//
//   grid to PDF    a 10,000-row list laid out into preview pages (the page
//                  model) and replayed onto a PDF device, against the same
//                  cells drawn straight onto a PDF device with QPainter at
//                  the same places, page breaks included;
//   grid to xlsx   the same grid exported as .xlsx through the export sheet
//                  and our workbook writer, against libxlsxwriter writing
//                  the same cells (text columns as strings, amounts as bold
//                  "#,##0.00" numbers) itself.
//
// Both PDF runs write into memory; both workbooks go to the same scratch
// folder.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "bench/bench_support.h"
#include "client/printing/grid_export.h"
#include "client/printing/page_model.h"
#include "client/printing/print_grid.h"
#include "client/printing/sample_grids.h"

namespace {

const int kRows = bench::sized(10000, 200);
constexpr int kLastLeft = 3;  // a report: two amount columns at the right

void ensureApplication() {
  static int argc = 1;
  static char name[] = "printing_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
}

const PrintGrid& grid() {
  static PrintGrid sample = sampleDrugGrid(kRows);
  return sample;
}

void setUpPdf(QPdfWriter& writer) {
  writer.setResolution(1200);
  writer.setPageSize(QPageSize(QSizeF(210, 297), QPageSize::Millimeter));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
}

void BM_GridToPdf_PreviewLayer(benchmark::State& state) {
  ensureApplication();
  int pages = 0;
  for (auto _ : state) {
    PageModel model;
    layoutGrid(model, 50, 130, grid(), kLastLeft);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QPdfWriter writer(&out);
    setUpPdf(writer);
    model.replay(writer, 1, model.pageCount());
    pages = model.pageCount();
    benchmark::DoNotOptimize(out.data().size());
  }
  state.counters["pages"] = pages;
}

// The same drawing without the page model: positions, insets, alignment
// and page breaks worked out in place, straight onto the painter.
void BM_GridToPdf_BareQPainter(benchmark::State& state) {
  ensureApplication();
  const PrintGrid& g = grid();
  const double mm = 96.0 / 25.4;
  int pages = 0;
  for (auto _ : state) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QPdfWriter writer(&out);
    setUpPdf(writer);
    QPainter painter(&writer);
    double dpi = writer.logicalDpiX();
    painter.scale(dpi / 96.0, dpi / 96.0);
    QFont font(g.font);
    font.setPointSizeF(g.font.pointSizeF() * 96.0 / dpi);
    painter.setFont(font);
    const double bottom = 297 * mm - 5 * mm;
    pages = 1;
    auto drawRow = [&](int row, double top) {
      double left = 50;
      for (int c = 0; c < g.columnCount(); ++c) {
        double width = (c == 0 && g.columnWidths[c] < 5) ? 0 : g.columnWidths[c];
        if (width > 0 && !g.cell(row, c).isEmpty()) {
          int flags = (c <= kLastLeft ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignRight | Qt::AlignVCenter) |
                      Qt::TextSingleLine;
          painter.drawText(QRectF(left + mm, top + mm, width - 2 * mm, g.rowHeights[row] - 2 * mm), flags,
                           g.cell(row, c));
        }
        left += width;
      }
    };
    double top = 130;
    for (int row = 0; row < g.rowCount(); ++row) {
      if (top + g.rowHeights[row] > bottom) {
        writer.newPage();
        ++pages;
        top = 15 * mm;
        drawRow(0, top);
        top += g.rowHeights[0];
      }
      drawRow(row, top);
      top += g.rowHeights[row];
    }
    painter.end();
    benchmark::DoNotOptimize(out.data().size());
  }
  state.counters["pages"] = pages;
}

QString scratchFile(const char* name) {
  static QTemporaryDir dir;
  return dir.filePath(name);
}

void BM_GridToXlsx_ExportLayer(benchmark::State& state) {
  ensureApplication();
  QString path = scratchFile("export.xlsx");
  for (auto _ : state) {
    ExportSheet sheet = buildExportSheet(grid(), {QStringLiteral("康和診所"), QStringLiteral("藥物"), QString()},
                                         kLastLeft);
    QString error;
    if (!writeExportSheet(sheet, path, error)) state.SkipWithError(qPrintable(error));
  }
}

// libxlsxwriter writing the same cells: header lines, blank rows, the grid
// without its hidden column, amounts as bold numbers.
void BM_GridToXlsx_BareLibxlsxwriter(benchmark::State& state) {
  ensureApplication();
  const PrintGrid& g = grid();
  QByteArray path = QFile::encodeName(scratchFile("bare.xlsx"));
  for (auto _ : state) {
    lxw_workbook* book = workbook_new(path.constData());
    lxw_format* amount = workbook_add_format(book);
    format_set_bold(amount);
    format_set_num_format(amount, "#,##0.00");
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 0, "康和診所", nullptr);
    worksheet_write_string(sheet, 1, 0, "藥物", nullptr);
    for (int row = 0; row < g.rowCount(); ++row) {
      int column = 0;
      for (int c = 0; c < g.columnCount(); ++c) {
        if (g.columnWidths[c] < 6) continue;
        const QString& text = g.cell(row, c);
        if (!text.isEmpty()) {
          QString plain = text;
          plain.remove(',');
          bool number = false;
          double value = column > kLastLeft - 1 ? plain.toDouble(&number) : 0;
          if (number) {
            worksheet_write_number(sheet, row + 4, column, value, amount);
          } else {
            QByteArray utf8 = text.toUtf8();
            worksheet_write_string(sheet, row + 4, column, utf8.constData(),
                                   column > kLastLeft - 1 ? amount : nullptr);
          }
        }
        ++column;
      }
    }
    if (workbook_close(book) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
  }
}

}  // namespace

BENCHMARK(BM_GridToPdf_PreviewLayer)->Unit(benchmark::kMillisecond)->MinTime(bench::sized(2.0, 0.01));
BENCHMARK(BM_GridToPdf_BareQPainter)->Unit(benchmark::kMillisecond)->MinTime(bench::sized(2.0, 0.01));
BENCHMARK(BM_GridToXlsx_ExportLayer)->Unit(benchmark::kMillisecond)->MinTime(bench::sized(2.0, 0.01));
BENCHMARK(BM_GridToXlsx_BareLibxlsxwriter)->Unit(benchmark::kMillisecond)->MinTime(bench::sized(2.0, 0.01));
