// Reading and writing label layouts and the label printer setting in the
// client's local database (tables of label_layout_tables.h).
//
// A stored layout is the FieldRecord rows whose formName is the window's
// name: one per control, in the window's component order, then the window
// row (fieldName = the window's name, Width and Height = its size). What a
// row carries, by the control's kind:
//   caption, edit, memo: geometry, the 60-byte font record, font colour,
//                        background colour, text, visibility
//   shape, panel:        geometry, fill colour, visibility; Font empty,
//                        value ""
//   image:               geometry, visibility, Font = the picture as a JPEG
//                        file (empty without a picture), value ""
// Loading applies the same fields back, with two exceptions kept from the
// layouts already in use: an edit's visibility is not loaded, and a font
// record shorter than 60 bytes is ignored (the control keeps its font).
// Controls without a row keep what they have; rows without a control are
// ignored.
//
// Each call is a transaction of its own and commits (local_settings.h).
// Thread-safety: GUI thread only (the local database's one thread).
#pragma once

#include <string>

#include "client/printing/label_layout.h"

// True when any row of `formName` is stored.
bool hasStoredLayout(const std::string& formName);

// Applies the stored rows of `layout.formName` to `layout`; false (and
// `layout` unchanged) when there are none.
bool applyStoredLayout(LabelLayout& layout);

// Inserts the rows of `layout` (old rows are not removed: see
// removeStoredLayout).
void storeLayout(const LabelLayout& layout);

// Removes every row of `formName`; the number removed.
int removeStoredLayout(const std::string& formName);

// The label printer and label size.
struct LabelPrinterSetting {
  int printerIndex = 0;      // index into the platform's printer list
  double labelWidth = 75;    // millimetres; 0 disables label printing
  double labelHeight = 50;

  bool operator==(const LabelPrinterSetting&) const = default;
};

// The stored setting; when there is no row yet, inserts {0, 75, 50} and
// gives that.
LabelPrinterSetting readOrCreatePrinterSetting();

// Updates the stored row from `setting` (the sizes stored as real4); false
// when there is no row.
bool updatePrinterSetting(const LabelPrinterSetting& setting);

// The designer's save, in one transaction: updatePrinterSetting(setting),
// the old rows of `layout.formName` removed, then storeLayout(layout).
void replaceStoredLayout(const LabelLayout& layout, const LabelPrinterSetting& setting);
