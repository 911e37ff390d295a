// The list screen: window, search and paging, the editor flows, printing,
// export and import.

#include "client/records/list_screen.h"

#include <QComboBox>
#include <QProgressDialog>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "client/printing/list_printing.h"
#include "client/records/date_field.h"
#include "client/records/list_import.h"
#include "client/records/record_edit_form.h"
#include "client/shell/col_width.h"
#include "client/shell/enter_key.h"
#include "client/shell/filled_grid.h"
#include "client/shell/help_pages.h"
#include "client/shell/local_settings.h"
#include "client/shell/module_screens.h"
#include "client/shell/number_parsing.h"
#include "client/shell/oid_rows.h"
#include "client/shell/quor_excel.h"
#include "client/shell/refusal_reason.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "client/shell/stale_record.h"
#include "client/shell/unsure_save.h"
#include "client/shell/upper_case_entry.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/progress_form.h"
#include "engine286/engine.h"
#include "service/protocol.h"

namespace {

// Turns the UTF-8 literals, in which the captions and messages are written, into QString.
QString u(const char* text) { return QString::fromUtf8(text); }

// The column widths live in the local database; a screen made without one
// (a sample for a picture) keeps its design widths.
bool localDatabaseOpen() { return localSettingsOpen(); }

// Where the list's stamps come from: the chosen day at 00:00:00 and at
// 23:59:59, in the workstation's local time.
int32_t dayStart(const QDate& day) { return int32_t(QDateTime(day, QTime(0, 0)).toSecsSinceEpoch()); }
int32_t dayEnd(const QDate& day) { return int32_t(QDateTime(day, QTime(23, 59, 59)).toSecsSinceEpoch()); }

// The same filter serves the export save dialog and the import open dialog.
const char* const workbookFilter = "Excel File (*.xlsx *.xls)";

}  // namespace

// The window is built before loadWidths, because loadWidths resizes the grid's header sections.
TListScreen::TListScreen(const ListDescription& description, QWidget* owner)
    : QDialog(owner), list(description) {
  setObjectName(list.className);
  setWindowTitle(list.caption);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  buildWindow();
  loadWidths();
}

TListScreen::~TListScreen() = default;

// ---------------------------------------------------------------------------
// Window

void TListScreen::buildWindow() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);

  actionPanel = new QWidget(this);
  actionPanel->setObjectName(QStringLiteral("actionPanel"));
  buildActions(actionPanel);
  layout->addWidget(actionPanel);

  buildSearchBar();
  layout->addWidget(Panel2);

  grid = new RowGrid(list.columns, this, 22);
  grid->setObjectName(QStringLiteral("grid"));
  // The patient list lets the user select a range; the actions use its top.
  if (list.table == QLatin1String("Patient")) grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QHeaderView* header = grid->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The last column (an address, a remark, a text) takes the room left.
  fillWithLastColumn(*header);
  // The clicked index is ignored, because gridDblClick works from the current selection: it edits
  // the row on a full list and picks it in picker mode.
  connect(grid, &QTableView::doubleClicked, this, [this](const QModelIndex&) { gridDblClick(); });
  layout->addWidget(grid, 1);

  resize(1200, 700);
}

