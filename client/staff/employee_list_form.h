// TEmployeeListForm ("員工資料列表"): every staff account of the clinic,
// with insert, change and delete through TEmployeeForm as far as the
// opener enables the actions.
//
// Selection mode: an opener that calls useAsChooser() (the action panel
// hides) uses the list as a chooser (the staff message dialog picks an
// addressee with it): F2, F3 and F4 then do nothing, and a double-click on
// a row closes the window with mrOk; the opener reads the selected row
// (selectedRow()).
//
// Grid ("grid"): "編號" (the login id) and "名稱" (the name); each row
// holds its employee's record id. Other controls (object names):
// actionPanel with insertButton, deleteButton, updateButton and
// closeButton.
//
// Requests go over the connection the opener gives; the server applies
// the table rules and the staff rights. The
// server keeps the last employee who can manage the staff (managesStaff):
// a change that takes those rights from them, or their delete, is refused
// and the list says why. A change or delete whose reply never comes says
// that the connection is lost.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QDialog>

#include "common/dialogs/row_grid.h"

class QAction;
class QPushButton;
class QWidget;
class ServerSession;
struct ScreenContext;

class TEmployeeListForm : public QDialog {
  Q_OBJECT

 public:
  // The requests go over `connection`; none (the screenshots) shows an
  // empty list.
  explicit TEmployeeListForm(QWidget* owner, ServerSession* connection = nullptr);

  // Reloads the list from the server, as showing the window does.
  void refreshList();
  // Which of insert, change and delete the opener allows.
  void allowActions(bool insert, bool update, bool remove);
  // Hides the action panel: the list becomes a chooser (see above).
  void useAsChooser();
  // True while the action panel is hidden.
  bool selectionMode() const;
  // The selected employee: its record id and cells {login id, name}; a
  // row of oid 0 and no cells when nothing is selected.
  GridRow selectedRow() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void FormShow();
  void insertActionExecute();
  void updateActionExecute();
  void deleteActionExecute();
  void closeActionExecute();
  void helpActionExecute();
  void gridDblClick(int row);
  // Whether employee `oid` is stored and can manage the staff (fetched);
  // explains a refused delete.
  bool isStaffManager(int32_t oid);

  ServerSession* connection;

  QWidget* actionPanel;
  QPushButton* insertButton;
  QPushButton* deleteButton;
  QPushButton* updateButton;
  QPushButton* closeButton;
  RowGrid* grid;
  QAction* insertAction;
  QAction* updateAction;
  QAction* deleteAction;
  QAction* closeAction;
  QAction* helpAction;
};

// The main window's opener of the employee module: the list with the
// actions the employee's rights allow, shown modally.
void openEmployeeList(const ScreenContext& context);
