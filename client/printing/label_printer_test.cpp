// Which printer and paper a label goes to.
#include "client/printing/label_printer.h"

#include <gtest/gtest.h>

#include <cmath>

// Index 3 is one past the three-printer list. With "Backup" as the default this gives item 2; an
// empty default name gives item 0. An empty list gives item -1 and no missing flag, whatever the
// index.
TEST(LabelPrinterTest, StoredIndexOrTheDefaultPrinter) {
  const QStringList printers = {"Office", "Label", "Backup"};
  struct Case {
    const char* what;
    int stored;
    QStringList list;
    QString defaultPrinter;
    int item;
    bool missing;
  } cases[] = {
      {"the stored printer", 1, printers, "Office", 1, false},
      {"the first printer", 0, printers, "Backup", 0, false},
      {"gone: the default", 3, printers, "Backup", 2, true},
      {"negative: the default", -1, printers, "Label", 1, true},
      {"gone, no default: the first", 7, printers, "", 0, true},
      {"no printer at all: a PDF file", 0, {}, "", -1, false},
      {"no printer at all, any index", 5, {}, "", -1, false},
  };
  for (const Case& c : cases) {
    LabelPrinterChoice choice = chooseLabelPrinter(c.stored, c.list, c.defaultPrinter);
    EXPECT_EQ(choice.item, c.item) << c.what;
    EXPECT_EQ(choice.missing, c.missing) << c.what;
  }
}

TEST(LabelPrinterTest, OnlyASizeThatMakesAPagePrints) {
  EXPECT_TRUE(labelSizeProblem(75, 50).isEmpty());
  // Any positive width and height make a page, however small.
  EXPECT_TRUE(labelSizeProblem(0.5, 0.5).isEmpty());
  EXPECT_EQ(labelSizeProblem(0, 50), QStringLiteral("標籤寬度是 0: 標籤列印已關閉, 請先設定標籤紙張大小."));
  // Negative, zero-height and NaN sizes must all give a message; NaN is refused because every
  // comparison with it is false.
  for (auto [width, height] : {std::pair{-5.0, 50.0}, {75.0, 0.0}, {75.0, -1.0}, {std::nan(""), 50.0}}) {
    EXPECT_FALSE(labelSizeProblem(width, height).isEmpty()) << width << " x " << height;
  }
}

TEST(LabelPrinterTest, EachJobHasItsOwnFile) {
  EXPECT_EQ(labelJobFileName("/tmp/labels.pdf", 1), QStringLiteral("/tmp/labels-1.pdf"));
  // Only the last suffix is replaced; dots earlier in the name stay.
  EXPECT_EQ(labelJobFileName("/tmp/out/a.b.pdf", 12), QStringLiteral("/tmp/out/a.b-12.pdf"));
  // A name without a suffix gets ".pdf" after the job number.
  EXPECT_EQ(labelJobFileName("/tmp/labels", 2), QStringLiteral("/tmp/labels-2.pdf"));
}