void TListScreen::buildActions(QWidget* bar) {
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  // Each action gets its key, an object name and a button on the bar. Its handler runs through
  // runHandler. The action is returned so that the member pointers are set in bar order.
  auto add = [&](const char* name, const QString& caption, QKeySequence key, void (TListScreen::*handler)()) {
    QAction* action = addFormAction(this, caption, {key}, [this, handler] {
      runHandler(this, [this, handler] { (this->*handler)(); });
    });
    action->setObjectName(QString::fromLatin1(name));
    QPushButton* button = actionButton(action, bar);
    button->setMinimumSize(96, 34);
    row->addWidget(button);
    return action;
  };
  insertAction = add("insertAction", u("加入 F2"), Qt::Key_F2, &TListScreen::insertActionExecute);
  updateAction = add("updateAction", u("更改 F3"), Qt::Key_F3, &TListScreen::updateActionExecute);
  deleteAction = add("deleteAction", u("刪除 F4"), Qt::Key_F4, &TListScreen::deleteActionExecute);
  exportAction = add("exportAction", list.exportCaption, Qt::Key_F5, &TListScreen::exportActionExecute);
  // A list whose description has no import layout gets no import action and no button, so
  // importAction stays null and every import path checks for that.
  importAction = list.import == ImportLayout::none
                     ? nullptr
                     : add("importAction", u("匯入 F6"), Qt::Key_F6, &TListScreen::importActionExecute);
  if (importAction != nullptr) {
    // Importing adds records: the action is enabled only with the insert
    // right and outside picker mode (the opener sets the first on
    // insertAction and hides the action bar for the second).
    connect(insertAction, &QAction::changed, this, [this] { updateImportAction(); });
    // Through eventFilter, the import action is re-evaluated whenever setPicker hides or shows the
    // bar.
    bar->installEventFilter(this);
  }
  printAction = add("printAction", u("列印 F11"), Qt::Key_F11, &TListScreen::printActionExecute);
  helpAction = add("helpAction", u("說明 F1"), Qt::Key_F1, &TListScreen::helpActionExecute);
  closeAction = add("closeAction", u("關閉 Esc"), Qt::Key_Escape, &TListScreen::closeActionExecute);
  row->addStretch(1);
  // Esc closes a picker too, whose action bar is hidden: the actions stay
  // with the window, not with the bar.
}

// The bar has two rows: the date range and search fields on top, then the sort choice, the paging
// buttons and the counts.
void TListScreen::buildSearchBar() {
  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  auto* rows = new QVBoxLayout(Panel2);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* fields = new QHBoxLayout();
  auto* paging = new QHBoxLayout();
  rows->addLayout(fields);
  rows->addLayout(paging);

  if (list.dateRange) {
    auto datePicker = [&](const char* name, const char* label) {
      auto* caption = new QLabel(u(label), Panel2);
      fields->addWidget(caption);
      auto* picker = new DateField(Panel2);
      caption->setBuddy(picker);
      picker->setObjectName(QString::fromLatin1(name));
      // Both pickers are limited to firstStampDate..lastStampDate and start at today, so an
      // untouched range covers today only.
      picker->setDateRange(firstStampDate(), lastStampDate());
      picker->setDate(QDate::currentDate());
      picker->setMinimumWidth(120);
      picker->setMaximumWidth(140);
      // Enter in a date picker runs a new search from the first page, the same as the search
      // button.
      onEnterKey(picker, [this] { searchButtonClick(); });
      fields->addWidget(picker);
      return picker;
    };
    fromDate = datePicker("fromDate", "日期 由:");
    toDate = datePicker("toDate", "至");
  }
  // searchEdits is filled in the order of list.searchFields, so index i of one matches index i of
  // the other in searchEdit and typedTexts.
  for (const SearchField& field : list.searchFields) {
    auto* caption = new QLabel(field.label, Panel2);
    fields->addWidget(caption);
    auto* edit = new QLineEdit(Panel2);
    caption->setBuddy(edit);  // the edit is known by its caption
    edit->setObjectName(field.name);
    // Number fields get narrower bounds than text fields.
    edit->setMinimumWidth(field.clause == SearchClause::number ? 70 : 100);
    edit->setMaximumWidth(field.clause == SearchClause::number ? 120 : 200);
    if (field.upperCase) setUpperCaseEntry(edit);
    onEnterKey(edit, [this] { searchButtonClick(); });
    fields->addWidget(edit, 1);
    fields->addSpacing(6);
    searchEdits.push_back(edit);
  }
  fields->addStretch(1);

  if (!list.sortItems.empty()) {
    paging->addWidget(new QLabel(u("排序:"), Panel2));
    sortBy = new QComboBox(Panel2);
    sortBy->setObjectName(QStringLiteral("sortBy"));
    for (const SortItem& item : list.sortItems) sortBy->addItem(item.caption);
    sortBy->setCurrentIndex(list.initialSort);
    // Changing the sort runs a new search, so paging restarts at offset 0.
    connect(sortBy, &QComboBox::currentIndexChanged, this, [this] { searchButtonClick(); });
    paging->addWidget(sortBy);
  }
  searchButton = new QPushButton(u("尋找"), Panel2);
  searchButton->setObjectName(QStringLiteral("searchButton"));
  previousButton = new QPushButton(u("前頁"), Panel2);
  previousButton->setObjectName(QStringLiteral("previousButton"));
  nextButton = new QPushButton(u("後頁"), Panel2);
  nextButton->setObjectName(QStringLiteral("nextButton"));
  // Paging stays off until showPage knows the offset and the total.
  previousButton->setEnabled(false);
  nextButton->setEnabled(false);
  for (QPushButton* button : {searchButton, previousButton, nextButton}) {
    // None of the three buttons becomes the dialog's default button, so Enter in a field is
    // handled only by onEnterKey.
    button->setAutoDefault(false);
    button->setMinimumWidth(72);
    paging->addWidget(button);
  }
  connect(searchButton, &QPushButton::clicked, this, [this] { searchButtonClick(); });
  connect(previousButton, &QPushButton::clicked, this, [this] { previousButtonClick(); });
  connect(nextButton, &QPushButton::clicked, this, [this] { nextButtonClick(); });
  totalRecord = new QLabel(Panel2);
  totalRecord->setObjectName(QStringLiteral("totalRecord"));
  displayRecord = new QLabel(Panel2);
  displayRecord->setObjectName(QStringLiteral("displayRecord"));
  totalRecord->setMinimumWidth(110);
  paging->addSpacing(16);
  paging->addWidget(totalRecord);
  paging->addWidget(displayRecord);
  paging->addStretch(1);
}

