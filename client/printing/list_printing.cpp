// The list screens' printing.
#include "client/printing/list_printing.h"

#include "client/printing/print_preview_form.h"
#include "service/schema.h"

bool listWantsLandscape(const PrintGrid& grid) { return grid.totalWidth() > 701; }

void previewListGrid(QWidget* owner, const QTableView& view, const QString& clinicName,
                     const QString& caption, int lastTextColumn) {
  PrintGrid grid = PrintGrid::fromTableView(view);
  // The last text column (an address, a remark) takes the room the page
  // has left instead of cutting its texts.
  grid.fillsPageWidth = true;
  TPrintPreviewForm preview(owner);
  if (listWantsLandscape(grid)) preview.setOrientation(QPageLayout::Landscape);
  preview.printHeader(clinicName, caption, QString());
  preview.printGrid(50, 130, grid, lastTextColumn);
  preview.exec();
}
