// The six list screens, their module openers and the record picker.
#include "client/records/list_screens.h"

#include <QAction>

#include "client/records/record_edit_form.h"
#include "client/shell/module_screens.h"
#include "common/dialogs/form_actions.h"

TPatientListForm::TPatientListForm(QWidget* owner) : TListScreen(patientListDescription(), owner) {}

// Stores the status the editor reported before the base class handles the accepted insert, so
// lastInsertedOid returns it once insertRecord has come back; the patient inserter registered
// below reads it.
void TPatientListForm::insertAccepted(int32_t status, TRecordEditForm& editor) {
  lastInserted = status;
  TListScreen::insertAccepted(status, editor);
}

TBookingListForm::TBookingListForm(QWidget* owner) : TListScreen(bookingListDescription(), owner) {}
TCheckingListForm::TCheckingListForm(QWidget* owner) : TListScreen(checkingListDescription(), owner) {}
TIllListForm::TIllListForm(QWidget* owner) : TListScreen(illListDescription(), owner) {}
TDrugListForm::TDrugListForm(QWidget* owner) : TListScreen(drugListDescription(), owner) {}
TLabelListForm::TLabelListForm(QWidget* owner) : TListScreen(labelListDescription(), owner) {}

// Compares the table name exactly and case-sensitively with the six names, so "patient" or any
// other table gives null; callers that dereference the result must pass one of the six.
std::unique_ptr<TListScreen> makeListScreen(const QString& table, QWidget* owner) {
  if (table == QLatin1String("Patient")) return std::make_unique<TPatientListForm>(owner);
  if (table == QLatin1String("Booking")) return std::make_unique<TBookingListForm>(owner);
  if (table == QLatin1String("Checking")) return std::make_unique<TCheckingListForm>(owner);
  if (table == QLatin1String("Ill")) return std::make_unique<TIllListForm>(owner);
  if (table == QLatin1String("Drug")) return std::make_unique<TDrugListForm>(owner);
  if (table == QLatin1String("Label")) return std::make_unique<TLabelListForm>(owner);
  return nullptr;
}

namespace {

// Sets the connection and the allowed insert, update and delete actions before exec, so the screen
// opens maximized with them already in place; the exec result is ignored.
void runFullList(TListScreen& screen, ServerSession* connection, bool mayInsert, bool mayUpdate,
                 bool mayDelete) {
  screen.setConnection(connection);
  screen.allowActions(mayInsert, mayUpdate, mayDelete);
  screen.setWindowState(Qt::WindowMaximized);
  screen.exec();
}

// Captures the table name by value, so the opener outlives the caller's string; each call builds a
// fresh screen owned by the context's owner widget and frees it when the call returns.
ScreenOpener listOpener(const QString& table) {
  return [table](const ScreenContext& context) {
    std::unique_ptr<TListScreen> screen = makeListScreen(table, context.owner);
    runFullList(*screen, context.connection, context.mayInsert, context.mayUpdate, context.mayDelete);
  };
}

// Reads the record id and cells from the currently loaded page, so row indexes that page rather
// than the whole result.
PickedRow pickedRow(const TListScreen& screen, int row) {
  return PickedRow{screen.page().oid(row), screen.page().cells(row)};
}

// An unknown table gives nullopt. With takeSingleMatch, a successful refresh reporting a total of
// 1 with exactly one row on the page returns that row at once; a failed refresh or an empty page
// falls through to showing the list. Any exec result other than mrOk, or no selected row, gives
// nullopt.
std::optional<PickedRow> pickRecord(QWidget* owner, ServerSession* connection, const PickerRequest& request) {
  std::unique_ptr<TListScreen> screen = makeListScreen(request.table, owner);
  if (screen == nullptr) return std::nullopt;
  screen->setConnection(connection);
  screen->setPicker(true);
  // An empty search field leaves the search unset, whatever searchText holds.
  if (!request.searchField.isEmpty()) screen->setSearchText(request.searchField, request.searchText);
  if (request.takeSingleMatch && screen->refreshList() && screen->totalCount() == 1 &&
      screen->page().rowCount() == 1) {
    return pickedRow(*screen, 0);  // one hit: taken without showing the list
  }
  screen->setWindowState(Qt::WindowMaximized);
  if (screen->exec() != mrOk) return std::nullopt;
  int row = screen->selectedRow();
  if (row < 0) return std::nullopt;
  return pickedRow(*screen, row);
}

}  // namespace

// The screen lives on the stack and is destroyed when runFullList returns.
void openLabelTextList(QWidget* owner, ServerSession* connection) {
  TLabelListForm screen(owner);
  runFullList(screen, connection, true, true, true);
}

void registerListScreens() {
  setScreenOpener(ClientModule::patient, listOpener(QStringLiteral("Patient")));
  setScreenOpener(ClientModule::drug, listOpener(QStringLiteral("Drug")));
  setScreenOpener(ClientModule::ill, listOpener(QStringLiteral("Ill")));
  setScreenOpener(ClientModule::booking, listOpener(QStringLiteral("Booking")));
  setScreenOpener(ClientModule::checking, listOpener(QStringLiteral("Checking")));
  setRecordPicker(pickRecord);
  // The drug editor's label phrases, and the booking editor's new patient:
  // a patient list never shown, whose insert the user answers in the
  // patient editor.
  setFullListOpener([](QWidget* owner, ServerSession* connection, const QString& table) {
    // Only Label opens anything; any other table name is ignored.
    if (table == QLatin1String("Label")) openLabelTextList(owner, connection);
  });
  // Returns 0 for any table but Patient; otherwise runs insertRecord on a screen that is never
  // exec'd, and 0 still comes back when no insert was stored.
  setListInserter([](QWidget* owner, ServerSession* connection, const QString& table) -> int32_t {
    if (table != QLatin1String("Patient")) return 0;
    TPatientListForm list(owner);
    list.setConnection(connection);
    list.insertRecord();
    return list.lastInsertedOid();
  });
}