// Matches by object name or by caption. A caption ending in ':' also matches the name without it,
// so "Name" finds the field captioned "Name:". Returns null when nothing matches.
QLineEdit* TListScreen::searchEdit(const QString& name) const {
  for (size_t i = 0; i < searchEdits.size(); i++) {
    QString label = list.searchFields[i].label;
    if (name == list.searchFields[i].name || name == label || name + QLatin1Char(':') == label)
      return searchEdits[i];
  }
  return nullptr;
}

// Returns false and changes nothing when no field matches the name.
bool TListScreen::setSearchText(const QString& name, const QString& text) {
  QLineEdit* edit = searchEdit(name);
  if (edit == nullptr) return false;
  edit->setText(text);
  return true;
}

// Only these three are set here; the import action follows insertAction through its changed
// signal.
void TListScreen::allowActions(bool insert, bool update, bool remove) {
  insertAction->setEnabled(insert);
  updateAction->setEnabled(update);
  deleteAction->setEnabled(remove);
}

// Picker mode is the hidden action bar itself; no separate flag is kept, and isPicker reads the
// bar.
void TListScreen::setPicker(bool picker) { actionPanel->setHidden(picker); }

bool TListScreen::isPicker() const { return actionPanel->isHidden(); }

const RowModel& TListScreen::page() const { return grid->rows(); }

void TListScreen::updateImportAction() {
  if (importAction != nullptr) importAction->setEnabled(!isPicker() && insertAction->isEnabled());
}

// HideToParent and ShowToParent come from setHidden on the bar, not from the whole window being
// shown or hidden.
bool TListScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == actionPanel && (event->type() == QEvent::HideToParent || event->type() == QEvent::ShowToParent))
    updateImportAction();
  return QDialog::eventFilter(watched, event);
}

void TListScreen::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show that the program makes loads the list. Spontaneous shows from the window
  // system, and later shows, keep the page.
  if (shownOnce || event->spontaneous()) return;
  shownOnce = true;
  refreshList();  // FormShow
}

// ---------------------------------------------------------------------------
// Search and paging

QStringList TListScreen::typedTexts() const {
  QStringList texts;
  for (QLineEdit* edit : searchEdits) texts.append(edit->text());
  return texts;
}

