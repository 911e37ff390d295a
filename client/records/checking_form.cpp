// TCheckingForm: construction and layout, the choice of the patient, the
// date and time, the record exchange with the opener, save and cancel.
// The illness and drug grids are in checking_treatment.cpp, the printed
// outputs and the history window in checking_outputs.cpp.
#include "client/records/checking_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>
#include <vector>

#include "client/records/cell_grid.h"
#include "client/records/date_field.h"
#include "client/records/storable_text.h"
#include "client/records/visit_dates.h"
#include "client/shell/enter_key.h"
#include "client/shell/help_pages.h"
#include "client/shell/number_parsing.h"
#include "client/shell/oid_rows.h"
#include "client/shell/reply_failure.h"
#include "client/shell/stale_record_form.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/upper_case_entry.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "database/vexla_database.h"

namespace {

// A fixed text naming `field` (its buddy: the field is found by this name,
// as a person finds it).
QLabel* caption(const QString& text, QWidget* field, QWidget* parent) {
  // The buddy lets the label's shortcut move the focus to `field`; with a null field the label has
  // none until setBuddy is called later.
  auto* label = new QLabel(text, parent);
  label->setBuddy(field);
  return label;
}

// Enter moves on to the next control instead of closing the dialog.
void enterMovesOn(QWidget* control) {
  // The focus moves with TabFocusReason, so the next control reacts as it would to Tab.
  onEnterKey(control, [control]() { control->nextInFocusChain()->setFocus(Qt::TabFocusReason); });
}

}  // namespace

// The order matters: buildWindow creates every control that connectHandlers and nameControls then
// use.
TCheckingForm::TCheckingForm(QWidget* owner) : TRecordEditForm(owner) {
  setWindowTitle(QStringLiteral("病歷資料"));
  buildWindow();
  connectHandlers();
  nameControls();
  // The picker carries the time of day too: a malformed time text keeps it.
  QDateTime now = localDateTime(dbDateTime::current());
  transDate->setDateTime(now);
  // The time text starts as the current time, which visitStamp later writes over the picker's
  // time.
  transTime->setText(QString::fromStdString(dbDateTime::current().timeText()));
  resize(1240, 760);
}

TCheckingForm::~TCheckingForm() = default;

// ---- Layout ----

void TCheckingForm::nameControls() {
  ::nameControls({
      {transDate, "transDate"}, {transTime, "transTime"}, {bookingButton, "bookingButton"},
      {printHistoryButton, "printHistoryButton"}, {BitBtn1, "BitBtn1"}, {infoPanel, "infoPanel"}, {id, "id"},
      {patientButton, "patientButton"}, {engName, "engName"}, {chiName, "chiName"}, {sex, "sex"}, {hkid, "hkid"},
      {birthDate, "birthDate"}, {history, "history"}, {remark, "remark"}, {illList, "illList"}, {drugs, "drugs"},
      {ill, "ill"}, {illName, "illName"}, {drug, "drug"}, {ills, "ills"}, {drugTakes, "drugTakes"},
      {totalAmount, "totalAmount"}, {printButton, "printButton"}, {printSelected, "printSelected"},
      {savePrint, "savePrint"}, {label, "label"}, {searchBookingAction, "searchBookingAction"},
      {searchPatientAction, "searchPatientAction"}, {historyAction, "historyAction"}, {addIllAction, "addIllAction"},
      {removeIllAction, "removeIllAction"}, {addDrugAction, "addDrugAction"}, {removeDrugAction, "removeDrugAction"},
      {helpAction, "helpAction"}, {saveAction, "saveAction"}, {cancelAction, "cancelAction"}});
}

// The middle splits 1:2 between the left column and the treatment area, so the grids get two
// thirds of the width. In the left column, the patient panel and the remark split 3:1.
void TCheckingForm::buildWindow() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(buildTopLine());
  auto* middle = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(buildPatientPanel(), 3);
  // The remark is built outside the patient panel, so it sits below the panel rather than inside
  // its frame.
  remark = new QPlainTextEdit(this);
  left->addWidget(caption(QStringLiteral("備註:"), remark, this));
  left->addWidget(remark, 1);
  middle->addLayout(left, 1);
  middle->addWidget(buildTreatmentArea(), 2);
  layout->addLayout(middle, 1);
  layout->addWidget(buildSavePanel());
}

