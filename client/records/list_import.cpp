// The workbook import of the patient, illness, drug and label text lists.
#include "client/records/list_import.h"

#include <QDate>
#include <string>

#include "client/records/date_field.h"
#include "client/records/field_checks.h"

#include "client/shell/number_parsing.h"
#include "client/shell/quor_excel.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/typed_dates.h"
#include "client/shell/unsure_save.h"
#include "client/shell/vexla_buffer.h"
#include "common/dialogs/cp950_codec.h"
#include "service/protocol.h"
#include "service/record_codec.h"
#include "service/schema.h"

namespace {

// A cell that cannot be read as its field: which column and why (the
// reason in the words the user sees).
struct CellRefused {
  int column;
  QString reason;
};

// The fields of each layout's columns, as the user knows them.
QStringList columnTitles(ImportLayout layout) {
  auto u = [](const char* text) { return QString::fromUtf8(text); };
  switch (layout) {
    case ImportLayout::patient:
      return {u("編號"), u("英文名稱"), u("中文名稱"), u("登記日期"), u("出生日期"), u("身份證"), u("電話"),
              u("手提電話"), u("緊急聯絡人"), u("聯絡人電話"), u("性別"), u("地址"), u("備註")};
    case ImportLayout::ill:
      return {u("編號"), u("名稱"), u("病徵"), u("備註"), u("費用")};
    case ImportLayout::drug:
      return {u("編號"), u("名稱"), u("功能"), u("備註"), u("總數量"), u("每次數量"), u("標籤")};
    case ImportLayout::label:
      return {u("編號"), u("形容")};
    case ImportLayout::none:
      break;
  }
  return {};
}

// The longest text a field takes: what the editors' fields take (a line
// edit's own limit, QLineEdit::maxLength), so that an import stores
// nothing an editor could not.
constexpr int fieldTextLimit = 32767;

// One sheet row being read: its cells, and the arena its texts are copied
// into until the row has been sent. A cell that does not convert throws
// CellRefused naming its column.
class RowReader {
 public:
  RowReader(const TQuorExcel& sheet, int row, vexlaBuffer& texts) : sheet(sheet), row(row), texts(texts) {}

  QString cell(int column) const { return sheet.getCellText(column, row); }

  char const* text(int column) const {
    std::string bytes;
    QString shown = cell(column);
    if (shown.size() > fieldTextLimit) {
      throw CellRefused{column, QString::fromUtf8("有 %1 個字元, 超過上限 %2 個字元.").arg(shown.size()).arg(fieldTextLimit)};
    }
    if (!toCp950(shown, bytes)) throw CellRefused{column, quoted(shown) + QString::fromUtf8(" 有不能儲存的文字.")};
    return texts.add(bytes.c_str());
  }
  // A text the record cannot do without (a name): blank is refused.
  char const* requiredText(int column) const {
    if (cell(column).isEmpty()) throw CellRefused{column, QString::fromUtf8("是空的. 此欄必須填寫.")};
    return text(column);
  }
  // The sex cell: "男" male, "女" female. Blank is female only where the
  // header row names no such column: a blank cell under a header that
  // promises one is a cell lost (a damaged file), not a woman.
  bool male(int column) const {
    QString shown = cell(column);
    if (shown == QString::fromUtf8("男")) return true;
    if (shown == QString::fromUtf8("女")) return false;
    if (shown.isEmpty() && sheet.getCellText(column, 1).isEmpty()) return false;
    if (shown.isEmpty()) throw CellRefused{column, QString::fromUtf8("是空的. 請填寫 '男' 或 '女'.")};
    throw CellRefused{column, quoted(shown) + QString::fromUtf8(" 不是 '男' 或 '女'.")};
  }
  int32_t strictInt(int column) const {
    try {
      return strictTextToInt(cell(column));
    } catch (const ConversionError&) {
      throw CellRefused{column, quoted(cell(column)) + QString::fromUtf8(" 不是整數.")};
    }
  }
  int32_t amount(int column) const {
    try {
      return notNegative(column, textToInt(cell(column)));
    } catch (const ConversionError&) {
      throw CellRefused{column, quoted(cell(column)) + QString::fromUtf8(" 不是數目.")};
    }
  }
  // A whole number that is an amount (a stock, a quantity per dose).
  int32_t wholeAmount(int column) const { return notNegative(column, strictInt(column)); }

