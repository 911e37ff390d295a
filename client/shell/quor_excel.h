// TQuorExcel: the client's spreadsheet bridge. The list screens export
// their grids through it and import rows from sheets; the patient history
// and the reports screen export with it too.
//
// It holds one workbook in memory: the file named at construction when it
// can be read (.xlsx, or an old .xls), otherwise a new workbook with one
// empty sheet, whose file name is then empty. Cells are addressed column
// first, row second, both counted from 1, on the active sheet (sheet 1
// after construction). Values are stored as text or numbers, never as
// formulas. save() writes an .xlsx file and says whether it succeeded.
// "Visible" means: open the workbook's file with the desktop's default
// program.
//
// Thread-safety: one thread at a time. An object may be made (which reads
// the file) on another thread and handed to the GUI thread; setVisible(true)
// talks to the desktop and runs on the GUI thread only.
#pragma once

#include <QString>
#include <QVariant>
#include <atomic>

#include "client/shell/workbook.h"

class RowModel;

class TQuorExcel {
 public:
  // Opens `fileName` (see above) and activates sheet 1. When `cancel` is
  // given and becomes true while the file is read, the read stops soon
  // (lastError() says "讀取已取消") and the bridge holds a new workbook.
  explicit TQuorExcel(const QString& fileName, const std::atomic<bool>* cancel = nullptr);
  ~TQuorExcel();
  TQuorExcel(const TQuorExcel&) = delete;
  TQuorExcel& operator=(const TQuorExcel&) = delete;

  // Life cycle. createApplication marks the bridge ready; openWorkbook
  // reads the stored file name, falling back to newWorkbook (one empty
  // sheet, file name emptied) when it cannot be read; closeWorkbook drops
  // the workbook without saving; quit closes the workbook and the bridge
  // (a second call does nothing).
  void createApplication();
  void openWorkbook();
  void newWorkbook();
  void closeWorkbook();
  void quit();

  // true opens the workbook's file (when it has one on disk) with the
  // desktop's default program; false does nothing: the bridge always works
  // unseen.
  void setVisible(bool visible);

  // Writes the workbook to `fileName` as .xlsx. False when there is no
  // workbook or the file cannot be written (an existing file then stays as
  // it was). The stored file name does not change.
  bool save(const QString& fileName);

  // Makes sheet `n` (from 1) active; nothing when n is outside 1..count.
  void activateSheet(int n);

  // The displayed text of the cell, trimmed of surrounding blanks; "" for
  // an empty cell or when no workbook is open.
  QString getCellText(int column, int row) const;
  // The last sheet row of the active sheet that holds a cell (0: none).
  int lastUsedRow() const;
  // Stores `value` in the cell: numbers (int, double...) as numbers,
  // anything else as its text. Nothing without a workbook or for a column
  // or row below 1.
  void setCellValue(int column, int row, const QVariant& value);

  // The workbook's file name ("" for a new workbook) and what the last
  // failed read or save said.
  const QString& workbookFileName() const { return fileName; }
  const QString& lastError() const { return error; }
  bool hasWorkbook() const { return workbookOpen; }

 private:
  Sheet* activeSheet();
  const Sheet* activeSheet() const;

  bool applicationOpen = false;
  bool workbookOpen = false;
  Workbook workbook;
  int activeIndex = 0;  // from 0
  QString fileName;
  QString error;
  const std::atomic<bool>* cancel = nullptr;
};

// Writes a screen's grid to the active sheet: the column titles in sheet
// row 1, data row r in sheet row r + 2, grid column c in sheet column
// c + 1. The columns after `lastTextColumn` (-1: none) are numbers: a cell
// that reads as one (cellNumber, number_parsing.h) is stored as that
// number, so that a sheet's sums see it; any other cell is stored as its
// text.
void writeGridRows(TQuorExcel& excel, const RowModel& rows, int lastTextColumn);
