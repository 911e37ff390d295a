// What an editor's opener does when the server refuses an update because
// another workstation got there first: the record changed since it was
// fetched (statusVersionMismatch) or is gone (statusNotFound). Closing the
// editor would throw away everything typed, so the editor stays open with
// it and the user chooses: load the stored record (the version the next
// save needs comes with it) or keep the typed work to copy from.
//
// Thread-safety: GUI thread only (runs modal dialogs).
#pragma once

#include <stdint.h>

#include <QString>
#include <functional>

class QDialog;

// For a refused update's `status` -3 or -4, between two showings of
// `editor` (its opener shows it again next, with its contents): says what
// happened and that what was typed is kept. For -3 the text begins with
// `changedText` (the screen's own) and asks whether to load the stored
// record; on yes `loadStored` fetches the record and shows it in the
// editor, with its version (saying why when it cannot). Answers false,
// having shown nothing, for any other status.
bool keepTypedWork(QDialog& editor, int32_t status, const QString& changedText,
                   const std::function<void()>& loadStored);

// The texts, for the screens' messages and their tests.
QString typedWorkKeptText();       // that what was typed is still there
QString loadStoredRecordQuestion();  // whether to load the stored record
QString recordDeletedText();       // the record was deleted meanwhile