  // The cell's date, or `blank` when the cell is empty; a date outside
  // `range` (what the field's editor takes) is refused with the range.
  QDateTime date(int column, const QDateTime& blank, const DateRange& range) const {
    QString shown = cell(column);
    if (shown.isEmpty()) return blank;
    QDateTime when;
    if (!readSheetDate(shown, when)) {
      throw CellRefused{column, quoted(shown) + QString::fromUtf8(" 不是正確的日期. 日期請寫成 ") + typedDateForms() +
                                    QString::fromUtf8(".")};
    }
    if (QString outside = dateRangeRefusal(when.date(), range); !outside.isEmpty()) {
      throw CellRefused{column, outside};
    }
    return when;
  }

 private:
  int32_t notNegative(int column, int32_t value) const {
    if (QString why = negativeAmountRefusal(value, cell(column)); !why.isEmpty()) throw CellRefused{column, why};
    return value;
  }
  static QString quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

  const TQuorExcel& sheet;
  int row;
  vexlaBuffer& texts;
};

// Days since 30 December 1899 of a local date and time.
TDateTime toTDateTime(const QDateTime& when) {
  static const QDate base(1899, 12, 30);
  return double(base.daysTo(when.date())) + when.time().msecsSinceStartOfDay() / 86400000.0;
}

// The table `layout` imports into.
QString layoutTable(ImportLayout layout) {
  switch (layout) {
    case ImportLayout::patient:
      return QStringLiteral("Patient");
    case ImportLayout::ill:
      return QStringLiteral("Ill");
    case ImportLayout::drug:
      return QStringLiteral("Drug");
    case ImportLayout::label:
      return QStringLiteral("Label");
    case ImportLayout::none:
      break;
  }
  return QString();
}

// Reads sheet row `row` into the insert request for `layout`'s table.
// Throws CellRefused before anything is appended.
void appendRow(ImportLayout layout, const RowReader& r, const QDateTime& importMoment,
               ServerSession& request) {
  switch (layout) {
    case ImportLayout::patient: {
      Patient p;
      p.id = r.strictInt(1);
      p.engName = r.requiredText(2);
      p.chiName = r.text(3);
      // As the patient editor takes them.
      QDateTime registered = r.date(4, importMoment, stampDates());
      QDateTime born = r.date(5, QDateTime(), birthDates());
      p.hkid = r.text(6);
      p.tel = r.text(7);
      p.mobile = r.text(8);
      p.contactPerson = r.text(9);
      p.contactTel = r.text(10);
      p.sex = r.male(11);
      p.address = r.text(12);
      p.remark = r.text(13);
      p.regDate = dbDateTime(toTDateTime(registered));
      p.birthDate = born.isValid() ? vexlaTDateTime(toTDateTime(born)) : vexlaTDateTime();
      beginInsert(request, QStringLiteral("Patient"));
      request.appendRecord(p);
      request.appendPart(OidListExtras{});  // no illnesses
      return;
    }
    case ImportLayout::ill: {
      Ill ill;
      ill.id = r.strictInt(1);
      ill.name = r.requiredText(2);
      ill.description = r.text(3);
      ill.remark = r.text(4);
      ill.price = r.amount(5);
      beginInsert(request, QStringLiteral("Ill"));
      request.appendRecord(ill);
      request.appendPart(OidListExtras{});  // no drugs
      return;
    }
    case ImportLayout::drug: {
      Drug drug;
      drug.id = r.strictInt(1);
      drug.name = r.requiredText(2);
      drug.function = r.text(3);
      drug.remark = r.text(4);
      drug.totalQuantity = float(r.wholeAmount(5));
      drug.quantity = float(r.wholeAmount(6));
      drug.label = r.text(7);
      beginInsert(request, QStringLiteral("Drug"));
      request.appendRecord(drug);
      return;
    }
    case ImportLayout::label: {
      Label label;
      label.id = r.strictInt(1);
      label.name = r.requiredText(2);
      beginInsert(request, QStringLiteral("Label"));
      request.appendRecord(label);
      return;
    }
    case ImportLayout::none:
      return;
  }
}

}  // namespace

