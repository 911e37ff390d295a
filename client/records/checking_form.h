// TCheckingForm ("病歷資料"): the consultation editor. A doctor or nurse
// records one visit: the patient (chosen once, by number, from the
// patient list or from a booking), the date and time, the history text,
// the illnesses treated with their fees, the drugs given with quantities
// and label texts, and the patient's standing remark.
//
// The consultation list opens it through recordEditor("Checking") and
// sends the insert or update itself: formToRecord fills the Checking
// record and its extras: the remark, the illness list (oid, fee[, name
// when the oid is -1], ended by 0) and the drug list (oid, quantity,
// label, ended by 0).
// The dialog sends only look-ups over `connection`: the patient, a
// booking, an illness's usual drugs, a drug's label text, the illness
// names. Pickers open through recordPicker().
//
// Grids (each row's record id in GridRow::oid):
//   illList    the patient's earlier illnesses: id, name
//   ills       this visit's illnesses (record id -1 for one given by name
//              only, whose id is empty): id, name, fee ("1,200")
//   drugs      the usual drugs of the selected illness: id, name, usual
//              quantity
//   drugTakes  this visit's drugs: id, name, quantity, label text
//              (hidden; the yellow `label` memo shows the selected row's)
//
// The remark sent is settled with the patient's stored one just before the
// save (PatientRemark).
//
// Save needs a chosen patient, and refuses a text that code page 950
// cannot store (naming its field) rather than send it cut; formToRecord
// refuses it too, so a refused consultation is never sent.
//
// After the server accepted a new consultation the opener calls
// insertAccepted: when "儲存後列印標籤" is ticked the drug labels print.
//
// The controls are the editor's own; tests find them by their object
// names, each its member's name: the fields and grids above, "transDate",
// "transTime", "id", "engName", "chiName", "sex", "hkid", "birthDate",
// "history", "remark", "ill", "illName", "drug", "totalAmount",
// "printSelected", "savePrint", "label"; the buttons "printButton" (labels)
// and "printHistoryButton" (the patient sheet); the actions
// "searchBookingAction" (F2), "searchPatientAction" (F3), "historyAction"
// (F9), "addIllAction" (F4), "removeIllAction" (F5), "addDrugAction" (F6),
// "removeDrugAction" (F7), "helpAction" (F1), "saveAction" (F8),
// "cancelAction" (Esc).
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "client/records/patient_remark.h"
#include "client/records/record_edit_form.h"
#include "engine286/engine.h"

class CellGrid;
class DateField;
class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TCheckingForm : public TRecordEditForm {
  Q_OBJECT

 public:
  explicit TCheckingForm(QWidget* owner = nullptr);
  ~TCheckingForm() override;

  // ---- The editor contract ----
  // Reads the Checking record, its illness rows and its drug rows, shows
  // them, and loads the record's patient. Opens in the update state:
  // "列印已選擇標籤" ticked, "儲存後列印標籤" cleared.
  void recordToForm(ServerReply& reply) override;
  // Appends the record and the extras described above. Refuses, appending
  // nothing, when a text it would send cannot be stored (see Save).
  std::optional<EditedRecord> formToRecord() override;
  // The server stored the new consultation: its drug labels print when
  // "儲存後列印標籤" is ticked.
  void insertAccepted(int32_t oid) override;

