// The six list descriptions and the condition text built from a search
// bar.
#include "client/records/list_description.h"

#include <stdint.h>

#include <limits>

#include "client/shell/upper_case_entry.h"

namespace {

// Every caption and path literal here is UTF-8 source text and is read as such.
QString u(const char* text) { return QString::fromUtf8(text); }

// A number field is always named "id" and shown in upper case; its path says which record's id it
// tests, "id" or "patient.id".
SearchField numberField(const char* label, const char* path) {
  return {QStringLiteral("id"), u(label), true, SearchClause::number, u(path), {}};
}
SearchField likeField(const char* name, const char* label, bool upper, const char* path) {
  return {u(name), u(label), upper, SearchClause::like, u(path), {}};
}
// The phone field tests two paths in one clause, such as tel and mobile, so a typed number finds
// either.
SearchField phoneField(const char* label, const char* path, const char* other) {
  return {QStringLiteral("tel"), u(label), true, SearchClause::phone, u(path), u(other)};
}

// The patient search of the booking and consultation lists: the record's
// `patient` reference followed into the patient record.
std::vector<SearchField> patientOfRecordFields() {
  return {numberField("編號:", "patient.id"),
          likeField("engName", "英文:", true, "patient.engName"),
          likeField("chiName", "中文:", false, "patient.chiName"),
          likeField("hkid", "身份證:", true, "patient.hkid"),
          phoneField("電話:", "patient.tel", "patient.mobile")};
}

// Sort clauses start with a space because searchCondition appends them straight after the
// conditions, or to an empty text.
SortItem byNumber() { return {u("編號"), QStringLiteral(" order by id")}; }
SortItem byName() { return {u("名稱"), QStringLiteral(" order by name")}; }

// path, compared without regard to case: "upper(path) like '%TEXT%'".
QString caseBlindLike(const QString& path, const QString& quotedUpper) {
  return QStringLiteral("upper(") + path + QStringLiteral(") like '%") + quotedUpper + QStringLiteral("%'");
}

// Empty text is refused, and so is a sign: "+5" or "-5" would pass toLongLong but not this loop.
bool digitsOnly(const QString& text) {
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return !text.isEmpty();
}

}  // namespace

// Each description is built on its first call and kept for the rest of the program, so the
// reference returned stays valid. The patient list opens sorted by id, newest first (initialSort
// 0).
const ListDescription& patientListDescription() {
  static const ListDescription list{
      QStringLiteral("TPatientListForm"), u("病人資料列表"), QStringLiteral("Patient"), cwPatientList,
      {{u("編號"), 80}, {u("英文名稱"), 200}, {u("中文名稱"), 100}, {u("身份證"), 100},
       {u("電話"), 100}, {u("地址"), 100}, {u("備註"), 100}},
      {numberField("編號:", "id"), likeField("engName", "英文:", true, "engName"),
       likeField("chiName", "中文:", false, "chiName"), likeField("hkid", "身份證:", true, "hkid"),
       phoneField("電話號碼:", "tel", "mobile"), likeField("remark", "備註:", false, "remark")},
      {{u("編號"), QStringLiteral(" order by id desc")},
       {u("名稱"), QStringLiteral(" order by engName")},
       {u("身份證"), QStringLiteral(" order by hkid")}},
      0, false, QStringLiteral("patient.htm"), u("匯出 F5"), ImportLayout::patient};
  return list;
}

// Bookings have no sort items, so initialSort is -1, and they take a date range; their search goes
// through the patient reference.
const ListDescription& bookingListDescription() {
  static const ListDescription list{
      QStringLiteral("TBookingListForm"), u("預約資料列表"), QStringLiteral("Booking"), cwBookingList,
      {{u("日期"), 140}, {u("病人編號"), 100}, {u("英文名稱"), 150}, {u("中文名稱"), 90},
       {u("電話"), 100}, {u("備註"), 100}},
      patientOfRecordFields(), {}, -1, true, QStringLiteral("booking.htm"), u("輸出 F5"),
      ImportLayout::none};
  return list;
}

// lastTextColumn 4 makes the fee column (index 5) print right-aligned and export as a number.
const ListDescription& checkingListDescription() {
  static const ListDescription list{
      QStringLiteral("TCheckingListForm"), u("病歷資料列表"), QStringLiteral("Checking"), cwCheckingList,
      {{u("日期"), 140}, {u("病人編號"), 100}, {u("英文名稱"), 150}, {u("中文名稱"), 90},
       {u("詳細病歷"), 200}, {u("費用"), 100, true}},
      patientOfRecordFields(), {}, -1, true, QStringLiteral("checking.htm"), u("輸出 F5"),
      ImportLayout::none, 1, 4};
  return list;
}

