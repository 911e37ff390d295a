// The workbook import of the patient, illness, drug and label text lists.
#include "client/records/list_import.h"

#include <QDate>
#include <QRegularExpression>
#include <string>

#include "client/shell/number_parsing.h"
#include "client/shell/quor_excel.h"
#include "client/shell/server_session.h"
#include "engine286/vexla_buffer.h"
#include "server/dialogs/cp950_codec.h"
#include "service/command_server.h"
#include "service/record_encoding.h"
#include "service/schema.h"

namespace {

// One sheet row being read: its cells, and the arena its texts are copied
// into until the row has been sent.
class RowReader {
 public:
  RowReader(const TQuorExcel& sheet, int row, vexlaBuffer& texts) : sheet(sheet), row(row), texts(texts) {}

  QString cell(int column) const { return sheet.getCellText(column, row); }

  char const* text(int column) const {
    std::string bytes;
    QString shown = cell(column);
    if (!toCp950(shown, bytes))
      throw ConversionError(QStringLiteral("'%1' has characters that cannot be stored").arg(shown).toStdString());
    return texts.add(bytes.c_str());
  }
  int32_t strictInt(int column) const { return strictTextToInt(cell(column)); }
  int32_t amount(int column) const { return textToInt(cell(column)); }

  // The cell's date, or `blank` when the cell is empty.
  QDateTime date(int column, const QDateTime& blank) const {
    QString shown = cell(column);
    if (shown.isEmpty()) return blank;
    QDateTime when;
    if (!readSheetDate(shown, when))
      throw ConversionError(QStringLiteral("'%1' is not a valid date").arg(shown).toStdString());
    return when;
  }

 private:
  const TQuorExcel& sheet;
  int row;
  vexlaBuffer& texts;
};

// Days since 30 December 1899 of a local date and time.
TDateTime toTDateTime(const QDateTime& when) {
  static const QDate base(1899, 12, 30);
  return double(base.daysTo(when.date())) + when.time().msecsSinceStartOfDay() / 86400000.0;
}

// Reads sheet row `row` into the insert request for `layout`'s table.
// Throws ConversionError before anything is appended.
void appendRow(ImportLayout layout, const RowReader& r, const QDateTime& importMoment,
               ServerSession& request) {
  switch (layout) {
    case ImportLayout::patient: {
      Patient p;
      p.id = r.strictInt(1);
      p.engName = r.text(2);
      p.chiName = r.text(3);
      QDateTime registered = r.date(4, importMoment);
      QDateTime born = r.date(5, QDateTime());
      p.hkid = r.text(6);
      p.tel = r.text(7);
      p.mobile = r.text(8);
      p.contactPerson = r.text(9);
      p.contactTel = r.text(10);
      p.sex = r.cell(11) == QString::fromUtf8("男");
      p.address = r.text(12);
      p.remark = r.text(13);
      p.regDate = dbDateTime(toTDateTime(registered));
      p.birthDate = born.isValid() ? vexlaTDateTime(toTDateTime(born)) : vexlaTDateTime();
      request.appendText(QStringLiteral("Patient"));
      request.appendRecord(p);
      request.appendInt32(0);  // no illnesses
      return;
    }
    case ImportLayout::ill: {
      Ill ill;
      ill.id = r.strictInt(1);
      ill.name = r.text(2);
      ill.description = r.text(3);
      ill.remark = r.text(4);
      ill.price = r.amount(5);
      request.appendText(QStringLiteral("Ill"));
      request.appendRecord(ill);
      request.appendInt32(0);  // no drugs
      return;
    }
    case ImportLayout::drug: {
      Drug drug;
      drug.id = r.strictInt(1);
      drug.name = r.text(2);
      drug.function = r.text(3);
      drug.remark = r.text(4);
      drug.totalQuantity = float(r.strictInt(5));
      drug.quantity = float(r.strictInt(6));
      drug.label = r.text(7);
      request.appendText(QStringLiteral("Drug"));
      request.appendRecord(drug);
      return;
    }
    case ImportLayout::label: {
      Label label;
      label.id = r.strictInt(1);
      label.name = r.text(2);
      request.appendText(QStringLiteral("Label"));
      request.appendRecord(label);
      return;
    }
    case ImportLayout::none:
      return;
  }
}

}  // namespace

bool readSheetDate(const QString& text, QDateTime& when) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*(\d{4})[/-](\d{1,2})[/-](\d{1,2})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"));
  QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return false;
  QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  QTime time(0, 0);
  if (m.hasCaptured(4)) time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                                     m.hasCaptured(6) ? m.captured(6).toInt() : 0);
  if (!date.isValid() || !time.isValid()) return false;
  when = QDateTime(date, time);
  return when.isValid();
}

ImportOutcome importSheet(ImportLayout layout, const TQuorExcel& sheet, ServerSession& connection,
                          const QDateTime& importMoment, const std::function<void(int)>& refused) {
  ImportOutcome outcome;
  vexlaBuffer texts;
  for (int row = 2; !sheet.getCellText(1, row).isEmpty(); row++) {
    texts.rewind();
    try {
      appendRow(layout, RowReader(sheet, row, texts), importMoment, connection);
    } catch (const ConversionError& error) {
      connection.wire().reset();  // nothing of the row goes out
      outcome.failedRow = row;
      outcome.error = QString::fromStdString(error.what());
      return outcome;
    }
    ServerReply reply = connection.exchange(cmdInsert);
    if (!reply.wasReceived()) {
      outcome.failedRow = row;
      outcome.error = QString::fromUtf8("與伺服器的連線中斷了.");
      return outcome;
    }
    if (reply.readStatus() >= statusOk) {
      outcome.stored++;
    } else {
      outcome.refused++;
      if (refused) refused(row);
    }
  }
  return outcome;
}