// The actions belong to the whole form, so F2 and F9 work from any control. printHistoryButton has
// no action; connectHandlers wires its click.
QWidget* TCheckingForm::buildTopLine() {
  auto* line = new QWidget(this);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  transDate = new QDateTimeEdit(line);
  transDate->setDisplayFormat(QStringLiteral("yyyy/M/d"));
  transDate->setCalendarPopup(true);
  transTime = new QLineEdit(line);
  transTime->setInputMask(QStringLiteral("90:00;_"));
  // "00:00" holds only until the constructor sets the current time.
  transTime->setText(QStringLiteral("00:00"));
  transTime->setFixedWidth(60);
  searchBookingAction = addFormAction(this, QStringLiteral("尋找預約 F2"), {Qt::Key_F2},
                                      [this]() { searchBookingActionExecute(); });
  historyAction = addFormAction(this, QStringLiteral("以往診斷報表 F9"), {Qt::Key_F9},
                                [this]() { historyActionExecute(); });
  bookingButton = actionButton(searchBookingAction, line);
  printHistoryButton = new QPushButton(QStringLiteral("列印病歷"), line);
  BitBtn1 = actionButton(historyAction, line);
  row->addWidget(caption(QStringLiteral("診斷日期:"), transDate, line));
  row->addWidget(transDate);
  row->addSpacing(12);
  row->addWidget(caption(QStringLiteral("診斷時間:"), transTime, line));
  row->addWidget(transTime);
  row->addSpacing(12);
  row->addWidget(bookingButton);
  row->addWidget(printHistoryButton);
  row->addWidget(BitBtn1);
  row->addStretch(1);
  return line;
}

// The names, sex and birth date are display only and are filled by loadPatient. The sex box starts
// with no selection, since index -1 shows neither entry.
QWidget* TCheckingForm::buildPatientPanel() {
  auto* panel = new QFrame(this);
  infoPanel = panel;
  panel->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(panel);
  id = new QLineEdit(panel);
  setUpperCaseEntry(id);
  searchPatientAction = addFormAction(this, QStringLiteral("尋找病人 F3"), {Qt::Key_F3},
                                      [this]() { searchPatientActionExecute(); });
  patientButton = actionButton(searchPatientAction, panel);
  engName = new QLineEdit(panel);
  engName->setReadOnly(true);
  chiName = new QLineEdit(panel);
  chiName->setReadOnly(true);
  sex = new QComboBox(panel);
  sex->addItems({QStringLiteral("男"), QStringLiteral("女")});
  sex->setCurrentIndex(-1);
  sex->setEnabled(false);
  hkid = new QLineEdit(panel);
  setUpperCaseEntry(hkid);
  birthDate = new DateField(panel);
  birthDate->setEnabled(false);

  // `r` moves down with r++ on each row's last widget. Number is row 0, the names rows 1-2, sex 3,
  // HKID 4, birth date 5, the history caption 6 and the history 7.
  int r = 0;
  grid->addWidget(caption(QStringLiteral("病人編號:"), id, panel), r, 0);
  grid->addWidget(id, r, 1);
  grid->addWidget(patientButton, r++, 2);
  grid->addWidget(caption(QStringLiteral("英文:"), engName, panel), r, 0);
  grid->addWidget(engName, r++, 1, 1, 2);
  grid->addWidget(caption(QStringLiteral("中文:"), chiName, panel), r, 0);
  grid->addWidget(chiName, r++, 1, 1, 2);
  grid->addWidget(caption(QStringLiteral("性別:"), sex, panel), r, 0);
  grid->addWidget(sex, r++, 1);
  grid->addWidget(caption(QStringLiteral("身份證:"), hkid, panel), r, 0);
  grid->addWidget(hkid, r++, 1);
  grid->addWidget(caption(QStringLiteral("出生日期:"), birthDate, panel), r, 0);
  grid->addWidget(birthDate, r++, 1);
  // The history memo comes last among the panel's controls: the printed
  // patient sheet draws them in this order, and a long history goes on
  // onto further pages, where controls drawn after it would follow.
  QLabel* historyCaption = caption(QStringLiteral("詳細病歷:"), nullptr, panel);
  history = new QPlainTextEdit(panel);
  // The buddy is set here because the memo did not exist yet when its caption was made.
  historyCaption->setBuddy(history);
  grid->addWidget(historyCaption, r++, 0, 1, 3);
  grid->addWidget(history, r, 0, 1, 3);
  // The history row takes all spare height, and column 1 takes all spare width.
  grid->setRowStretch(r, 1);
  grid->setColumnStretch(1, 1);
  return panel;
}