const ListDescription& illListDescription() {
  static const ListDescription list{
      QStringLiteral("TIllListForm"), u("病患資料列表"), QStringLiteral("Ill"), cwIllList,
      {{u("編號"), 100}, {u("名稱"), 150}, {u("病徵"), 150}, {u("備註"), 200},
       {u("費用"), 100}},
      {numberField("編號:", "id"), likeField("name", "名稱:", true, "name")},
      {byNumber(), byName()}, 0, false, QStringLiteral("ill.htm"), u("匯出 F5"), ImportLayout::ill, 1, 3};
  return list;
}

// initialSort 1 opens the drug list sorted by name; columns 4 and 5, the two quantities, are the
// numeric ones after lastTextColumn 3.
const ListDescription& drugListDescription() {
  static const ListDescription list{
      QStringLiteral("TDrugListForm"), u("藥物資料列表"), QStringLiteral("Drug"), cwDrugList,
      {{u("編號"), 60}, {u("名稱"), 200}, {u("功能"), 200}, {u("備註"), 460},
       {u("總數量"), 80}, {u("每次數量"), 80}},
      {numberField("編號:", "id"), likeField("name", "名稱:", false, "name")},
      {byNumber(), byName(), {u("總數量"), QStringLiteral(" order by totalQuantity")},
       {u("每次數量"), QStringLiteral(" order by quantity")}},
      1, false, QStringLiteral("drug.htm"), u("匯出 F5"), ImportLayout::drug, 1, 3};
  return list;
}

const ListDescription& labelListDescription() {
  static const ListDescription list{
      QStringLiteral("TLabelListForm"), u("標籤列表"), QStringLiteral("Label"), cwLabelList,
      {{u("編號"), 60}, {u("形容"), 500}},
      {numberField("編號:", "id"), likeField("name", "形容:", false, "name")},
      {byNumber(), byName()}, 0, false, QStringLiteral("Label.htm"), u("匯出 F5"),
      ImportLayout::label};
  return list;
}

// A linear search over the six descriptions; names compare case-sensitively, so "ill" gives null.
const ListDescription* listDescriptionOf(const QString& table) {
  for (const ListDescription* list :
       {&patientListDescription(), &bookingListDescription(), &checkingListDescription(),
        &illListDescription(), &drugListDescription(), &labelListDescription()})
    if (list->table == table) return list;
  return nullptr;
}

// For example, O'Brien becomes O''Brien, which the server reads back as one apostrophe inside the
// literal.
QString quotedLikeText(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
  return quoted;
}

std::optional<QString> searchCondition(const ListDescription& list, const QStringList& texts,
                                       int sortIndex) {
  QString condition;
  // Fields and texts are paired by index up to the shorter list; extra texts are ignored, and a
  // field with no text or only blanks adds nothing.
  for (size_t i = 0; i < list.searchFields.size() && int(i) < texts.size(); i++) {
    const SearchField& field = list.searchFields[i];
    QString text = texts[int(i)].trimmed();
    if (text.isEmpty()) continue;
    QString clause;
    switch (field.clause) {
      case SearchClause::number: {
        // Digits only, and small enough for an int4 field: anything else
        // would not compile on the server, or would match nothing.
        bool fits = false;
        // "2147483648" reads but exceeds int32 and gives nullopt, and "12a" fails digitsOnly; in
        // both cases the whole condition is dropped, not just this field.
        qlonglong value = text.toLongLong(&fits);
        if (!digitsOnly(text) || !fits || value > std::numeric_limits<int32_t>::max())
          return std::nullopt;
        // The text goes in as typed, leading zeros included: "007" gives id=007.
        clause = field.path + QLatin1Char('=') + text;
        break;
      }
      case SearchClause::like:
        // For example, "chan" on engName gives upper(engName) like '%CHAN%'.
        clause = caseBlindLike(field.path, quotedLikeText(asciiUpper(text)));
        break;
      case SearchClause::phone: {
        QString quoted = quotedLikeText(asciiUpper(text));
        clause = QLatin1Char('(') + caseBlindLike(field.path, quoted) + QStringLiteral(" or ") +
                 caseBlindLike(field.otherPath, quoted) + QLatin1Char(')');
        break;
      }
    }
    // Clauses join with " and ": ill texts {"12", "flu"} give id=12 and upper(name) like '%FLU%'.
    condition += condition.isEmpty() ? clause : QStringLiteral(" and ") + clause;
  }
  // With no text at all and sort 0 on the ill list the result is " order by id"; with no text and
  // no sort clause it is an empty string, not nullopt.
  if (sortIndex >= 0 && size_t(sortIndex) < list.sortItems.size())
    condition += list.sortItems[size_t(sortIndex)].clause;
  return condition;
}