bool TListScreen::refreshList() {
  // A range date that is not a date is said, not guessed.
  if (list.dateRange && (!fromDate->checkDate(u("日期由")) || !toDate->checkDate(u("日期至")))) return false;
  // The sort index is -1 when the list has no sort choices.
  std::optional<QString> condition =
      searchCondition(list, typedTexts(), sortBy != nullptr ? sortBy->currentIndex() : -1);
  if (!condition) {
    // A number field with anything but digits matches no record.
    showPage(0, {});
    return true;
  }
  // Without a connection nothing is requested, and the grid keeps its page.
  if (connection == nullptr) return false;
  ServerReply reply =
      list.dateRange
          ? requestPage(*connection, list.table,
                        ListDateRange{dayStart(fromDate->date()), dayEnd(toDate->date()), requestText(*condition)},
                        pageOffset)
          : requestPage(*connection, list.table, ListCondition{requestText(*condition)}, pageOffset);

  // What came back is not a page: the grid keeps what it shows.
  if (!reply.wasReceived()) {
    messageBox(u("無法讀取資料: 伺服器沒有回應."), this);
    return false;
  }
  int32_t matching = 0;
  // Each row must carry one cell more than the described columns. The count comes back through
  // matching, and the rows are read into spareRows, which holds the rows that the previous
  // showPage took out of the grid.
  if (ReplyProblem problem = readListPage(reply, int(list.columns.size()) + 1, pageOffset, matching, spareRows)) {
    std::string request = "the list of " + list.table.toStdString();
    if (problem.refusedByServer) {
      // A right taken away meanwhile says so.
      logBadReply(request.c_str(), problem);
      messageBox(refusalText(*connection, list.table, RefusedRequest::list, statusFailed, listRefusedText()), this);
      return false;
    }
    // Every other bad reply goes through reportBadReply; in both cases the grid keeps its page.
    reportBadReply(request.c_str(), problem, this);
    return false;
  }
  // Only a page read without problems replaces the grid's rows.
  showPage(matching, std::move(spareRows));
  return true;
}

// Worked example: at offset 20, with 20 rows shown and 45 matching, last is 40, so the label reads
// 21-40 and Next is on. At offset 40 with 5 rows, last is 45, the label reads 41-45 and Next goes
// off.
void TListScreen::showPage(int32_t matching, std::vector<GridRow> rows) {
  const int32_t shown = int32_t(rows.size());
  total = matching;
  // replaceRows hands back the rows it replaced, and they are kept in spareRows for the next
  // readListPage.
  spareRows = grid->rows().replaceRows(std::move(rows));
  totalRecord->setText(u("總數: ") + QString::number(matching));
  int32_t last = shown + pageOffset;
  bool more = last < matching;
  displayRecord->setText(u("顯示: ") + QString::number(pageOffset + 1) + QLatin1Char('-') +
                         QString::number(more ? last : matching));
  nextButton->setEnabled(more);
  // pageStep is the largest page seen so far, so Previous steps back by a full page even from a
  // short last page.
  pageStep = std::max(pageStep, shown);
  previousButton->setEnabled(pageOffset != 0);
}

void TListScreen::searchButtonClick() {
  // Every new search, whatever the list, starts at its first page.
  pageOffset = 0;
  refreshList();
}

void TListScreen::previousButtonClick() {
  // Clamped at 0: from offset 15 with pageStep 20, Previous goes to the first page and not to a
  // negative offset.
  pageOffset = std::max(0, pageOffset - pageStep);
  refreshList();
}

void TListScreen::nextButtonClick() {
  // On by the rows shown, so no row is skipped when pages differ in size.
  pageOffset += grid->rowCount();
  refreshList();
}

int TListScreen::selectedRow() const { return grid->selectedRow(); }

int32_t TListScreen::selectedOid() const { return grid->selectedOid(); }

// In picker mode the dialog closes with mrOk for the selected row; with no selection a
// double-click does nothing.
void TListScreen::gridDblClick() {
  if (!isPicker()) {
    updateActionExecute();
  } else if (selectedRow() >= 0) {
    done(mrOk);
  }
}

// ---------------------------------------------------------------------------
// Insert, update, delete

void TListScreen::insertAccepted(int32_t status, TRecordEditForm& editor) {
  // The editor is told first, and the list is reloaded only while the screen is visible.
  editor.insertAccepted(status);
  if (isVisible()) refreshList();
}

