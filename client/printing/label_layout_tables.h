// The client's local tables of the label layouts: PrinterSetting, the one
// row of label printer and label size, and FieldRecord, one row per laid
// out control of a window plus one for the window itself. Both live only
// in the workstation's local database; nothing of them goes to the server.
//
// What each FieldRecord field means depends on the kind of the control the
// row belongs to (see label_layout_store.h); the stored bytes of `Font`
// are a 60-byte font record (font_record.h) for captions, edits and memos
// and a JPEG file for pictures.
//
// Thread-safety: the local database is used on the GUI thread only.
#pragma once

#include "engine286/engine.h"

class dbDatabase;

class PrinterSetting {
 public:
  int1 printer = 0;  // index into the platform's printer list, not a name
  real4 width = 0;   // label width, millimetres (0 disables label printing)
  real4 height = 0;  // label height, millimetres

  DB_FIELDS(PrinterSetting,
            DB_FIELD(printer),
            DB_FIELD(width),
            DB_FIELD(height));
};

class FieldRecord {
 public:
  char const* formName = "";   // the window the row belongs to
  char const* fieldName = "";  // the control; the window's own name for the window row
  int4 Top = 0;
  int4 Left = 0;
  int4 Width = 0;
  int4 Height = 0;
  dbArray<int1> Font;          // font record, JPEG bytes, or empty
  int4 FontColor = 0;          // 0x00BBGGRR or a system colour code
  int4 Color = 0;              // background or fill colour
  char const* value = "";      // the text, code page 950
  bool Visible = true;
  real8 pageWidth = 0;         // kept in the table, not used by the layouts
  real8 pageHeight = 0;

  DB_FIELDS(FieldRecord,
            DB_FIELD(formName),
            DB_FIELD(fieldName),
            DB_FIELD(Top),
            DB_FIELD(Left),
            DB_FIELD(Width),
            DB_FIELD(Height),
            DB_FIELD(Font),
            DB_FIELD(FontColor),
            DB_FIELD(Color),
            DB_FIELD(value),
            DB_FIELD(Visible),
            DB_FIELD(pageWidth),
            DB_FIELD(pageHeight));
};

// Binds both tables to `db` (the client's local database); once per
// process, before `db` is opened.
void registerLabelLayoutTables(dbDatabase& db);
