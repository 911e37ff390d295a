// The rows of a reply whose first text is the record's id ("8203", then
// the row's cells), as the grids keep them: the id read once into
// GridRow::oid, the cells after it in GridRow::cells.
//
// Thread-safety: pure functions.
#pragma once

#include <QStringList>
#include <vector>

#include "common/dialogs/row_grid.h"

// A record id the server sent as text; 0 (no record) when it is not a
// number.
int32_t recordIdFromText(const QString& text);
// A first text that is not a number gives oid 0 (a row of no record).
GridRow oidRow(const QStringList& texts);
std::vector<GridRow> oidRows(const std::vector<QStringList>& rows);
