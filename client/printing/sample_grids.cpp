// Sample grids.
#include "client/printing/sample_grids.h"

#include "client/printing/page_model.h"

PrintGrid sampleDrugGrid(int rows) {
  static const char16_t* names[] = {u"撲熱息痛", u"阿莫西林", u"止咳水", u"維他命丙", u"胃藥"};
  static const char16_t* uses[] = {u"退燒止痛", u"抗生素", u"止咳", u"補充", u"胃痛"};
  PrintGrid grid;
  grid.font = printFont(10);
  // The first column has width 0, so the ID column is carried in the grid but not shown.
  grid.columnWidths = {0, 60, 200, 200, 80, 80};
  // Only the title row is fixed.
  grid.fixedRows = 1;
  grid.cells.push_back({QStringLiteral("ID"), QStringLiteral("編號"), QStringLiteral("名稱"),
                        QStringLiteral("功能"), QStringLiteral("總數量"), QStringLiteral("每次數量")});
  grid.rowHeights.push_back(24);
  for (int r = 0; r < rows; ++r) {
    // Each row's values come from r; for r = 7 they are ID 8207, number 1008, names[2] plus "8",
    // uses[2], total 100 + 49 % 500 = 149 and per-dose 1 + 7 % 3 = 2.
    grid.cells.push_back({QString::number(8200 + r), QString::number(1001 + r),
                          QString::fromUtf16(names[r % 5]) + QString::number(r + 1),
                          QString::fromUtf16(uses[r % 5]), QString::number(100 + r * 7 % 500),
                          QString::number(1 + r % 3)});
    grid.rowHeights.push_back(24);
  }
  return grid;
}
