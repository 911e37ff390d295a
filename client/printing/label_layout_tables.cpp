// The table descriptors of PrinterSetting and FieldRecord, parked until the
// client binds them to its local database.
#include "client/printing/label_layout_tables.h"

#include "engine286/engine.h"
#include "service/schema.h"

dbTableDescriptor PrinterSetting::dbDescriptor("PrinterSetting", &parkedTableHome(), sizeof(PrinterSetting),
                                               &PrinterSetting::describeFields);
dbTableDescriptor FieldRecord::dbDescriptor("FieldRecord", &parkedTableHome(), sizeof(FieldRecord),
                                            &FieldRecord::describeFields);

void registerLabelLayoutTables(dbDatabase& db) {
  bindParkedTables(db, {&PrinterSetting::dbDescriptor, &FieldRecord::dbDescriptor});
}
