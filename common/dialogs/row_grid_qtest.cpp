// RowModel and RowGrid: what a window relies on when it shows its rows:
// each row's record id and cells as set, "" and 0 outside the rows, edits
// that reach the view (its signals), rows found by record id or cell, the
// hidden columns of width 0, and the selection read back as a row and its
// record id.
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include "common/dialogs/row_grid.h"
#include "tests/support/gui_test_support.h"

namespace {

std::vector<GridColumn> threeColumns() {
  return {{QStringLiteral("編號"), 80}, {QStringLiteral("名稱"), 200}, {QStringLiteral("金額"), 60, true}};
}

// Rows 11, 12 and 13; row 12 has one cell only.
std::vector<GridRow> threeRows() {
  return {{11, {"A1", "Ann", "1.00"}}, {12, {"B2"}}, {13, {"C3", "Cat", "3.00"}}};
}

}  // namespace

class RowGridTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsReadBackAsSetAndEmptyOutside_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("oid");
    QTest::newRow("first cell") << 0 << 0 << "A1" << 11;
    QTest::newRow("last cell") << 2 << 2 << "3.00" << 13;
    QTest::newRow("missing cell of a short row") << 1 << 2 << "" << 12;
    QTest::newRow("column beyond") << 0 << 3 << "" << 11;
    QTest::newRow("negative column") << 0 << -1 << "" << 11;
    QTest::newRow("row beyond") << 3 << 0 << "" << 0;
    QTest::newRow("negative row") << -1 << 0 << "" << 0;
  }
  void rowsReadBackAsSetAndEmptyOutside() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, oid);
    RowModel model(threeColumns());
    model.setRows(threeRows());
    QCOMPARE(model.cell(row, column), text);
    QCOMPARE(model.oid(row), oid);
    // The view reads the same through the model's interface.
    QCOMPARE(model.data(model.index(row, column)).toString(), text);
  }

  void modelShowsTitlesAlignmentAndWholeRows() {
    RowModel model(threeColumns());
    model.setRows(threeRows());
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("名稱"));
    QVERIFY(!model.headerData(3, Qt::Horizontal).isValid());
    auto alignment = [&](int column) {
      return Qt::Alignment(model.data(model.index(0, column), Qt::TextAlignmentRole).toInt());
    };
    QCOMPARE(alignment(0), Qt::AlignLeft | Qt::AlignVCenter);
    QCOMPARE(alignment(2), Qt::AlignRight | Qt::AlignVCenter);
    // A short row reads one text per column.
    QCOMPARE(model.cells(1), (QStringList{"B2", "", ""}));
    // New columns keep the rows.
    model.setColumns({{QStringLiteral("編號"), 80}});
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.cells(2), QStringList{"C3"});
  }

  // Edits change what the rows hold and tell the view so.
  void editsReachTheRowsAndTheView() {
    RowModel model(threeColumns());
    model.setRows(threeRows());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    model.setCell(1, 2, QStringLiteral("2.00"));  // beyond the short row's cells
    QCOMPARE(model.cells(1), (QStringList{"B2", "", "2.00"}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), model.index(1, 2));
    model.setCell(3, 0, QStringLiteral("nowhere"));
    model.setCell(0, 3, QStringLiteral("nowhere"));
    QCOMPARE(changed.size(), 1);

    model.insertRow(0, {20, {"N0"}});
    model.insertRow(99, {21, {"N9"}});  // past the end: appended
    model.insertRow(-5, {22, {"M5"}});  // before the start: first
    model.appendRow({23, {"Z"}});
    QCOMPARE(inserted.size(), 4);
    QList<int32_t> oids;
    for (int r = 0; r < model.rowCount(); r++) oids.append(model.oid(r));
    QCOMPARE(oids, (QList<int32_t>{22, 20, 11, 12, 13, 21, 23}));

    model.removeRow(7);
    model.removeRow(-1);
    QCOMPARE(removed.size(), 0);
    model.removeRow(1);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(model.oid(1), 11);
    QCOMPARE(model.rowCount(), 6);

    // A replacement resets the view and hands back the rows it replaced.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    std::vector<GridRow> replaced = model.replaceRows({{31, {"R1"}}});
    QCOMPARE(reset.size(), 1);
    QCOMPARE(replaced.size(), size_t(6));
    QCOMPARE(replaced[0].oid, 22);
    QCOMPARE(replaced[1].cells, (QStringList{"A1", "Ann", "1.00"}));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.cell(0, 0), QStringLiteral("R1"));

    model.clearRows();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.oid(0), 0);
  }

  void rowsAreFoundByRecordIdOrCell() {
    RowModel model(threeColumns());
    std::vector<GridRow> rows = threeRows();
    rows.push_back({12, {"A1", "Ann again"}});  // a second row of record 12, a second "A1"
    model.setRows(std::move(rows));
    QCOMPARE(model.findOid(12), 1);  // the first
    QCOMPARE(model.findOid(99), -1);
    QCOMPARE(model.findCell(0, QStringLiteral("A1")), 0);
    QCOMPARE(model.findCell(1, QStringLiteral("Ann again")), 3);
    QCOMPARE(model.findCell(1, QStringLiteral("B2")), -1);  // another column's text
    QCOMPARE(model.findCell(2, QString()), 1);              // a missing cell reads ""
  }

  void gridHidesColumnsOfNoWidthAndReadsTheSelection() {
    RowGrid grid({{QStringLiteral("ID"), 0}, {QStringLiteral("名稱"), 120}});
    grid.rows().setRows({{31, {"x", "one"}}, {32, {"y", "two"}}});
    QVERIFY(grid.isColumnHidden(0));
    QVERIFY(!grid.isColumnHidden(1));
    QCOMPARE(grid.columnWidth(1), 120);
    // A hidden column's cells are kept.
    QCOMPARE(grid.rows().cell(1, 0), QStringLiteral("y"));

    QCOMPARE(grid.selectedRow(), -1);
    QCOMPARE(grid.selectedOid(), 0);
    grid.selectRow(1);
    QCOMPARE(grid.selectedRow(), 1);
    QCOMPARE(grid.selectedOid(), 32);
    // One row at a time.
    grid.selectRow(0);
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);
    QCOMPARE(grid.selectedOid(), 31);

    // New columns bring their own widths; a width of 0 hides.
    grid.setColumns({{QStringLiteral("名稱"), 90}, {QStringLiteral("ID"), 0}});
    QVERIFY(!grid.isColumnHidden(0));
    QVERIFY(grid.isColumnHidden(1));
    QCOMPARE(grid.columnWidth(0), 90);
  }
};

HALVENOR_GUI_TEST_MAIN(RowGridTest)
#include "row_grid_qtest.moc"