// The loop shows the editor again after each failed or unsent attempt, so the typed work stays
// until a save is accepted or the user cancels.
void TListScreen::insertActionExecute() {
  if (isPicker() || !insertAction->isEnabled() || connection == nullptr) return;
  RecordEditorFactory factory = recordEditor(list.table);
  if (!factory) {
    messageBox(screenNotAvailableText(), this);
    return;
  }
  std::unique_ptr<TRecordEditForm> editor = factory(this);
  editor->setConnection(connection);
  UnsureSave unsure;  // a save whose reply never came
  while (editor->exec() == mrOk) {
    std::optional<EditedRecord> edited = editor->formToRecord();
    // A form that does not turn into a record shows the editor again.
    if (!edited) continue;
    BeforeSending before = lookBeforeSending(unsure, *connection, *edited, this);
    if (before == BeforeSending::wait) continue;
    // When lookBeforeSending reports stored, the record is not sent again, and insertAccepted gets
    // the oid held by unsure.
    if (before == BeforeSending::stored) {
      editor->requestSent();
      insertAccepted(unsure.oid(), *editor);
      break;
    }
    ServerReply reply = storeNewRecord(*connection, list.table, *edited);
    int32_t status = reply.wasReceived() ? reply.readStatus() : statusFailed;
    // A received status that isNewRecord accepts goes to insertAccepted, in the place that
    // unsure.oid() takes above.
    if (reply.wasReceived() && isNewRecord(status, list.table)) {
      editor->requestSent();
      insertAccepted(status, *editor);
      break;
    }
    if (reply.wasReceived()) {
      messageBox(refusalText(*connection, list.table, RefusedRequest::insert, status, u("無法加入.")), this);
    } else {
      // Without a reply the save may or may not have happened; tellLostSave gets unsure, which the
      // next lookBeforeSending on this loop is given too.
      tellLostSave(this, reply, unsure, list.table, 0, *edited);
    }
    // requestSent is called on every path after a send, before the editor shows again or the loop
    // ends.
    editor->requestSent();
  }
}

// The record is fetched again by oid, not taken from the grid's cells, and its status is checked
// before any editor is made.
void TListScreen::updateActionExecute() {
  if (isPicker() || !updateAction->isEnabled() || connection == nullptr) return;
  if (selectedRow() < 0) {
    messageBox(u("沒有選擇資料."), this);
    return;
  }
  RecordEditorFactory factory = recordEditor(list.table);
  if (!factory) {
    messageBox(screenNotAvailableText(), this);
    return;
  }
  const int32_t oid = selectedOid();
  ServerReply fetched = fetchRecord(*connection, list.table, oid);
  if (!fetched.wasReceived()) {
    messageBox(u("不能更改."), this);
    return;
  }
  // The first int32 of the fetch reply is its status; anything but statusOk is shown as a refusal.
  if (int32_t status = fetched.readInt32(); status != statusOk) {
    messageBox(refusalText(*connection, list.table, RefusedRequest::get, status, u("不能更改.")), this);
    return;
  }
  std::unique_ptr<TRecordEditForm> editor = factory(this);
  editor->setConnection(connection);
  editor->recordToForm(fetched);
  if (ReplyProblem problem = wholeRecordReply(fetched)) {
    // The editor would show part of the record, or not the record at all.
    std::string request = "the fetch of a " + list.table.toStdString() + " record";
    reportBadReply(request.c_str(), problem, this, u("不能更改."));
    return;
  }
  const std::string recordName = "a " + list.table.toStdString() + " record";
  // Another workstation got there first: the typed work stays, and the
  // stored record is shown beside it in a second editor of the table.
  std::unique_ptr<TRecordEditForm> storedForm;
  // These are the three callbacks that keepTypedWork gets. The first loads the stored record into
  // a second editor and returns its version, which is empty when the reply was not whole. The
  // second reloads the stored record into the editor itself. The third makes the editor take a
  // version. They capture locals by reference, so stored is used only within this call.
  StoredRecordView stored{
      [&](FieldTexts& fields) -> std::optional<int8_t> {
        ServerReply again;
        std::optional<int8_t> version;
        loadStoredRecord(*connection, list.table, oid, recordName, editor.get(), again, [&](ServerReply& reply) {
          storedForm = factory(this);
          storedForm->setConnection(connection);
          storedForm->recordToForm(reply);
          ReplyProblem problem = wholeRecordReply(reply);
          if (!problem) {
            fields = formFieldTexts(*storedForm);
            version = storedForm->version();
          }
          return problem;
        });
        return version;
      },
      [&] {
        ServerReply again;
        loadStoredRecord(*connection, list.table, oid, recordName, editor.get(), again, [&](ServerReply& reply) {
          editor->recordToForm(reply);
          return wholeRecordReply(reply);
        });
      },
      [&](int8_t version) { editor->adoptVersion(version); }};
  UnsureSave unsure;  // a save whose reply never came
  bool sendAgain = false;
  // sendAgain skips exec: when keepTypedWork chose saveTyped, the form is sent again without the
  // editor being shown.
  while (sendAgain || editor->exec() == mrOk) {
    sendAgain = false;
    std::optional<EditedRecord> edited = editor->formToRecord();
    if (!edited) continue;
    BeforeSending before = lookBeforeSending(unsure, *connection, *edited, this);
    if (before == BeforeSending::wait) continue;
    if (before == BeforeSending::stored) {
      editor->requestSent();
      refreshList();
      break;
    }
    ServerReply reply = storeChangedRecord(*connection, list.table, oid, *edited);
    if (!reply.wasReceived()) {
      tellLostSave(this, reply, unsure, list.table, oid, *edited);
      editor->requestSent();
      continue;
    }
    int32_t status = reply.readStatus();
    // requestSent comes before keepTypedWork, on every path where a reply came.
    editor->requestSent();
    // When keepTypedWork returns an outcome, the loop goes round again: it sends at once for
    // saveTyped and shows the editor otherwise.
    if (std::optional<StaleOutcome> stale =
            keepTypedWork(*editor, status, u("這記錄已有其他使用者更改了, 不能更改."), stored)) {
      sendAgain = *stale == StaleOutcome::saveTyped;
      continue;
    }
    if (status == statusOk) {
      refreshList();
      break;
    }
    // After a refusal the loop keeps running, so the editor shows again with the typed values.
    messageBox(refusalText(*connection, list.table, RefusedRequest::update, status, u("不能更改.")), this);
  }
}