  // ---- Operations ----
  // Fetches patient `oid` and shows it. Only a fetch the server answers
  // makes the patient chosen (and the patient controls disabled); a failed
  // one is reported and leaves the patient unchosen.
  void loadPatient(int32_t oid);
  // The chosen patient's record id; 0 while none is chosen.
  int32_t patientOid() const { return chosenPatient; }
  // The local stamp the date picker and the time text give, as saved.
  dbDateTime visitStamp() const;
  // Shows the total of the illnesses' fees (after rows were put into the
  // grids from outside, as sample windows do).
  void updateTotal();
  // Where labels go when no printer is installed (label n gets "-n"
  // before the suffix); empty: a save dialog per label.
  void setLabelFileName(const QString& fileName) { labelFileName = fileName; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;  // Esc and the title bar: as Cancel

 private:
  void buildWindow();
  QWidget* buildTopLine();
  QWidget* buildPatientPanel();
  QWidget* buildTreatmentArea();
  QWidget* buildSavePanel();
  void connectHandlers();
  void nameControls();

  // Fills `drugs` with the usual drugs of illness `oid`.
  void loadIllDrugs(int32_t oid);
  // Prints the drug labels: every drug row, or the selected one (the
  // first until another is selected) when "列印已選擇標籤" is ticked;
  // nothing without drug rows.
  void printButtonClick();

  // ---- Handlers ----
  void FormShow();
  void idEnter();
  void searchPatientActionExecute();
  void searchBookingActionExecute();
  void saveActionExecute();
  void cancelActionExecute();
  void helpActionExecute();
  void historyActionExecute();
  void printHistoryButtonClick();
  void addIllActionExecute();
  void illEnter();
  void illListChoose();
  void illNameEnter();
  void removeIllActionExecute();
  void illsDoubleClick(int row, int column);
  void addDrugActionExecute();
  void drugEnter();
  void drugsChoose();
  void removeDrugActionExecute();
  void drugTakesDoubleClick(int row, int column);

  // Opens a picker; nothing when none is registered or the user cancels.
  std::optional<PickedRow> pick(const PickerRequest& request);
  // Asks "輸入費用:" until the text is a whole number or the user cancels;
  // the fee as grid text ("1,500").
  std::optional<QString> askFee(const QString& defaultText);
  // Appends an illness row with its fee and recomputes the total.
  void appendIll(int32_t oid, const QString& number, const QString& name, const QString& fee);
  // The picker's illness row, after the duplicate check and the fee prompt.
  bool addPickedIll(const PickedRow& row);
  // Appends a drug row with `quantity` and the drug's label text.
  void appendDrug(int32_t oid, const QString& number, const QString& name, const QString& quantity);
  // The picker's drug row, after the duplicate check.
  void addPickedDrug(const PickedRow& row);
  void showSelectedLabel();
  void focusIllName();
  // Every text the consultation sends (history, remark, the names of
  // illnesses given by name, the drugs' label texts) can be stored as code
  // page 950; else says which cannot and gives false (storable_text.h).
  bool textsStorable();

  // ---- Members ----
  int32_t chosenPatient = 0;  // 0: no patient chosen yet
  QString labelFileName;

  // ---- Components ----
  QDateTimeEdit* transDate;
  QLineEdit* transTime;
  QPushButton* bookingButton;
  QPushButton* printHistoryButton;
  QPushButton* BitBtn1;
  QFrame* infoPanel;
  QLineEdit* id;
  QPushButton* patientButton;
  QLineEdit* engName;
  QLineEdit* chiName;
  QComboBox* sex;
  QLineEdit* hkid;
  DateField* birthDate;
  QPlainTextEdit* history;
  QPlainTextEdit* remark;
  PatientRemark remarkShown;  // the remark as the patient had it when taken
  CellGrid* illList;
  CellGrid* drugs;
  QLineEdit* ill;
  QComboBox* illName;
  QLineEdit* drug;
  CellGrid* ills;
  CellGrid* drugTakes;
  QLabel* totalAmount;
  QPushButton* printButton;
  QCheckBox* printSelected;
  QCheckBox* savePrint;
  QPlainTextEdit* label;

  QAction* searchBookingAction;
  QAction* searchPatientAction;
  QAction* historyAction;
  QAction* addIllAction;
  QAction* removeIllAction;
  QAction* addDrugAction;
  QAction* removeDrugAction;
  QAction* helpAction;
  QAction* saveAction;
  QAction* cancelAction;
};

// Registers the consultation editor under "Checking".
void registerCheckingEditor();