// illList holds the patient's earlier illnesses and drugs holds the drug look-up with stock. ills
// and drugTakes hold this visit's rows, with fee and quantity in column 2.
QWidget* TCheckingForm::buildTreatmentArea() {
  auto* area = new QWidget(this);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  illList = new CellGrid({{QStringLiteral("病患編號"), 60}, {QStringLiteral("病患名稱"), 200}}, area);
  drugs = new CellGrid({{QStringLiteral("藥物編號"), 60}, {QStringLiteral("藥物名稱"), 200},
                        {QStringLiteral("總存量"), 50}},
                       area);
  ills = new CellGrid({{QStringLiteral("病患編號"), 60}, {QStringLiteral("病患名稱"), 200},
                       {QStringLiteral("費用"), 100, true}},
                      area);
  // The zero-width LABEL column holds each drug row's label text; textsStorable and formToRecord
  // read it as column 3.
  drugTakes = new CellGrid({{QStringLiteral("藥物編號"), 60}, {QStringLiteral("藥物名稱"), 200},
                            {QStringLiteral("數量"), 50, true}, {QStringLiteral("LABEL"), 0}},
                           area);
  ill = new QLineEdit(area);
  setUpperCaseEntry(ill);
  illName = new QComboBox(area);
  illName->setEditable(true);
  // Names typed into the box are not added to its list, which FormShow fills from the server.
  illName->setInsertPolicy(QComboBox::NoInsert);
  setUpperCaseEntry(illName->lineEdit());
  drug = new QLineEdit(area);
  setUpperCaseEntry(drug);
  // Starts at 0; updateTotal writes the sum later.
  totalAmount = new QLabel(QStringLiteral("總費用: 0"), area);
  QFont bold = totalAmount->font();
  bold.setBold(true);
  totalAmount->setFont(bold);
  addIllAction = addFormAction(this, QStringLiteral("加入病患 F4"), {Qt::Key_F4}, [this]() { addIllActionExecute(); });
  removeIllAction =
      addFormAction(this, QStringLiteral("刪除病患 F5"), {Qt::Key_F5}, [this]() { removeIllActionExecute(); });
  addDrugAction = addFormAction(this, QStringLiteral("加入藥物 F6"), {Qt::Key_F6}, [this]() { addDrugActionExecute(); });
  removeDrugAction =
      addFormAction(this, QStringLiteral("刪除藥品 F7"), {Qt::Key_F7}, [this]() { removeDrugActionExecute(); });

  // Grid rows hold, in order, the captions, the look-up grids, the entry fields, this visit's
  // grids and the buttons. Column 0 holds illnesses and column 1 drugs.
  grid->addWidget(caption(QStringLiteral("以往病患:"), illList, area), 0, 0);
  grid->addWidget(caption(QStringLiteral("病患藥物:"), drugs, area), 0, 1);
  grid->addWidget(illList, 1, 0);
  grid->addWidget(drugs, 1, 1);

  auto* entries = new QHBoxLayout;
  entries->addWidget(caption(QStringLiteral("今次病患:"), ill, area));
  entries->addWidget(ill, 1);
  entries->addWidget(caption(QStringLiteral("病患名稱:"), illName, area));
  entries->addWidget(illName, 2);
  grid->addLayout(entries, 2, 0);
  auto* drugEntry = new QHBoxLayout;
  drugEntry->addWidget(caption(QStringLiteral("今次藥物:"), drug, area));
  drugEntry->addWidget(drug, 1);
  grid->addLayout(drugEntry, 2, 1);

  grid->addWidget(ills, 3, 0);
  grid->addWidget(drugTakes, 3, 1);
  // Set beside a stored consultation: this visit's rows; the look-ups
  // and the patient's earlier illnesses are not the consultation's.
  compareAs(ills, QStringLiteral("病患"));
  compareAs(drugTakes, QStringLiteral("藥物"));
  // The look-up grids and entry fields take no part in the comparison.
  for (QWidget* helper : std::initializer_list<QWidget*>{illList, drugs, ill, illName, drug}) notCompared(helper);
  auto* illButtons = new QHBoxLayout;
  illButtons->addWidget(actionButton(addIllAction, area));
  illButtons->addWidget(actionButton(removeIllAction, area));
  illButtons->addStretch(1);
  illButtons->addWidget(totalAmount);
  grid->addLayout(illButtons, 4, 0);
  auto* drugButtons = new QHBoxLayout;
  drugButtons->addWidget(actionButton(addDrugAction, area));
  drugButtons->addWidget(actionButton(removeDrugAction, area));
  drugButtons->addStretch(1);
  grid->addLayout(drugButtons, 4, 1);
  // Spare height goes 2:3 between look-up and visit grids: 500 spare pixels give 200 and 300.
  grid->setRowStretch(1, 2);
  grid->setRowStretch(3, 3);
  return area;
}