void TListScreen::deleteActionExecute() {
  if (isPicker() || !deleteAction->isEnabled() || connection == nullptr) return;
  int row = selectedRow();
  if (row < 0) {
    messageBox(u("請先選擇資料."), this);
    return;
  }
  // The confirmation names the row by its nameColumn cell.
  QString name = grid->rows().cell(row, list.nameColumn);
  if (!yesNoBox(u("刪除'") + name + u("'?"), this)) return;
  // The oid is read from the selection again after the question.
  ServerReply reply = deleteRecord(*connection, list.table, selectedOid());
  // A missing reply counts as statusFailed; the branches below tell success, a lost reply and a
  // refusal apart.
  int32_t status = reply.wasReceived() ? reply.readStatus() : statusFailed;
  if (reply.wasReceived() && status == statusOk) {
    refreshList();
  } else if (!reply.wasReceived()) {
    messageBox(lostDeleteText(reply), this);
  } else {
    messageBox(refusalText(*connection, list.table, RefusedRequest::remove, status, u("無法刪除'") + name + u("'")),
               this);
  }
}

// ---------------------------------------------------------------------------
// Print, export, import

void TListScreen::printActionExecute() {
  if (isPicker()) return;
  // The preview is made from the grid itself, so it shows the rows the grid currently holds.
  previewListGrid(this, *grid, clinicName, list.caption, list.lastTextColumn);
}

