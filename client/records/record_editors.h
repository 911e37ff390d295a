// Plugs the record editors (patient, booking, illness, drug, label text)
// into the editor registry of record_edit_form.h, under their table names.
//
// Thread-safety: GUI thread only; once at program start.
#pragma once

void registerRecordEditors();
