// The six list screens by name, how the main window opens them, and the
// pickers the record editors open (see list_screen.h for the screen).
//
//   TPatientListForm   Patient   (also remembers the patient it inserted
//                                 last, for the booking editor)
//   TBookingListForm   Booking
//   TCheckingListForm  Checking
//   TIllListForm       Ill
//   TDrugListForm      Drug
//   TLabelListForm     Label     (no module of its own: the drug editor
//                                 opens it with openLabelTextList)
//
// Thread-safety: GUI thread only; register before the main window shows.
#pragma once

#include <memory>

#include "client/records/list_screen.h"

class TPatientListForm : public TListScreen {
  Q_OBJECT

 public:
  explicit TPatientListForm(QWidget* owner);
  // The record id of the patient this screen inserted last; 0 until one
  // was stored.
  int32_t lastInsertedOid() const { return lastInserted; }

 protected:
  void insertAccepted(int32_t status, TRecordEditForm& editor) override;

 private:
  int32_t lastInserted = 0;
};

class TBookingListForm : public TListScreen {
  Q_OBJECT

 public:
  explicit TBookingListForm(QWidget* owner);
};

class TCheckingListForm : public TListScreen {
  Q_OBJECT

 public:
  explicit TCheckingListForm(QWidget* owner);
};

class TIllListForm : public TListScreen {
  Q_OBJECT

 public:
  explicit TIllListForm(QWidget* owner);
};

class TDrugListForm : public TListScreen {
  Q_OBJECT

 public:
  explicit TDrugListForm(QWidget* owner);
};

class TLabelListForm : public TListScreen {
  Q_OBJECT

 public:
  explicit TLabelListForm(QWidget* owner);
};

// The list screen of `table` ("Patient", "Booking", "Checking", "Ill",
// "Drug", "Label"), owned by `owner`; null for another table.
std::unique_ptr<TListScreen> makeListScreen(const QString& table, QWidget* owner);

// Opens the label text list as a full list with every action enabled
// (the drug editor's "標籤字樣"), modally; frees it when it closes.
void openLabelTextList(QWidget* owner, ServerSession* connection);

// Registers the openers of the patient, drug, illness, booking and
// consultation modules and the record picker (setRecordPicker).
void registerListScreens();