void TListScreen::exportActionExecute() {
  if (isPicker()) return;
  // Export writes the page the grid holds; an empty grid is refused before any dialog opens.
  if (grid->rowCount() == 0) {
    messageBox(u("沒有資料."), this);
    return;
  }
  // The xlsx suffix is added when the chosen name has none.
  QFileDialog dialog(this, list.caption, QString(), QString::fromLatin1(workbookFilter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("xlsx"));
  // The overwrite question is the screen's own.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  // A cancelled dialog, or one with no file chosen, does nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  exportTo(dialog.selectedFiles().first());
}

// Checks the row count itself as well, because it can be called without exportActionExecute.
bool TListScreen::exportTo(const QString& fileName) {
  if (grid->rowCount() == 0) {
    messageBox(u("沒有資料."), this);
    return false;
  }
  // An existing file is replaced only after a yes; a no returns false with nothing written.
  if (QFileInfo::exists(fileName)) {
    if (!yesNoBox(u("檔案存在, 取代它嗎?"), this)) return false;
  }
  // The wait cursor is restored before any message box below.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  TQuorExcel excel{QString()};
  excel.setVisible(false);
  writeGridRows(excel, grid->rows(), list.lastTextColumn);
  // An existing file is replaced only once the new one is written.
  bool saved = excel.save(fileName);
  // The error text is taken before quit.
  QString why = excel.lastError();
  excel.quit();
  QGuiApplication::restoreOverrideCursor();
  if (!saved) {
    messageBox(u("無法寫入檔案 ") + fileName + (why.isEmpty() ? QString() : u(": ") + why), this);
    return false;
  }
  // The count is the grid's row count, which is the number of rows just written; a yes opens the
  // file through QDesktopServices.
  if (yesNoBox(QString::number(grid->rowCount()) + u("資料已成功輸出到") + fileName + u(", 開啟嗎?"), this))
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
  return true;
}

namespace {

// Turns the screen's actions and buttons off while it lives (an import
// runs the event loop between its rows, and nothing of the screen may
// start meanwhile), then gives each back the state it had.
class ScreenControlsOff {
 public:
  // Every QAction under the screen and each listed button is recorded and disabled at
  // construction.
  ScreenControlsOff(QWidget& screen, const QList<QWidget*>& buttons) {
    for (QAction* action : screen.findChildren<QAction*>()) keep(action);
    for (QWidget* button : buttons) keep(button);
  }
  ~ScreenControlsOff() {
    // Restores the controls in the reverse of the order they were turned off.
    for (auto kept = states.rbegin(); kept != states.rend(); ++kept) kept->restore();
  }
  ScreenControlsOff(const ScreenControlsOff&) = delete;
  ScreenControlsOff& operator=(const ScreenControlsOff&) = delete;

 private:
  struct State {
    std::function<void()> restore;
  };
  template <class Control>
  void keep(Control* control) {
    // Held through QPointer, so a control deleted while the import runs is skipped on restore
    // instead of being touched.
    QPointer<Control> kept(control);
    bool enabled = control->isEnabled();
    states.push_back({[kept, enabled] {
      if (kept) kept->setEnabled(enabled);
    }});
    // Disabled only after its state was recorded, so restore gives back the state it had before
    // this object.
    control->setEnabled(false);
  }
  std::vector<State> states;
};

}  // namespace

// This is the dialog path. importFrom repeats these checks and adds the connection check, so it
// can also be called with a file name directly.
void TListScreen::importActionExecute() {
  // Imports add records: only from the full list, with the insert right.
  if (importAction == nullptr || isPicker() || !insertAction->isEnabled()) return;
  QString fileName =
      QFileDialog::getOpenFileName(this, list.caption, QString(), QString::fromLatin1(workbookFilter));
  if (fileName.isEmpty()) return;
  importFrom(fileName);
}

void TListScreen::importFrom(const QString& fileName) {
  if (importAction == nullptr || isPicker() || !insertAction->isEnabled() || connection == nullptr) return;
  ImportOutcome outcome;
  {
    // Nothing of the screen starts while the progress window shows.
    ScreenControlsOff controlsOff(*this, {searchButton, previousButton, nextButton});
    // The scope ends before refreshList, so the controls come back and the progress window goes
    // before the reload and the report; the early return below restores them too.
    TProgressForm progress(list.caption, u("正在讀取 ") + fileName + u(" …"), this, true);
    // A range of 0,0 shows a busy indicator while the file is read and the row count is still
    // unknown.
    progress.setRange(0, 0);
    // The workbook is read on a thread of its own, the windows painting
    // meanwhile; the rows go out over the one connection, on this thread.
    std::unique_ptr<TQuorExcel> excel;
    // "取消" stops the read at its next step (the .xls reader program is
    // killed), not only the rows after it.
    std::atomic<bool> cancelRead{false};
    // The flag is atomic because it is set on this thread and read by the reading thread.
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&cancelRead] { cancelRead = true; });
    progress.runElsewhere(
        [&excel, &fileName, &cancelRead] { excel = std::make_unique<TQuorExcel>(fileName, &cancelRead); });
    excel->setVisible(false);
    // A cancel during the read imports nothing, yet it still reaches the reload and a report that
    // opens with the cancel line.
    if (progress.wasCanceled()) {
      outcome.stopped = true;
    } else if (excel->workbookFileName().isEmpty()) {
      progress.hide();
      // Not a workbook this program can read: nothing was imported, and
      // that is not "0 rows".
      messageBox(u("無法讀取檔案 ") + fileName + (excel->lastError().isEmpty() ? QString() : u(": ") + excel->lastError()),
                 this);
      return;
    } else {
      // From here the bar counts rows: importRowCount sets its maximum, and the step callback
      // passes done and total.
      progress.setRange(0, importRowCount(*excel));
      // One current time serves the whole import. Each failed row gets its own message box over
      // the progress window, and the return value of progress.step is handed back to importSheet.
      outcome = importSheet(
          list.import, *excel, *connection, QDateTime::currentDateTime(),
          [&progress](int row) { messageBox(u("第 ") + QString::number(row) + u(" 行: 無法加入."), &progress); },
          [&progress, &fileName](int done, int total) {
            return progress.step(done, u("正在匯入 ") + fileName + u("\n已處理 %1 / %2 行").arg(done).arg(total));
          });
    }
    // excel quits on both the cancelled path and the imported path.
    excel->quit();
  }
  // The list is reloaded even after a cancel, so rows stored before it show.
  refreshList();
  // The report builds upward: after a cancel with a failed row, it reads the cancel line, then
  // outcome.error, then the counts line, which ends with the refused count when that count is
  // above 0.
  QString report = QString::number(outcome.stored) + u("資料已成功由") + fileName + u("輸入.");
  if (outcome.refused > 0) report += u(" ") + QString::number(outcome.refused) + u("資料無法加入.");
  if (outcome.failedRow > 0) report = outcome.error + u("\n") + report;
  if (outcome.stopped) report = u("匯入已取消.\n") + report;
  messageBox(report, this);
}

