// Label layouts and the printer setting over FieldRecord and PrinterSetting.
#include "client/printing/label_layout_store.h"

#include <map>

#include "client/printing/label_layout_tables.h"
#include "client/shell/local_settings.h"
#include "engine286/engine.h"

namespace {

// Selects the rows of `formName` into `rows`. The query binds the name's
// characters: `formName` must outlive the cursor's use of the selection.
int selectForm(dbCursor<FieldRecord>& rows, const std::string& formName) {
  dbQuery query;
  query.addString("formName=").addString(formName.c_str());
  return rows.selectByQuery(query);
}

// The three kinds whose rows carry a font record, font colour and text; insertRow uses it to
// choose what goes into Font.
bool hasFont(LayoutKind kind) {
  return kind == LayoutKind::caption || kind == LayoutKind::edit || kind == LayoutKind::memo;
}

// Copies exactly `length()` bytes, zero bytes included, so a StoredRow keeps no pointer into the
// cursor's data.
std::string arrayBytes(const dbArray<int1>& array) {
  return std::string(reinterpret_cast<const char*>(array.get()), array.length());
}

// A stored row, copied out of the data file.
struct StoredRow {
  int top, left, width, height;
  std::string font;
  int32_t fontColor, color;
  std::string value;
  bool visible;
};

// Geometry is always applied; the other fields are applied by kind. For example, an edit row with
// Visible false still leaves the edit visible, and a shape row's text is ignored.
void applyRow(LayoutControl& control, const StoredRow& row) {
  control.top = row.top;
  control.left = row.left;
  control.width = row.width;
  control.height = row.height;
  switch (control.kind) {
    case LayoutKind::caption:
    case LayoutKind::edit:
    case LayoutKind::memo:
      // A record cut short carries no font: the control keeps its own.
      if (auto font = decodeFontRecord(row.font)) control.font = *font;
      control.fontColor = row.fontColor;
      control.color = row.color;
      control.text = row.value;
      if (control.kind != LayoutKind::edit) control.visible = row.visible;
      break;
    case LayoutKind::shape:
    case LayoutKind::panel:
      control.color = row.color;
      control.visible = row.visible;
      break;
    case LayoutKind::image:
      control.visible = row.visible;
      // An empty Font leaves the image's picture as it is; otherwise the stored JPEG bytes replace
      // it.
      if (!row.font.empty()) control.picture = row.font;
      break;
  }
}

// A null `control` writes the window row: only the names and the given size are set, and every
// other field keeps FieldRecord's defaults (Top 0, Left 0, Visible true, Color 0, value "").
void insertRow(const std::string& formName, const std::string& fieldName, const LayoutControl* control,
               int width, int height) {
  FieldRecord row;
  std::string fontBytes;
  std::string value;
  row.formName = formName.c_str();
  row.fieldName = fieldName.c_str();
  row.Width = width;
  row.Height = height;
  if (control != nullptr) {
    row.Top = control->top;
    row.Left = control->left;
    row.Color = control->color;
    row.Visible = control->visible;
    if (hasFont(control->kind)) {
      fontBytes = encodeFontRecord(control->font);
      row.FontColor = control->fontColor;
      value = control->text;
    } else if (control->kind == LayoutKind::image) {
      fontBytes = control->picture;
      // Image rows store Color 0 whatever the control's colour is.
      row.Color = 0;
    }
  }
  // `value` and `fontBytes` are locals that live until insert returns, so the row's pointers into
  // them stay valid for the insert.
  row.value = value.c_str();
  // The array points at `fontBytes` (not owned) until the insert copies it.
  dbArray<int1>::attachStorage(&row.Font, fontBytes.empty() ? nullptr : fontBytes.data(),
                               fontBytes.size());
  insert(row);
}

void insertLayoutRows(const LabelLayout& layout) {
  for (const LayoutControl& control : layout.controls) {
    insertRow(layout.formName, control.name, &control, control.width, control.height);
  }
  // The window row is written after the controls, so a layout's rows follow its control order.
  // applyStoredLayout finds this row by fieldName == formName.
  insertRow(layout.formName, layout.formName, nullptr, layout.width, layout.height);
}

int removeLayoutRows(const std::string& formName) {
  // The cursor is opened for update because removeSelected needs that; with no matching rows the
  // removal is skipped and 0 is returned.
  dbCursor<FieldRecord> rows(dbCursorForUpdate);
  int found = selectForm(rows, formName);
  if (found > 0) rows.removeSelected();
  return found;
}

// Only the first PrinterSetting row is changed. An empty table gives false and no row is created.
// printerIndex is narrowed to int1.
bool storePrinterSetting(const LabelPrinterSetting& setting) {
  dbCursor<PrinterSetting> rows(dbCursorForUpdate);
  if (rows.select() == 0) return false;
  PrinterSetting* row = rows.first();
  row->printer = static_cast<int1>(setting.printerIndex);
  row->width = static_cast<real4>(setting.labelWidth);
  row->height = static_cast<real4>(setting.labelHeight);
  rows.update();
  return true;
}

}  // namespace