QWidget* TCheckingForm::buildSavePanel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("cSavePanel"));
  panel->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(panel);
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this]() { helpActionExecute(); });
  saveAction = addFormAction(this, QStringLiteral("儲存 F8"), {Qt::Key_F8}, [this]() { saveActionExecute(); });
  saveAction->setToolTip(QStringLiteral("儲存資料"));
  // No key is bound to cancel here; reject below routes to cancelActionExecute.
  cancelAction = addFormAction(this, QStringLiteral("取消 Esc"), {}, [this]() { cancelActionExecute(); });
  printButton = new QPushButton(QStringLiteral("列印標籤"), panel);
  printSelected = new QCheckBox(QStringLiteral("列印已選擇標籤"), panel);
  savePrint = new QCheckBox(QStringLiteral("儲存後列印標籤"), panel);
  // Checked for a new consultation; recordToForm unchecks it for a stored one and checks
  // printSelected instead.
  savePrint->setChecked(true);
  label = new QPlainTextEdit(panel);
  label->setReadOnly(true);
  // The read-only yellow memo shows the selected drug row's label, which showSelectedLabel fills
  // on each selection change in drugTakes.
  label->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #ffff99; }"));
  label->setFixedHeight(64);
  auto* checks = new QVBoxLayout;
  checks->addWidget(printSelected);
  checks->addWidget(savePrint);
  row->addWidget(actionButton(helpAction, panel));
  row->addWidget(printButton);
  row->addLayout(checks);
  row->addWidget(label, 1);
  row->addWidget(actionButton(saveAction, panel));
  row->addWidget(actionButton(cancelAction, panel));
  return panel;
}

void TCheckingForm::connectHandlers() {
  // Enter in each entry field runs its handler. In the look-up grids, Enter and double-click both
  // choose the current row.
  onEnterKey(id, [this]() { idEnter(); });
  onEnterKey(ill, [this]() { illEnter(); });
  // On the combo box, not its inner edit: the combo keeps the focus and
  // hands the keys to the edit directly, past the edit's filters.
  onEnterKey(illName, [this]() { illNameEnter(); });
  onEnterKey(drug, [this]() { drugEnter(); });
  onEnterKey(illList, [this]() { illListChoose(); });
  onEnterKey(drugs, [this]() { drugsChoose(); });
  // In display-only fields and in the date and time fields, Enter acts like Tab.
  for (QWidget* control : std::initializer_list<QWidget*>{engName, chiName, sex, hkid, birthDate, transDate, transTime})
    enterMovesOn(control);
  connect(illList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { illListChoose(); });
  connect(drugs, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { drugsChoose(); });
  connect(ills, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& at) { illsDoubleClick(at.row(), at.column()); });
  connect(drugTakes, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& at) { drugTakesDoubleClick(at.row(), at.column()); });
  // Selecting an illness row of this visit loads its drugs by the row's record id. With no row
  // selected, selectedRow gives -1 and nothing loads.
  connect(ills->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() {
    int row = ills->selectedRow();
    if (row >= 0) loadIllDrugs(ills->rows().oid(row));
  });
  connect(drugTakes->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this]() { showSelectedLabel(); });
  connect(printButton, &QPushButton::clicked, this, [this]() { printButtonClick(); });
  connect(printHistoryButton, &QPushButton::clicked, this, [this]() { printHistoryButtonClick(); });
}