bool readSheetDate(const QString& text, QDateTime& when) {
  std::optional<QDateTime> read = readTypedDateTime(text);
  if (!read || !read->isValid()) return false;
  when = *read;
  return true;
}

int importRowCount(const TQuorExcel& sheet) {
  int rows = 0;
  while (!sheet.getCellText(1, rows + 2).isEmpty()) rows++;
  return rows;
}

ImportOutcome importSheet(ImportLayout layout, const TQuorExcel& sheet, ServerSession& connection,
                          const QDateTime& importMoment, const std::function<void(int)>& refused,
                          const ImportProgress& progress) {
  ImportOutcome outcome;
  vexlaBuffer texts;
  // Rows below the first blank number: rows lost from a damaged file, or
  // a sheet that would be imported in part. Nothing is sent.
  const int rows = importRowCount(sheet);
  // Data rows are sheet rows 2 to rows + 1; the first blank number is on
  // row rows + 2, and anything from there on is a row left out.
  const int blankRow = rows + 2;
  if (const int lastRow = sheet.lastUsedRow(); lastRow >= blankRow) {
    outcome.failedRow = blankRow;
    outcome.failedColumn = 1;
    QString title = columnTitles(layout).value(0);
    QString rest = lastRow == blankRow ? QString::fromUtf8("這一行還有其他資料")
                                       : QString::fromUtf8("第 %1 行還有資料").arg(lastRow);
    outcome.error = QString::fromUtf8("第 %1 行 A 欄 (%2): 是空的, 但%3. 每一行都必須有編號.")
                        .arg(blankRow)
                        .arg(title, rest);
    return outcome;
  }
  const int total = progress ? rows : 0;
  for (int row = 2; !sheet.getCellText(1, row).isEmpty(); row++) {
    // Between rows: nothing of a request is pending.
    if (progress && !progress(row - 2, total)) {
      outcome.stopped = true;
      return outcome;
    }
    texts.rewind();
    try {
      appendRow(layout, RowReader(sheet, row, texts), importMoment, connection);
    } catch (const CellRefused& refused) {
      connection.wire().reset();  // nothing of the row goes out
      outcome.failedRow = row;
      outcome.failedColumn = refused.column;
      QString title = columnTitles(layout).value(refused.column - 1);
      outcome.error = QString::fromUtf8("第 %1 行 %2 欄").arg(row).arg(sheetColumnName(refused.column)) +
                      (title.isEmpty() ? QString() : QString::fromUtf8(" (%1)").arg(title)) +
                      QString::fromUtf8(": ") + refused.reason;
      return outcome;
    }
    ServerReply reply = connection.exchange(cmdInsert);
    if (!reply.wasReceived()) {
      outcome.failedRow = row;
      // A row that went out may have been stored before the break.
      outcome.error = QString::fromUtf8("第 %1 行: ").arg(row) +
                      (reply.wasSent() ? unsureSaveText() : lostConnectionText());
      return outcome;
    }
    if (isNewRecord(reply.readStatus(), layoutTable(layout))) {
      outcome.stored++;
    } else {
      outcome.refused++;
      if (refused) refused(row);
    }
  }
  if (progress) progress(total, total);
  return outcome;
}
