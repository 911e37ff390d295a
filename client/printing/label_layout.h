// The label layout as data: the controls of a laid-out window (captions,
// memos, the panel they sit on...) with their geometry, font, colours,
// text and visibility, and the window's own size. The designer window
// (label_print_form.h) shows and edits one; label printing reads one
// without any window: loadLabelLayout() gives the built-in label with the
// stored layout applied.
//
// Units are window pixels (1/96 inch on paper), positions relative to the
// parent panel. Texts are code page 950 bytes, converted only where a
// widget shows them; memo lines are joined by "\r\n".
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/printing/font_record.h"

// The kinds of control a layout row can describe; what a row stores and
// loads depends on it.
enum class LayoutKind {
  caption,  // a static text
  edit,     // a one-line edit
  memo,     // a multi-line text
  shape,    // a filled shape
  panel,    // a panel holding other controls
  image,    // a picture, stored as JPEG
};

struct LayoutControl {
  std::string name;  // the control's name, unique in its window
  LayoutKind kind = LayoutKind::caption;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  FontRecord font;        // captions, edits and memos
  int32_t fontColor = 0;  // captions, edits and memos (colour code, label_layout_colors.h)
  int32_t color = 0;      // background, or the fill of shapes and panels
  std::string text;       // captions, edits and memos: code page 950
  bool visible = true;
  std::string picture;    // images: the bytes of a JPEG file, or empty

  bool operator==(const LayoutControl&) const = default;
};

struct LabelLayout {
  std::string formName;  // the window's name: the key of its stored rows
  int width = 0;         // the window's size
  int height = 0;
  std::vector<LayoutControl> controls;  // in the window's component order

  // The control named `name`, or null.
  LayoutControl* find(std::string_view name);
  const LayoutControl* find(std::string_view name) const;

  bool operator==(const LabelLayout&) const = default;
};

// The name of the label window, and of its stored layout.
inline constexpr char labelFormName[] = "LabelPrintForm";
// The label's panel and its five memos, which label printing fills.
inline constexpr char labelPanelName[] = "head";
inline constexpr char labelPatientName[] = "name";
inline constexpr char labelDate[] = "date";
inline constexpr char labelDrugName[] = "drugName";
inline constexpr char labelDosage[] = "label";
inline constexpr char labelQuantity[] = "quantity";

// The label as the program ships it: a 391 x 440 window, the panel `head`
// filling it, five captions and five memos with sample texts, all in
// Times New Roman 13 pixels.
LabelLayout builtInLabelLayout();

// The label as it prints: the built-in layout with the stored rows of the
// label window applied (label_layout_store.h). Reads the local database.
LabelLayout loadLabelLayout();

// Memo text <-> lines: lines are joined by "\r\n"; splitting accepts "\r\n"
// and "\n".
std::string joinMemoLines(const std::vector<std::string>& lines);