// ---- Showing ----

void TCheckingForm::showEvent(QShowEvent* event) {
  // The base handler runs first; FormShow then runs on every show, not only the first.
  TRecordEditForm::showEvent(event);
  FormShow();
}

// Loads the drugs of the first illness row, if any. It then refills the illness-name box from the
// server, asking for rows one text wide with no upper limit. The box is left empty without a
// connection or on a bad reply. Clearing the index and edit text leaves no name preset.
void TCheckingForm::FormShow() {
  if (ills->rowCount() > 0) loadIllDrugs(ills->rows().oid(0));
  illName->clear();
  if (connection != nullptr) {
    ServerReply reply = requestIllnessNames(*connection);
    std::vector<QStringList> names;
    // A lost connection leaves the box empty; the poll finds the loss.
    ReplyProblem problem;
    // When nothing was received, `problem` stays empty, so no report is made and no names are
    // added.
    if (reply.wasReceived()) problem = readTextRows(reply, 1, std::numeric_limits<size_t>::max(), names);
    if (problem) {
      reportBadReply("the list of illness names", problem, this);
    } else {
      for (const QStringList& name : names) illName->addItem(name[0]);
    }
  }
  illName->setCurrentIndex(-1);
  illName->clearEditText();
  updateTotal();
}

// ---- The patient ----

std::optional<PickedRow> TCheckingForm::pick(const PickerRequest& request) {
  // Without a registered picker, the user is told there is no list and nothing is picked.
  RecordPicker picker = recordPicker();
  if (!picker) {
    messageBox(QStringLiteral("沒有資料列表."), this);
    return std::nullopt;
  }
  return picker(this, connection, request);
}

// An empty number opens the full patient picker. Otherwise the typed number is sought under "編號:"
// and the row picked is loaded.
void TCheckingForm::idEnter() {
  QString typed = id->text().trimmed();
  if (typed.isEmpty()) {
    searchPatientActionExecute();
    return;
  }
  if (auto row = pick({QStringLiteral("Patient"), QStringLiteral("編號:"), typed, true})) loadPatient(row->oid);
}

void TCheckingForm::searchPatientActionExecute() {
  // The guard also covers direct calls such as idEnter's. Once loadPatient has disabled the
  // action, no other patient can be picked.
  if (!searchPatientAction->isEnabled()) return;
  if (auto row = pick({QStringLiteral("Patient"), QString(), QString(), false})) loadPatient(row->oid);
}

// Only the booking's patient is taken; the booking's time is not copied into the visit. A non-OK
// status returns silently, and a malformed record is reported.
void TCheckingForm::searchBookingActionExecute() {
  if (!searchBookingAction->isEnabled()) return;
  auto row = pick({QStringLiteral("Booking"), QString(), QString(), false});
  if (!row || connection == nullptr) return;
  ServerReply reply = fetchRecord(*connection, QStringLiteral("Booking"), row->oid);
  if (reply.readInt32() != statusOk) return;
  Booking booking;
  if (ReplyProblem problem = readRecordFrom(reply, booking)) {
    reportBadReply("the fetch of a booking", problem, this);
    return;
  }
  loadPatient(booking.patient.getOid());
}