// ---------------------------------------------------------------------------
// Help, closing, column widths

void TListScreen::helpActionExecute() { openHelpPage(list.helpPage); }

void TListScreen::closeActionExecute() { reject(); }

// closing makes a nested done skip saveWidths, so the widths are saved once per close; it is
// cleared after QDialog::done, so a dialog shown again saves again.
void TListScreen::done(int result) {
  if (!closing) {
    closing = true;
    saveWidths();  // FormClose: every way of closing
  }
  QDialog::done(result);
  closing = false;
}

// The stored widths start with the record id's column (list_description.h).
void TListScreen::loadWidths() {
  // Without the local settings database, the design widths stay and widthsLoaded stays false.
  if (!localDatabaseOpen()) return;
  QHeaderView& header = *grid->horizontalHeader();
  std::vector<int> widths = ownSectionSizes(header);
  // Example: 3 grid sections give [idColumnWidth, w0, w1, w2]. loadColWidths may replace any
  // entry, and section col then takes widths[col + 1].
  widths.insert(widths.begin(), idColumnWidth);
  loadColWidths(list.widthType, widths);
  idColumnWidth = widths[0];
  for (int col = 0; col < header.count(); ++col) header.resizeSection(col, widths[size_t(col) + 1]);
  // saveWidths writes only after this, so a screen that never loaded widths cannot overwrite the
  // stored ones with design widths.
  widthsLoaded = true;
}

void TListScreen::saveWidths() {
  if (!widthsLoaded || !localDatabaseOpen()) return;
  // A last column stretched over the room left keeps its own width.
  std::vector<int> widths = ownSectionSizes(*grid->horizontalHeader());
  // The layout matches loadWidths: the id column's width first, then one width per section.
  widths.insert(widths.begin(), idColumnWidth);
  saveColWidths(list.widthType, widths);
}
