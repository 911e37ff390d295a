// The column width store in a real local database (a scratch data file).
#include "client/shell/col_width.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "client/shell/shell_test_support.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/schema.h"

namespace {

// The client's local database, as the client registers it, opened in the
// scratch folder for the suite and closed after it, so that its shared
// objects go with it.
class ColWidthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool registered = false;
    if (!registered) {
      registered = true;
      registerClientSchema(database);
      registerColWidthTable(database);
    }
    static std::string name = "ColWidthTest" + std::to_string(getpid());
    std::string file = shell_test::scratchPath(QString::fromStdString(name + ".quor")).toStdString();
    ASSERT_TRUE(database.open(name.c_str(), file.c_str()));
  }
  static void TearDownTestSuite() { database.close(); }
  void TearDown() override {
    // Each test starts from an empty table.
    dbCursor<ColWidth> rows(dbCursorForUpdate);
    if (rows.select() > 0) rows.removeSelected();
    database.commit();
  }

  // The stored rows of `type` as (col, width) in selection order.
  static std::vector<std::pair<int, int>> stored(ColWidthType type) {
    std::vector<std::pair<int, int>> rows;
    dbCursor<ColWidth> cursor;
    for (ColWidth* row = cursor.select() > 0 ? cursor.first() : nullptr; row; row = cursor.next()) {
      if (row->type == type) rows.emplace_back(row->col, row->width);
    }
    return rows;
  }
  using Rows = std::vector<std::pair<int, int>>;
};

}  // namespace

// Each call is its own transaction: what it stored survives a rollback
// right after it, for the in-place and the replacing lists alike.
TEST_F(ColWidthTest, EveryCallCommitsWhatItStored) {
  for (ColWidthType type : {cwDrugList, cwIllList}) {
    SCOPED_TRACE(int(type));
    std::vector<int> widths = {1, 90, 150};
    loadColWidths(type, widths);
    database.rollback();
    EXPECT_EQ(stored(type), (Rows{{0, 1}, {1, 90}, {2, 150}}));
    widths[1] = 60;
    saveColWidths(type, widths);
    database.rollback();
    EXPECT_EQ(stored(type), (Rows{{0, 1}, {1, 60}, {2, 150}}));
  }
}

TEST_F(ColWidthTest, FirstLoadStoresTheDesignWidthsLaterLoadsApplyTheStoredOnes) {
  std::vector<int> design = {1, 80, 200, 100};
  std::vector<int> shown = design;
  loadColWidths(cwPatientList, shown);
  EXPECT_EQ(shown, design);
  EXPECT_EQ(stored(cwPatientList), (Rows{{0, 1}, {1, 80}, {2, 200}, {3, 100}}));

  shown[2] = 333;
  saveColWidths(cwPatientList, shown);
  std::vector<int> next = design;
  loadColWidths(cwPatientList, next);
  EXPECT_EQ(next, (std::vector<int>{1, 80, 333, 100}));
}

// Update in place (patient, drug, booking, label text) against replace
// (illness, consultation): a screen whose grid lost a column.
TEST_F(ColWidthTest, SaveFormsDifferByScreen) {
  struct Case {
    ColWidthType type;
    bool replaces;
  };
  for (Case c : {Case{cwPatientList, false}, Case{cwDrugList, false}, Case{cwBookingList, false},
                 Case{cwLabelList, false}, Case{cwIllList, true}, Case{cwCheckingList, true}}) {
    SCOPED_TRACE(int(c.type));
    std::vector<int> widths = {1, 50, 60};
    loadColWidths(c.type, widths);
    saveColWidths(c.type, {1, 70});
    Rows expected = c.replaces ? Rows{{0, 1}, {1, 70}} : Rows{{0, 1}, {1, 70}, {2, 60}};
    EXPECT_EQ(stored(c.type), expected);
  }
}

TEST_F(ColWidthTest, UpdateInPlaceWithoutRowsStoresNothing) {
  saveColWidths(cwDrugList, {1, 60, 200});
  EXPECT_TRUE(stored(cwDrugList).empty());
  saveColWidths(cwIllList, {1, 100});
  EXPECT_EQ(stored(cwIllList), (Rows{{0, 1}, {1, 100}}));
}

TEST_F(ColWidthTest, ScreensKeepTheirOwnRowsAndRowsOutsideTheGridAreSkipped) {
  std::vector<int> patient = {1, 80, 200};
  loadColWidths(cwPatientList, patient);
  std::vector<int> label = {1, 60, 500};
  loadColWidths(cwLabelList, label);
  saveColWidths(cwLabelList, {1, 61, 501});

  std::vector<int> shorter = {1, 80};  // a grid with one column fewer
  loadColWidths(cwPatientList, shorter);
  EXPECT_EQ(shorter, (std::vector<int>{1, 80}));
  std::vector<int> labelAgain = {1, 60, 500};
  loadColWidths(cwLabelList, labelAgain);
  EXPECT_EQ(labelAgain, (std::vector<int>{1, 61, 501}));
  EXPECT_EQ(stored(cwPatientList), (Rows{{0, 1}, {1, 80}, {2, 200}}));
}
