// The column width store over the local table ColWidth.
#include "client/shell/col_width.h"

#include <QHeaderView>

#include "client/shell/filled_grid.h"
#include "client/shell/local_settings.h"
#include "engine286/engine.h"
#include "service/schema.h"

dbTableDescriptor ColWidth::dbDescriptor("ColWidth", &parkedTableHome(), sizeof(ColWidth),
                                         &ColWidth::describeFields);

void registerColWidthTable(dbDatabase& db) { bindParkedTables(db, {&ColWidth::dbDescriptor}); }

namespace {

// Selects the rows of `type` into `rows`; the number selected.
int selectType(dbCursor<ColWidth>& rows, ColWidthType type) {
  // The query binds the variable's address: it must outlive the select.
  int32_t typeCode = type;
  dbQuery query;
  query.addString("type=").addIntParameter(&typeCode);
  return rows.selectByQuery(query);
}

void insertRows(ColWidthType type, std::vector<int> const& widths) {
  for (size_t col = 0; col < widths.size(); ++col) {
    ColWidth row;
    row.type = type;
    row.col = static_cast<int1>(col);
    row.width = static_cast<int2>(widths[col]);
    insert(row);
  }
}

// The illness and consultation lists rebuild their rows on every close.
bool replacesRows(ColWidthType type) { return type == cwIllList || type == cwCheckingList; }

}  // namespace

void loadColWidths(ColWidthType type, std::vector<int>& widths) {
  LocalSettingsTransaction transaction;
  dbCursor<ColWidth> rows;
  if (selectType(rows, type) == 0) {
    insertRows(type, widths);
    return;
  }
  for (ColWidth* row = rows.first(); row != nullptr; row = rows.next()) {
    // A row of a column the grid no longer has is left alone.
    if (row->col >= 0 && static_cast<size_t>(row->col) < widths.size()) widths[row->col] = row->width;
  }
}

void saveColWidths(ColWidthType type, std::vector<int> const& widths) {
  LocalSettingsTransaction transaction;
  dbCursor<ColWidth> rows(dbCursorForUpdate);
  int found = selectType(rows, type);
  if (replacesRows(type)) {
    if (found > 0) rows.removeSelected();
    insertRows(type, widths);
  } else {
    if (found == 0) return;
    for (ColWidth* row = rows.first(); row != nullptr; row = rows.next()) {
      if (row->col < 0 || static_cast<size_t>(row->col) >= widths.size()) continue;
      row->width = static_cast<int2>(widths[row->col]);
      rows.update();
    }
  }
}

void loadColWidths(ColWidthType type, QHeaderView& header) {
  std::vector<int> widths = ownSectionSizes(header);
  loadColWidths(type, widths);
  for (int col = 0; col < header.count(); ++col) header.resizeSection(col, widths[col]);
}

void saveColWidths(ColWidthType type, QHeaderView& header) {
  // A last column stretched over the room left keeps its own width.
  saveColWidths(type, ownSectionSizes(header));
}
