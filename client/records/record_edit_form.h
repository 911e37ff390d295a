// TRecordEditForm: what every record editor (patient, booking, illness,
// drug, label text, consultation) offers the screens that open it, and the
// registries through which list screens and editors find each other.
//
// The opener (a list screen) owns the request: it asks the editor for the
// filled record with formToRecord, stores it (storeNewRecord or
// storeChangedRecord, server_requests.h) and acts on the status; on an
// update it first hands the editor the get reply with recordToForm. The
// editor never writes or sends a request, so Cancel touches nothing on the
// server.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "client/shell/server_requests.h"
#include "client/shell/vexla_buffer.h"
#include "common/dialogs/row_grid.h"

class ServerSession;
class ServerReply;

class TRecordEditForm : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;

  // The client's one connection, set by the opener before the editor is
  // shown (pickers the editor opens get it too). Not owned.
  void setConnection(ServerSession* session) { connection = session; }
  // The record formToRecord filled has been sent: the texts it kept for it
  // are let go.
  void requestSent() { textBuffer.rewind(); }

  // Shows the record of a get reply: `reply` stands after the status; the
  // editor reads the record and the table's child rows, copies what it
  // shows, and keeps the version.
  virtual void recordToForm(ServerReply& reply) = 0;
  // Checks the input; on success gives the record and the table's extras
  // (its texts kept in textBuffer until requestSent or the next call). On
  // refusal it has told the user why and gives nothing (the opener shows it
  // again).
  virtual std::optional<EditedRecord> formToRecord() = 0;
  // The server stored the record built by formToRecord as new, with the
  // record id `oid`; runs before the list refreshes (the consultation
  // editor prints its labels here). Nothing by default.
  virtual void insertAccepted(int32_t oid) { (void)oid; }

  // The version the next save sends: the one shown by recordToForm, or one
  // adopted so that the save goes over a record stored meanwhile.
  int8_t version() const { return loadedVersion; }
  void adoptVersion(int8_t version) { loadedVersion = version; }

 protected:
  ServerSession* connection = nullptr;  // see setConnection
  // Keeps the texts of the record built by formToRecord until it is sent.
  vexlaBuffer textBuffer;
  // The version of the record shown by recordToForm (sent back unchanged).
  int8_t loadedVersion = 0;
};

// Gives each of an editor's controls its object name (its member's name),
// by which tests and people find it.
void nameControls(std::initializer_list<std::pair<QObject*, const char*>> controls);

// ---- Editors by table name ("Patient", "Booking", "Checking", "Ill",
// "Drug", "Label") ----
using RecordEditorFactory = std::function<std::unique_ptr<TRecordEditForm>(QWidget* owner)>;
void setRecordEditor(const QString& table, RecordEditorFactory factory);
// Empty when no editor is registered for `table`.
RecordEditorFactory recordEditor(const QString& table);

// ---- Pickers: a list screen opened with its action bar hidden ----
struct PickerRequest {
  QString table;            // which list ("Patient", "Ill", "Drug", "Label", ...)
  QString searchField;      // caption of the search edit to fill ("" = none)
  QString searchText;       // its text
  bool takeSingleMatch = false;  // one row found: return it without showing the list
};
// The chosen row: its record id and its cells, in the list's columns.
using PickedRow = GridRow;
using RecordPicker = std::function<std::optional<PickedRow>(
    QWidget* owner, ServerSession* connection, const PickerRequest& request)>;
void setRecordPicker(RecordPicker picker);
// Empty until the list screens register theirs.
RecordPicker recordPicker();

// ---- A list screen used by an editor in full ----
// Inserts a record through the list screen of `table` without showing the
// list: the list's insert action runs its editor and sends the insert as it
// always does (the booking editor's new patient). Answers the new record's
// oid, 0 when nothing was inserted (the user cancelled).
using ListInserter = std::function<int32_t(QWidget* owner, ServerSession* connection, const QString& table)>;
void setListInserter(ListInserter inserter);
// Empty until the list screens register theirs.
ListInserter listInserter();

// Shows the list screen of `table` as a full list, its insert, update and
// delete actions enabled, and returns when it closes (the drug editor's
// label phrases). Nothing is taken back from it.
using FullListOpener = std::function<void(QWidget* owner, ServerSession* connection, const QString& table)>;
void setFullListOpener(FullListOpener opener);
// Empty until the list screens register theirs.
FullListOpener fullListOpener();
