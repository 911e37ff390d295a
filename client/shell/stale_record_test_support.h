// For the window tests of the editors: what the form that sets a stored
// record beside the typed work (TStaleRecordForm) lists, and its buttons.
#pragma once

#include <QString>
#include <QStringList>
#include <QTableWidget>

#include "client/shell/stale_record_form.h"
#include "tests/support/gui_test_support.h"

namespace stale_test {

// Its rows as "caption: stored | typed"; empty for another dialog.
inline QStringList rowsOf(QWidget* dialog) {
  QStringList rows;
  if (qobject_cast<TStaleRecordForm*>(dialog) == nullptr) return rows;
  auto* fields = halvenor_test::child<QTableWidget>(dialog, "fields");
  for (int r = 0; r < fields->rowCount(); r++) {
    rows << fields->item(r, 0)->text() + QStringLiteral(": ") + fields->item(r, 1)->text() + QStringLiteral(" | ") +
                fields->item(r, 2)->text();
  }
  return rows;
}

inline const QString saveTypedCaption = QStringLiteral("以你輸入的資料儲存 F8");
inline const QString loadStoredCaption = QStringLiteral("載入已儲存的資料");
inline const QString backCaption = QStringLiteral("返回 Esc");

}  // namespace stale_test