bool hasStoredLayout(const std::string& formName) {
  // The transaction object is held for the whole read.
  LocalSettingsTransaction transaction;
  dbCursor<FieldRecord> rows;
  return selectForm(rows, formName) > 0;
}

bool applyStoredLayout(LabelLayout& layout) {
  LocalSettingsTransaction transaction;
  std::map<std::string, StoredRow> stored;
  {
    // The cursor lives only in this block; the copies in `stored` outlive it and are what gets
    // applied to `layout`. Returning here leaves `layout` untouched.
    dbCursor<FieldRecord> rows;
    if (selectForm(rows, layout.formName) == 0) return false;
    for (FieldRecord* row = rows.first(); row != nullptr; row = rows.next()) {
      // The first row of a name counts, as a lookup by name would find it.
      stored.emplace(row->fieldName,
                     StoredRow{row->Top, row->Left, row->Width, row->Height, arrayBytes(row->Font),
                               row->FontColor, row->Color, row->value, row->Visible});
    }
  }
  // The window row gives only the window's size; its other fields are not used.
  if (auto window = stored.find(layout.formName); window != stored.end()) {
    layout.width = window->second.width;
    layout.height = window->second.height;
  }
  for (LayoutControl& control : layout.controls) {
    // Controls without a row keep their values, and rows whose name matches no control are
    // skipped.
    if (auto row = stored.find(control.name); row != stored.end()) applyRow(control, row->second);
  }
  return true;
}

void storeLayout(const LabelLayout& layout) {
  LocalSettingsTransaction transaction;
  // Old rows are kept, so storing twice doubles the rows; applyStoredLayout then uses the first
  // row of each name.
  insertLayoutRows(layout);
}

int removeStoredLayout(const std::string& formName) {
  LocalSettingsTransaction transaction;
  return removeLayoutRows(formName);
}

void replaceStoredLayout(const LabelLayout& layout, const LabelPrinterSetting& setting) {
  LocalSettingsTransaction transaction;
  // When no PrinterSetting row exists, the setting is not stored, but the layout is still replaced
  // in the same transaction.
  storePrinterSetting(setting);
  removeLayoutRows(layout.formName);
  insertLayoutRows(layout);
}

LabelPrinterSetting readOrCreatePrinterSetting() {
  LocalSettingsTransaction transaction;
  dbCursor<PrinterSetting> rows(dbCursorForUpdate);
  if (rows.select() > 0) {
    PrinterSetting* row = rows.first();
    // Stored sizes come back as real4 widened to double; the first read creates the row and
    // returns the defaults {0, 75, 50}.
    return LabelPrinterSetting{row->printer, row->width, row->height};
  }
  LabelPrinterSetting setting;
  PrinterSetting row;
  row.printer = static_cast<int1>(setting.printerIndex);
  row.width = static_cast<real4>(setting.labelWidth);
  row.height = static_cast<real4>(setting.labelHeight);
  insert(row);
  return setting;
}

bool updatePrinterSetting(const LabelPrinterSetting& setting) {
  LocalSettingsTransaction transaction;
  // Never creates the row: readOrCreatePrinterSetting must have run first for this to return true.
  return storePrinterSetting(setting);
}
