// TCheckingForm: the illnesses treated with their fees, the usual drugs
// of an illness, the drugs given with quantities and label texts, and the
// total fee.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "client/records/cell_grid.h"
#include "client/records/checking_form.h"
#include "client/records/label_form.h"
#include "client/records/list_description.h"
#include "client/shell/input_form.h"
#include "client/shell/number_parsing.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/numbers/number_format.h"

namespace {

// The columns of the grids (checking_form.h).
constexpr int numberColumn = 0;
constexpr int nameColumn = 1;
// feeColumn and quantityColumn share index 2 because they index different grids. In
// drugTakesDoubleClick the switch needs numberColumn, nameColumn and quantityColumn to stay
// distinct (0, 1, 2), so a double-click on labelColumn 3 falls to default and does nothing.
constexpr int feeColumn = 2;       // ills
constexpr int quantityColumn = 2;  // drugs, drugTakes
constexpr int labelColumn = 3;     // drugTakes

// The fee prompt's result and the total label both go through formatNumber with the same
// arguments, so fee cells and the total are written alike.
QString feeText(int fee) { return QString::fromStdString(formatNumber(fee, true, -1)); }

// A typed quantity: a plain decimal number (no "," separators).
std::optional<double> plainDecimal(const QString& text) {
  bool ok = false;
  double value = text.trimmed().toDouble(&ok);
  // An empty or unreadable text gives nullopt, which drugTakesDoubleClick reports as not a number
  // while leaving the cell as it was.
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

// ---- Fees and the total ----

std::optional<QString> TCheckingForm::askFee(const QString& defaultText) {
  QString text = defaultText;
  // Asks until the person gives a whole fee of zero or more, or cancels. The typed text is written
  // back into text, as drugTakesDoubleClick also relies on, so each retry starts from the last
  // entry rather than the default.
  for (;;) {
    // On cancel, callers get nullopt and change no row.
    if (!inputBox(QStringLiteral("輸入費用:"), text, this, false)) return std::nullopt;
    try {
      int fee = textToInt(text);
      // The fee is returned reformatted by feeText, not as typed.
      if (fee >= 0) return feeText(fee);
      messageBox(negativeAmountText(QStringLiteral("費用"), text), this);
    } catch (const ConversionError& error) {
      // A fee the row cannot carry is asked again, before any row changes.
      messageBox(QString::fromUtf8(error.what()), this);
    }
  }
}

void TCheckingForm::updateTotal() {
  // long long so that many int fees added together cannot overflow the sum.
  long long sum = 0;
  for (int r = 0; r < ills->rowCount(); ++r) {
    try {
      sum += textToInt(ills->cell(r, feeColumn));
    } catch (const ConversionError&) {
      // Fee cells hold only texts the prompt or the server formatted.
    }
  }
  totalAmount->setText(QStringLiteral("總費用: ") + QString::fromStdString(formatNumber(double(sum), true, -1)));
}

// ---- Illnesses ----

void TCheckingForm::appendIll(int32_t oid, const QString& number, const QString& name, const QString& fee) {
  // Every appended illness recomputes the total from all fee cells.
  ills->appendRow({oid, {number, name, fee}});
  updateTotal();
}

bool TCheckingForm::addPickedIll(const PickedRow& row) {
  // Only the picker paths come through this check. illListChoose and illNameEnter append without
  // it.
  if (ills->hasOid(row.oid)) {
    messageBox(QStringLiteral("病患已加入."), this);
    return false;
  }
  // The prompt starts from the fee carried by the picked row.
  auto fee = askFee(row.cells.value(listCell::illFee));
  if (!fee) return false;
  appendIll(row.oid, row.cells.value(listCell::number), row.cells.value(listCell::name), *fee);
  return true;
}

void TCheckingForm::loadIllDrugs(int32_t oid) {
  if (connection == nullptr) return;  // nothing to look up
  // The list is cleared before the fetch, so a failed or non-ok fetch leaves it empty rather than
  // showing the previous illness's drugs. Without a connection, the list is left untouched.
  drugs->clearRows();
  {
    ServerReply reply = fetchRecord(*connection, QStringLiteral("Ill"), oid);
    // A status other than statusOk leaves the list empty without a message.
    if (reply.readInt32() == statusOk) {
      Ill record;
      // The illness record is read first because its drug rows follow it in the reply. The record
      // itself is not used.
      ReplyProblem problem = readRecordFrom(reply, record);
      if (!problem) problem = drugs->readRows(reply);
      if (problem) reportBadReply("the fetch of an illness's drugs", problem, this);
    }
  }
  focusIllName();
}

void TCheckingForm::addIllActionExecute() {
  if (chosenPatient == 0) {
    messageBox(QStringLiteral("請先選擇病人."), this);
    return;
  }
  auto row = pick({QStringLiteral("Ill"), QString(), QString(), false});
  // The usual drugs are loaded only when the illness was actually added, not when it was cancelled
  // or already present.
  if (row && addPickedIll(*row)) loadIllDrugs(row->oid);
}

void TCheckingForm::illEnter() {
  QString typed = ill->text().trimmed();
  if (typed.isEmpty()) {
    addIllActionExecute();
    return;
  }
  // The typed text is passed as the value for the number prompt.
  auto row = pick({QStringLiteral("Ill"), QStringLiteral("編號:"), typed, true});
  if (!row) return;
  addPickedIll(*row);
  // Confirmed or not, the drugs shown are those of the last illness.
  if (ills->rowCount() > 0) loadIllDrugs(ills->rows().oid(ills->rowCount() - 1));
  // Reached only when a row was picked. A cancelled search returns earlier and keeps the typed
  // text.
  ill->clear();
}

void TCheckingForm::illListChoose() {
  int r = illList->selectedRow();
  if (r < 0) return;
  // The fee prompt starts empty here, unlike the picker path, which offers the illness's own fee.
  auto fee = askFee(QString());
  if (!fee) return;
  appendIll(illList->rows().oid(r), illList->cell(r, numberColumn), illList->cell(r, nameColumn), *fee);
  loadIllDrugs(illList->rows().oid(r));
}

void TCheckingForm::illNameEnter() {
  QString name = illName->currentText();
  // The server finds or creates the illness by this name: a blank one
  // would be stored as an illness nobody can tell apart.
  if (name.trimmed().isEmpty()) {
    messageBox(QStringLiteral("名稱錯誤"), this);
    illName->setFocus();
    return;
  }
  auto fee = askFee(QString());
  if (!fee) return;
  // The row gets illnessByNameOid and no number. The usual drugs are not reloaded for it.
  appendIll(illnessByNameOid, QString(), name, *fee);
  // Resets the combo so the next name starts blank.
  illName->setCurrentIndex(-1);
  illName->clearEditText();
}

void TCheckingForm::illsDoubleClick(int row, int column) {
  // Only the fee column can be edited. Clicks elsewhere or outside the rows are ignored.
  if (row < 0 || row >= ills->rowCount() || column != feeColumn) return;
  auto fee = askFee(ills->cell(row, feeColumn));
  if (!fee) return;
  ills->setCell(row, feeColumn, *fee);
  updateTotal();
}

void TCheckingForm::removeIllActionExecute() {
  int r = ills->selectedRow();
  if (r < 0) return;
  if (!yesNoBox(QStringLiteral("刪除病患編號 '") + ills->cell(r, numberColumn) + QStringLiteral("' 嗎?"), this)) return;
  ills->removeDataRow(r);
  updateTotal();
}

// ---- Drugs ----

void TCheckingForm::appendDrug(int32_t oid, const QString& number, const QString& name, const QString& quantity) {
  // The row is shown at once with a blank label. The label is filled in only if the drug fetch
  // succeeds, so without a connection or on failure it stays blank.
  drugTakes->appendRow({oid, {number, name, quantity, QString()}});
  int row = drugTakes->rowCount() - 1;
  if (connection == nullptr) return;
  ServerReply reply = fetchRecord(*connection, QStringLiteral("Drug"), oid);
  if (reply.readInt32() != statusOk) return;
  Drug record;
  if (ReplyProblem problem = readRecordFrom(reply, record)) {
    reportBadReply("the fetch of a drug's label", problem, this);
    return;
  }
  // Drug labels come from the server as CP950 bytes and are decoded here.
  drugTakes->setCell(row, labelColumn, fromCp950(record.label));
  // The label pane is refreshed only when the new row is the selected one.
  if (drugTakes->selectedRow() == row) showSelectedLabel();
}

void TCheckingForm::addPickedDrug(const PickedRow& row) {
  if (drugTakes->hasOid(row.oid)) {
    messageBox(QStringLiteral("藥物已加入."), this);
    return;
  }
  appendDrug(row.oid, row.cells.value(listCell::number), row.cells.value(listCell::name),
             row.cells.value(listCell::drugQuantity));
}

void TCheckingForm::addDrugActionExecute() {
  if (auto row = pick({QStringLiteral("Drug"), QString(), QString(), false})) addPickedDrug(*row);
}

void TCheckingForm::drugEnter() {
  QString typed = drug->text().trimmed();
  if (typed.isEmpty()) {
    addDrugActionExecute();
    return;
  }
  if (auto row = pick({QStringLiteral("Drug"), QStringLiteral("編號:"), typed, true})) addPickedDrug(*row);
  drug->clear();
}

void TCheckingForm::drugsChoose() {
  int r = drugs->selectedRow();
  if (r < 0) return;
  // There is no duplicate check here, and the quantity is copied as the drugs grid shows it,
  // without formatHundredths.
  appendDrug(drugs->rows().oid(r), drugs->cell(r, numberColumn), drugs->cell(r, nameColumn),
             drugs->cell(r, quantityColumn));
}

void TCheckingForm::drugTakesDoubleClick(int row, int column) {
  if (row < 0 || row >= drugTakes->rowCount()) return;
  switch (column) {
    case quantityColumn: {
      QString text = drugTakes->cell(row, quantityColumn);
      if (!inputBox(QStringLiteral("輸入 '") + drugTakes->cell(row, nameColumn) + QStringLiteral("' 數量:"), text, this,
                    false))
        return;
      auto quantity = plainDecimal(text);
      if (!quantity) {
        messageBox(notANumberMessage(text), this);
        return;
      }
      // Negative quantities are refused; zero is accepted.
      if (*quantity < 0) {
        messageBox(negativeAmountText(QStringLiteral("數量"), text), this);
        return;
      }
      drugTakes->setCell(row, quantityColumn, QString::fromStdString(formatHundredths(*quantity)));
      return;
    }
    // A double-click on the drug's name edits that row's label text, since the label column itself
    // is not edited by double-click.
    case nameColumn: {
      QString text = drugTakes->cell(row, labelColumn);
      if (editLabelText(this, connection, text)) {
        drugTakes->setCell(row, labelColumn, text);
        showSelectedLabel();
      }
      return;
    }
    case numberColumn: {
      if (auto phrase = pick({QStringLiteral("Label"), QString(), QString(), false})) {
        // The picked phrase's name replaces the whole label rather than adding to it.
        drugTakes->setCell(row, labelColumn, phrase->cells.value(listCell::name));
        showSelectedLabel();
      }
      return;
    }
    default:
      return;
  }
}

void TCheckingForm::showSelectedLabel() {
  int r = drugTakes->selectedRow();
  // With no selected row, the label pane is cleared.
  label->setPlainText(r < 0 ? QString() : drugTakes->cell(r, labelColumn));
}

void TCheckingForm::removeDrugActionExecute() {
  int r = drugTakes->selectedRow();
  if (r < 0) return;
  if (!yesNoBox(QStringLiteral("刪除藥物編號 '") + drugTakes->cell(r, numberColumn) + QStringLiteral("' 嗎?"), this)) return;
  drugTakes->removeDataRow(r);
  showSelectedLabel();
}
