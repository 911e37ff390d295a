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
#include "client/shell/input_form.h"
#include "client/shell/number_parsing.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "server/dialogs/cp950_codec.h"
#include "server/dialogs/form_actions.h"
#include "server/dialogs/message_dialogs.h"
#include "server/numbers/number_format.h"

namespace {

QString feeText(int fee) { return QString::fromStdString(formatNumber(fee, true, -1)); }

// A typed quantity: a plain decimal number (no "," separators).
std::optional<double> plainDecimal(const QString& text) {
  bool ok = false;
  double value = text.trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

// ---- Fees and the total ----

std::optional<QString> TCheckingForm::askFee(const QString& defaultText) {
  QString text = defaultText;
  for (;;) {
    if (!inputBox(QStringLiteral("輸入費用:"), text, this, false)) return std::nullopt;
    try {
      return feeText(textToInt(text));
    } catch (const ConversionError& error) {
      // A fee the row cannot carry is asked again, before any row changes.
      messageBox(QString::fromUtf8(error.what()), this);
    }
  }
}

void TCheckingForm::updateTotal() {
  long long sum = 0;
  for (int r = 0; r < ills->dataRows(); ++r) {
    try {
      sum += textToInt(ills->cell(r, 3));
    } catch (const ConversionError&) {
      // Fee cells hold only texts the prompt or the server formatted.
    }
  }
  totalAmount->setText(QStringLiteral("總費用: ") + QString::fromStdString(formatNumber(double(sum), true, -1)));
}

// ---- Illnesses ----

void TCheckingForm::appendIll(const QStringList& cells, const QString& fee) {
  ills->appendRow({cells.value(0), cells.value(1), cells.value(2), fee});
  updateTotal();
}

bool TCheckingForm::addPickedIll(const PickedRow& row) {
  if (ills->hasOid(row.cells.value(0))) {
    messageBox(QStringLiteral("病患已加入."), this);
    return false;
  }
  auto fee = askFee(row.cells.value(5));
  if (!fee) return false;
  appendIll(row.cells, *fee);
  return true;
}

void TCheckingForm::loadIllDrugs(const QString& oid) {
  if (connection == nullptr) return;  // nothing to look up
  drugs->clearRows();
  {
    ServerReply reply = fetchRecord(*connection, QStringLiteral("Ill"), oid.toInt());
    if (reply.readInt32() == statusOk) {
      Ill record;
      ReplyProblem problem = readRecordFrom(reply, record);
      if (!problem) problem = drugs->readRows(reply);
      if (problem) reportBadReply("the fetch of an illness's drugs", problem, this);
    }
  }
  focusIllName();
}

void TCheckingForm::addIllActionExecute() {
  if (patientOid == 0) {
    messageBox(QStringLiteral("請先選擇病人."), this);
    return;
  }
  auto row = pick({QStringLiteral("Ill"), QString(), QString(), false});
  if (row && addPickedIll(*row)) loadIllDrugs(row->cells.value(0));
}

void TCheckingForm::illEnter() {
  QString typed = ill->text().trimmed();
  if (typed.isEmpty()) {
    addIllActionExecute();
    return;
  }
  auto row = pick({QStringLiteral("Ill"), QStringLiteral("編號:"), typed, true});
  if (!row) return;
  addPickedIll(*row);
  // Confirmed or not, the drugs shown are those of the last illness.
  if (ills->dataRows() > 0) loadIllDrugs(ills->cell(ills->dataRows() - 1, 0));
  ill->clear();
}

void TCheckingForm::illListChoose() {
  int r = illList->selectedRow();
  if (r < 0) return;
  auto fee = askFee(QString());
  if (!fee) return;
  appendIll(illList->rowCells(r), *fee);
  loadIllDrugs(illList->cell(r, 0));
}

void TCheckingForm::illNameEnter() {
  QString name = illName->currentText();
  auto fee = askFee(QString());
  if (!fee) return;
  appendIll({QStringLiteral("-1"), QString(), name}, *fee);
  illName->setCurrentIndex(-1);
  illName->clearEditText();
}

void TCheckingForm::illsDoubleClick(int row, int column) {
  if (row < 0 || row >= ills->dataRows() || column != 3) return;
  auto fee = askFee(ills->cell(row, 3));
  if (!fee) return;
  ills->setCell(row, 3, *fee);
  updateTotal();
}

void TCheckingForm::removeIllActionExecute() {
  int r = ills->selectedRow();
  if (r < 0) return;
  if (!yesNoBox(QStringLiteral("刪除病患編號 '") + ills->cell(r, 1) + QStringLiteral("' 嗎?"), this)) return;
  ills->removeDataRow(r);
  updateTotal();
}

// ---- Drugs ----

void TCheckingForm::appendDrug(const QStringList& cells, const QString& quantity) {
  drugTakes->appendRow({cells.value(0), cells.value(1), cells.value(2), quantity, QString()});
  int row = drugTakes->dataRows() - 1;
  if (connection == nullptr) return;
  ServerReply reply = fetchRecord(*connection, QStringLiteral("Drug"), cells.value(0).toInt());
  if (reply.readInt32() != statusOk) return;
  Drug record;
  if (ReplyProblem problem = readRecordFrom(reply, record)) {
    reportBadReply("the fetch of a drug's label", problem, this);
    return;
  }
  drugTakes->setCell(row, 4, fromCp950(record.label));
  if (drugTakes->selectedRow() == row) showSelectedLabel();
}

void TCheckingForm::addPickedDrug(const PickedRow& row) {
  if (drugTakes->hasOid(row.cells.value(0))) {
    messageBox(QStringLiteral("藥物已加入."), this);
    return;
  }
  appendDrug(row.cells, row.cells.value(6));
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
  QStringList cells = drugs->rowCells(r);
  appendDrug(cells, cells.value(3));
}

void TCheckingForm::drugTakesDoubleClick(int row, int column) {
  if (row < 0 || row >= drugTakes->dataRows()) return;
  switch (column) {
    case 3: {
      QString text = drugTakes->cell(row, 3);
      if (!inputBox(QStringLiteral("輸入 '") + drugTakes->cell(row, 2) + QStringLiteral("' 數量:"), text, this,
                    false))
        return;
      auto quantity = plainDecimal(text);
      if (!quantity) {
        messageBox(QStringLiteral("'") + text + QStringLiteral("' is not a valid floating point value"), this);
        return;
      }
      drugTakes->setCell(row, 3, QString::fromStdString(formatHundredths(*quantity)));
      return;
    }
    case 2: {
      QString text = drugTakes->cell(row, 4);
      if (editLabelText(this, connection, text)) {
        drugTakes->setCell(row, 4, text);
        showSelectedLabel();
      }
      return;
    }
    case 1: {
      if (auto phrase = pick({QStringLiteral("Label"), QString(), QString(), false})) {
        drugTakes->setCell(row, 4, phrase->cells.value(2));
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
  label->setPlainText(r < 0 ? QString() : drugTakes->cell(r, 4));
}

void TCheckingForm::removeDrugActionExecute() {
  int r = drugTakes->selectedRow();
  if (r < 0) return;
  if (!yesNoBox(QStringLiteral("刪除藥物編號 '") + drugTakes->cell(r, 1) + QStringLiteral("' 嗎?"), this)) return;
  drugTakes->removeDataRow(r);
  showSelectedLabel();
}