// The reply holds a status, the Patient record, then rows of three texts for the patient's
// illnesses. Any failure leaves the earlier patient and fields as they were. On success, the
// number entry and both searches are disabled, so the patient stays fixed for this form.
void TCheckingForm::loadPatient(int32_t oid) {
  if (connection == nullptr) return;
  ServerReply reply = fetchRecord(*connection, QStringLiteral("Patient"), oid);
  Patient patient;
  bool found = reply.readInt32() == statusOk;
  ReplyProblem problem;
  std::vector<QStringList> patientIlls;  // the illness's id, number and name
  if (found) problem = readRecordFrom(reply, patient);
  if (found && !problem) problem = readTextRows(reply, 3, std::numeric_limits<size_t>::max(), patientIlls);
  // The fault is only logged; the single message below covers both a missing and a malformed
  // patient.
  if (problem) logBadReply("the fetch of a patient", problem);
  if (!found || problem) {
    // Saving a consultation for a patient the screen never showed would
    // file it blind: the patient stays to be chosen again.
    messageBox(QStringLiteral("無法讀取病人資料."), this);
    return;
  }
  chosenPatient = oid;
  id->setText(QString::number(patient.id));
  engName->setText(fromCp950(patient.engName));
  chiName->setText(fromCp950(patient.chiName));
  hkid->setText(fromCp950(patient.hkid));
  // A true sex shows index 0 ("男"), false shows index 1 ("女").
  sex->setCurrentIndex(patient.sex ? 0 : 1);
  // A patient with no birth date shows none, on screen and on paper.
  birthDate->setValue(patient.birthDate.stamp);
  remark->setPlainText(fromCp950(patient.remark));
  // Records the remark as loaded, for formToRecord's settle to compare against.
  remarkShown.taken(remark->toPlainText());
  illList->rows().setRows(oidRows(patientIlls));
  id->setEnabled(false);
  searchBookingAction->setEnabled(false);
  searchPatientAction->setEnabled(false);
  focusIllName();
}

// loadPatient runs from recordToForm as well as from the user's pick; the focus moves only while
// the window is visible.
void TCheckingForm::focusIllName() {
  if (isVisible()) illName->setFocus();
}

// ---- Record exchange ----

dbDateTime TCheckingForm::visitStamp() const {
  // The date comes from the picker and the time from the text field; a text of "09:30" replaces
  // whatever time the picker holds.
  dbDateTime stamp = stampOf(transDate->dateTime());
  std::string time;
  // Converted to CP950 because setTime takes a C string.
  toCp950(transTime->text(), time);
  stamp.setTime(time.c_str());  // a malformed text keeps the picker's time
  return stamp;
}

// Checks run in order: history, remark, the name of each by-name illness row, then each drug row's
// label. The first text that cannot be stored is refused and stops the check.
bool TCheckingForm::textsStorable() {
  if (!isStorableText(history->toPlainText())) {
    refuseUnstorableText(this, QStringLiteral("詳細病歷:"), history);
    return false;
  }
  if (!isStorableText(remark->toPlainText())) {
    refuseUnstorableText(this, QStringLiteral("備註:"), remark);
    return false;
  }
  for (int r = 0; r < ills->rowCount(); ++r) {
    // Only an illness given by name sends its name.
    if (ills->rows().oid(r) != illnessByNameOid || isStorableText(ills->cell(r, 1))) continue;
    refuseUnstorableText(this, QStringLiteral("病患名稱:"), ills);
    return false;
  }
  for (int r = 0; r < drugTakes->rowCount(); ++r) {
    if (isStorableText(drugTakes->cell(r, 3))) continue;
    // Selecting the row also fires selectionChanged, which runs showSelectedLabel.
    drugTakes->selectRow(r);  // the label memo shows the text refused
    refuseUnstorableText(this, QStringLiteral("標籤:"), drugTakes);
    return false;
  }
  return true;
}

