// The built-in label layout and the layout lookups.
#include "client/printing/label_layout.h"

#include "client/printing/label_layout_colors.h"
#include "client/printing/label_layout_store.h"
#include "common/text/cp950.h"

namespace {

// Source texts are UTF-8; layouts hold code page 950. Every built-in text
// has a code page 950 form.
std::string cp950(std::string_view utf8) {
  // utf8ToCp950 fills out; every built-in text converts, so out is never left partly filled here.
  std::string out;
  utf8ToCp950(utf8, out);
  return out;
}

// The header's "Times New Roman 13 pixels" is stored as height -13 with weight 400 and character
// set 1; the layout tests build their controls with the same height and face.
FontRecord timesNewRoman13() {
  FontRecord font;
  font.height = -13;
  font.weight = 400;
  font.charSet = 1;
  font.faceName = "Times New Roman";
  return font;
}

LayoutControl textControl(const char* name, LayoutKind kind, int left, int top, int width, int height,
                          std::string text) {
  // Fields not set here keep LayoutControl's defaults, so every text control starts visible and
  // with no picture.
  LayoutControl control;
  control.name = name;
  control.kind = kind;
  control.left = left;
  control.top = top;
  control.width = width;
  control.height = height;
  control.font = timesNewRoman13();
  control.fontColor = colorWindowText;
  // Captions show the panel's face; memos the window colour.
  control.color = kind == LayoutKind::caption ? colorButtonFace : colorWindow;
  control.text = std::move(text);
  return control;
}

}  // namespace

// A linear scan in component order, so the first control with the name wins. The pointer points
// into controls and is invalidated when that vector reallocates, for instance on a later
// push_back.
LayoutControl* LabelLayout::find(std::string_view name) {
  for (LayoutControl& control : controls) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

const LayoutControl* LabelLayout::find(std::string_view name) const {
  // Reuses the non-const search, which changes nothing, and hands back the same pointer viewed as
  // const.
  return const_cast<LabelLayout*>(this)->find(name);
}

std::string joinMemoLines(const std::vector<std::string>& lines) {
  std::string text;
  // The separator goes before every line but the first: {"a", "", "b"} gives "a\r\n\r\nb", and an
  // empty vector gives an empty string.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

LabelLayout builtInLabelLayout() {
  LabelLayout layout;
  layout.formName = labelFormName;
  layout.width = 391;
  layout.height = 440;

  LayoutControl head;
  head.name = labelPanelName;
  head.kind = LayoutKind::panel;
  head.width = 391;
  head.height = 440;
  head.color = colorButtonFace;
  // The panel is pushed first, so in component order it comes before the captions and memos it
  // holds.
  layout.controls.push_back(head);

  const auto caption = LayoutKind::caption;
  layout.controls.push_back(textControl("Label6", caption, 11, 5, 33, 15, cp950("姓名:")));
  layout.controls.push_back(textControl("Label2", caption, 9, 36, 33, 15, cp950("日期:")));
  layout.controls.push_back(textControl("Label1", caption, 10, 57, 33, 15, cp950("藥名:")));
  layout.controls.push_back(textControl("Label3", caption, 10, 88, 33, 15, cp950("說明:")));
  layout.controls.push_back(textControl("Label4", caption, 228, 37, 18, 15, cp950("量:")));

  const auto memo = LayoutKind::memo;
  // The memo names are the constants label printing fills; these sample texts are plain ASCII and
  // need no conversion.
  layout.controls.push_back(textControl(labelPatientName, memo, 48, 6, 281, 32, "Paient Name"));
  layout.controls.push_back(textControl(labelDate, memo, 48, 37, 177, 20, "13/12/2013"));
  layout.controls.push_back(textControl(
      labelDrugName, memo, 48, 56, 280, 33,
      joinMemoLines({cp950("這是藥名 If too long, will change to two "), "lines"})));
  layout.controls.push_back(textControl(
      labelDosage, memo, 48, 88, 281, 129,
      joinMemoLines({cp950("每日服 3 次，每次服 1 粒"), "1 Tablet 3 Times Daily ", "",
                     cp950("餐前/ 後    Before and After meal")})));
  layout.controls.push_back(textControl(labelQuantity, memo, 248, 37, 49, 20, "12"));
  return layout;
}

LabelLayout loadLabelLayout() {
  // Stored rows are applied over the built-in controls. When nothing is stored, the built-in
  // layout comes back unchanged, and the bool from applyStoredLayout is not used.
  LabelLayout layout = builtInLabelLayout();
  applyStoredLayout(layout);
  return layout;
}
