// TListScreen: the one list screen of the client. Each of the six screens
// (patients, bookings, consultations, illnesses, drugs, label texts) is
// this class with its ListDescription; list_screens.h names them.
//
// A screen shows one page of one table, fetched with the list command for
// what is typed into its search bar; the previous and next buttons page
// through the result. In full mode its action bar inserts, updates and
// deletes through the table's editor (recordEditor(table)), prints the
// page, exports it to a workbook and imports records from one. With its
// action bar hidden (setPicker) it is a picker: a double-click on a row
// closes it with mrOk and the opener reads the selected row.
//
// The opener sets the connection after construction and before anything
// is sent; the constructor sends nothing. Column widths come from the local
// database's ColWidth rows at construction and go back there when the
// screen closes (when the local database is open).
//
// Its controls are its own; tests find them by their object names:
// "actionPanel" (the action bar), the actions "insertAction",
// "updateAction", "deleteAction", "exportAction", "importAction" (screens
// that import), "printAction", "helpAction", "closeAction"; "Panel2" (the
// search bar) with the search edits named as in the description,
// "fromDate" and "toDate" (date-range lists), "sortBy" (lists with sort
// items), "searchButton", "previousButton", "nextButton", the labels
// "totalRecord" and "displayRecord"; "grid" (a RowGrid over the page).
//
// Thread-safety: GUI thread only. Every request is sent and its reply read
// completely before control returns to the event loop. An import reads its
// workbook on a thread of its own and lets the event loop run between the
// rows it sends, under a progress window with "取消" and with the screen's
// actions off.
#pragma once

#include <stdint.h>

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "client/records/list_description.h"
#include "common/dialogs/row_grid.h"

class QAction;
class QComboBox;
class DateField;
class QLabel;
class QLineEdit;
class QPushButton;
class ServerSession;
class TRecordEditForm;

class TListScreen : public QDialog {
  Q_OBJECT

 public:
  TListScreen(const ListDescription& description, QWidget* owner);
  ~TListScreen() override;

  const ListDescription& description() const { return list; }

  // The session every request goes over (not owned).
  void setConnection(ServerSession* session) { connection = session; }
  // What the user may do here: insert (and import), update, delete.
  void allowActions(bool insert, bool update, bool remove);
  // Hides (picker mode) or shows the action bar.
  void setPicker(bool picker);
  // True while the action bar is hidden.
  bool isPicker() const;
  // Types `text` into the search edit named `name` ("id", "engName", ...)
  // or captioned `name` (with or without its colon); false when there is
  // none.
  bool setSearchText(const QString& name, const QString& text);

  // Fetches and shows the page at the current page start for the search
  // bar. False (the grid left as it was, the user told) when a typed date
  // of the range is not a date, or the reply could not be received or read.
  bool refreshList();
  // Shows `rows` as a page of `total` records (what refreshList does with
  // a reply); also used for sample pages.
  void showPage(int32_t total, std::vector<GridRow> rows);
  // The last reply's number of matching records.
  int32_t totalCount() const { return total; }
  // The page shown.
  const RowModel& page() const;

  // The topmost selected row (from 0), -1 when none.
  int selectedRow() const;
  // The selected row's record id, 0 when none.
  int32_t selectedOid() const;

  // The insert of F2, also on a screen never shown (the booking editor's
  // new patient): the table's editor until the server stores the record
  // or the user cancels.
  void insertRecord() { insertActionExecute(); }
  // The export and import after their file dialogs. exportTo: false when
  // nothing was written.
  bool exportTo(const QString& fileName);
  void importFrom(const QString& fileName);

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  // Follows the action bar being hidden or shown (picker mode).
  bool eventFilter(QObject* watched, QEvent* event) override;
  // After a successful insert whose status (the new record's id) is
  // `status`: hands it to the editor, then refreshes while shown.
  virtual void insertAccepted(int32_t status, TRecordEditForm& editor);

 private:
  void buildWindow();
  void buildActions(QWidget* bar);
  void buildSearchBar();
  void updateImportAction();
  void loadWidths();
  void saveWidths();
  QStringList typedTexts() const;
  QLineEdit* searchEdit(const QString& name) const;

  void searchButtonClick();
  void previousButtonClick();
  void nextButtonClick();
  void gridDblClick();
  void insertActionExecute();
  void updateActionExecute();
  void deleteActionExecute();
  void printActionExecute();
  void exportActionExecute();
  void importActionExecute();
  void closeActionExecute();
  void helpActionExecute();

  const ListDescription& list;
  ServerSession* connection = nullptr;  // not owned
  int32_t pageOffset = 0;  // first row of the page shown
  int32_t pageStep = 0;    // largest page received so far
  int32_t total = 0;       // the last reply's number of matching records
  // The stored width of the record id's column, which the grid no longer
  // has (list_description.h); written back as it was read.
  int idColumnWidth = 1;
  bool widthsLoaded = false;
  bool shownOnce = false;
  bool closing = false;

  QWidget* actionPanel;
  QAction* insertAction;
  QAction* updateAction;
  QAction* deleteAction;
  QAction* exportAction;
  QAction* importAction;  // null on screens that do not import; enabled
                          // only with insertAction and outside picker mode
  QAction* printAction;
  QAction* closeAction;
  QAction* helpAction;
  QWidget* Panel2;  // the search bar
  std::vector<QLineEdit*> searchEdits;  // in the description's order
  DateField* fromDate = nullptr;        // date-range lists only
  DateField* toDate = nullptr;
  QComboBox* sortBy = nullptr;          // null without sort items
  QPushButton* searchButton;
  QPushButton* previousButton;
  QPushButton* nextButton;
  QLabel* totalRecord;
  QLabel* displayRecord;
  RowGrid* grid;
  // The rows the grid showed before its page: the next page is read into
  // their strings.
  std::vector<GridRow> spareRows;
};