std::optional<EditedRecord> TCheckingForm::formToRecord() {
  // Returns nullopt when a text cannot be stored or when the remark settle stops the save. With
  // `stored` or `loaded`, the field is reset to the patient's stored remark first.
  if (!textsStorable()) return std::nullopt;
  // The remark goes as the patient has it now unless it was changed here.
  PatientRemark::Send remarkToSend = remarkShown.settle(connection, chosenPatient, remark->toPlainText(), this);
  if (remarkToSend == PatientRemark::Send::stored || remarkToSend == PatientRemark::Send::loaded)
    remark->setPlainText(remarkShown.storedText());
  if (remarkToSend == PatientRemark::Send::loaded || remarkToSend == PatientRemark::Send::back) return std::nullopt;
  // The buffer is rewound before the history is added; record.history holds what add returns.
  textBuffer.rewind();
  FilledChecking filled;
  Checking& record = filled.record;
  record.transDate = visitStamp();
  std::string text;
  toCp950(history->toPlainText(), text);
  record.history = textBuffer.add(text.c_str());
  record.patient = dbReference<Patient>(oid_t(chosenPatient));
  record.version = loadedVersion;
  ConsultationExtras& extras = filled.extras;
  // With `stored`, the patient's stored bytes go; otherwise the field's text goes through
  // requestText.
  extras.patientRemark = remarkToSend == PatientRemark::Send::stored ? remarkShown.storedBytes()
                                                                    : requestText(remark->toPlainText());
  // Each illness row gives one TreatedIllness keyed by the row's record id, with its fee parsed
  // from column 2 ("120" gives 120). Only rows keyed illnessByNameOid carry a name.
  for (int r = 0; r < ills->rowCount(); ++r) {
    TreatedIllness& treated = extras.illnesses.emplace_back();
    treated.key = ills->rows().oid(r);
    int fee = 0;
    try {
      fee = textToInt(ills->cell(r, 2));
    } catch (const ConversionError&) {
      fee = 0;  // only fees the prompt accepted reach the grid
    }
    treated.fee = fee;
    if (treated.key == illnessByNameOid) treated.name = requestText(ills->cell(r, 1));
  }
  // Each drug row gives one GivenDrug, with its quantity parsed from column 2 ("1.5" gives 1.5)
  // and its label taken from column 3.
  for (int r = 0; r < drugTakes->rowCount(); ++r) {
    GivenDrug& given = extras.drugs.emplace_back();
    given.key = drugTakes->rows().oid(r);
    double quantity = 0;
    try {
      quantity = textToFloat(drugTakes->cell(r, 2));
    } catch (const ConversionError&) {
      quantity = 0;  // quantities come from the server or the checked prompt
    }
    given.quantity = float(quantity);
    given.label = requestText(drugTakes->cell(r, 3));
  }
  return filled;
}

// The reply must be read in the order record, illness rows, drug rows. Print options then switch
// to printing the selected labels without printing after save. loadPatient comes last; it fetches
// the patient and locks the choice.
void TCheckingForm::recordToForm(ServerReply& reply) {
  Checking record;
  reply.readRecord(record);
  ills->clearRows();
  ills->readRows(reply);
  drugTakes->clearRows();
  drugTakes->readRows(reply);
  QDateTime when = localDateTime(record.transDate);
  // An invalid stamp leaves the picker's current value.
  if (when.isValid()) transDate->setDateTime(when);
  transTime->setText(QString::fromStdString(record.transDate.timeText()));
  history->setPlainText(fromCp950(record.history));
  loadedVersion = record.version;
  printSelected->setChecked(true);
  savePrint->setChecked(false);
  loadPatient(int32_t(record.patient.getOid()));
}

// Runs once a new consultation is accepted; the new record id is not used. Labels print only when
// "儲存後列印標籤" is checked.
void TCheckingForm::insertAccepted(int32_t) {
  if (savePrint->isChecked()) printButtonClick();
}

// ---- Save, cancel, help ----

void TCheckingForm::saveActionExecute() {
  // This repeats the patient and text checks before closing with mrOk. The remark settle happens
  // later, in formToRecord.
  if (chosenPatient == 0) {
    messageBox(QStringLiteral("請輸入病人編號."), this);
    id->selectAll();
    id->setFocus();
    return;
  }
  if (!textsStorable()) return;
  done(mrOk);
}

void TCheckingForm::cancelActionExecute() {
  done(mrCancel);
}

// Escape and the window's close go through the same path as the cancel button.
void TCheckingForm::reject() { cancelActionExecute(); }

void TCheckingForm::helpActionExecute() { openHelpPage(QStringLiteral("checking.htm")); }

// Registers the factory for "Checking" records; each call returns a new form owned by the caller's
// unique_ptr.
void registerCheckingEditor() {
  setRecordEditor(QStringLiteral("Checking"),
                  [](QWidget* owner) -> std::unique_ptr<TRecordEditForm> { return std::make_unique<TCheckingForm>(owner); });
}
