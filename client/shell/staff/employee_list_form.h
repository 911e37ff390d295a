// TEmployeeListForm ("員工資料列表"): every staff account of the clinic,
// with insert, change and delete through TEmployeeForm as far as the
// opener enables the actions.
//
// Selection mode: an opener that hides `actionPanel` uses the list as a
// chooser (the staff message dialog picks an addressee with it): F2, F3
// and F4 then do nothing, and a double-click on a data row closes the
// window with mrOk; the opener reads the selected row (selectedRow()).
//
// Grid: column 0 holds the record's oid as decimal text (hidden), then
// "編號" (the login id) and "名稱" (the name); the header row is the
// titles, so data row r of the view is the list's row r + 1.
//
// Requests go over `connection` (set by the opener before the window is
// shown); the server applies the table rules and the staff rights. The
// server keeps the last employee who can manage the staff (managesStaff):
// a change that takes those rights from them, or their delete, is refused
// and the list says why. A change or delete whose reply never comes says
// that the connection is lost.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QDialog>
#include <QStringList>

class QAction;
class QPushButton;
class QTableWidget;
class QWidget;
class ServerSession;
struct ScreenContext;

class TEmployeeListForm : public QDialog {
  Q_OBJECT

 public:
  explicit TEmployeeListForm(QWidget* owner);

  void FormShow();
  void refreshList();
  void insertActionExecute();
  void updateActionExecute();
  void deleteActionExecute();
  void closeActionExecute();
  void helpActionExecute();
  void gridDblClick(int row);

  // True while the action panel is hidden.
  bool selectionMode() const;
  // The cells of the selected data row (column 0 first); empty when no
  // data row is selected.
  QStringList selectedRow() const;

  ServerSession* connection = nullptr;

  QWidget* actionPanel;
  QPushButton* insertButton;
  QPushButton* deleteButton;
  QPushButton* updateButton;
  QPushButton* closeButton;
  QTableWidget* grid;
  QAction* insertAction;
  QAction* updateAction;
  QAction* deleteAction;
  QAction* closeAction;
  QAction* helpAction;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // The view row of the selection's top row; -1 when none.
  int selectedIndex() const;
  // Whether employee `oid` is stored and can manage the staff (fetched);
  // explains a refused delete.
  bool isStaffManager(int32_t oid);
};

// The main window's opener of the employee module: the list with the
// actions the employee's rights allow, shown modally.
void openEmployeeList(const ScreenContext& context);
