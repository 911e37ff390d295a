// Reading typed dates and times.
#include "client/shell/typed_dates.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// The workstation's short date form as the order of its fields ("dMy",
// "Mdy", "yMd") and the separator it writes between them; an empty order
// when the form has no numeric day, month and year (a month name, say).
struct LocalForm {
  // For example, "dMy"; the separator stays '/' when the format writes none of "/-.".
  QString order;
  QChar separator = QLatin1Char('/');
};

LocalForm localForm() {
  const QString format = QLocale().dateFormat(QLocale::ShortFormat);
  LocalForm form;
  // Formats that spell out month or weekday names ("MMM", "ddd") leave the order empty, because
  // typed digits cannot be matched to them.
  if (format.contains(QLatin1String("MMM")) || format.contains(QLatin1String("ddd"))) return form;
  bool quoted = false;
  bool separatorSeen = false;
  // Quoted text is skipped and repeated letters are added once. For example, "dd.MM.yyyy" gives
  // "dMy" with '.'; only the first separator after a field letter is taken.
  for (QChar c : format) {
    if (c == QLatin1Char('\'')) {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) {
      if (!form.order.contains(c)) form.order += c;
    } else if (!separatorSeen && !form.order.isEmpty() && QStringLiteral("/-.").contains(c)) {
      form.separator = c;
      separatorSeen = true;
    }
  }
  // The order must hold all three letters: "M/d" gives an empty order.
  if (form.order.size() != 3) form.order.clear();
  return form;
}

// QDate accepts negative years; those are refused here, as are days that do not exist, such as
// 2023/2/30.
std::optional<QDate> existingDate(int year, int month, int day) {
  QDate date(year, month, day);
  if (year < 1 || !date.isValid()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<QDate> readTypedDate(const QString& typed) {
  const QString text = typed.trimmed();
  // Year-first forms are accepted whatever the locale. The \2 back-reference makes both separators
  // equal, so "2024/1-5" fails here.
  static const QRegularExpression yearFirst(QStringLiteral(R"(^(\d{4})([/.-])(\d{1,2})\2(\d{1,2})$)"));
  static const QRegularExpression compact(QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})$)"));
  static const QRegularExpression threeFields(QStringLiteral(R"(^(\d{1,4})([/.-])(\d{1,4})\2(\d{1,4})$)"));

  QRegularExpressionMatch m = yearFirst.match(text);
  if (m.hasMatch()) return existingDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
  m = compact.match(text);
  if (m.hasMatch()) return existingDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());

  // Other three-field text is read in the locale's order, with any of "/.-" as separator. In a
  // "dMy" locale, "5.1.2024" gives day 5, month 1, year 2024.
  m = threeFields.match(text);
  const LocalForm form = localForm();
  if (!m.hasMatch() || form.order.isEmpty()) return std::nullopt;
  int year = 0, month = 0, day = 0;
  const QString fields[3] = {m.captured(1), m.captured(3), m.captured(4)};
  for (int i = 0; i < 3; i++) {
    const QString& field = fields[i];
    // The default branch is the 'd' field.
    switch (form.order[i].toLatin1()) {
      case 'y':
        // A two-digit year would need a guessed century.
        if (field.size() != 4) return std::nullopt;
        year = field.toInt();
        break;
      case 'M':
        if (field.size() > 2) return std::nullopt;
        month = field.toInt();
        break;
      default:
        if (field.size() > 2) return std::nullopt;
        day = field.toInt();
    }
  }
  return existingDate(year, month, day);
}

std::optional<QDateTime> readTypedDateTime(const QString& typed) {
  // The date is any run of non-space characters, followed by an optional time h:mm or h:mm:ss.
  // "2024/1/5 9:30" gives 09:30:00, and without a time the result is midnight.
  static const QRegularExpression dateAndTime(
      QStringLiteral(R"(^(\S+)(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
  QRegularExpressionMatch m = dateAndTime.match(typed.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  std::optional<QDate> date = readTypedDate(m.captured(1));
  if (!date) return std::nullopt;
  QTime time(0, 0);
  if (m.hasCaptured(2)) {
    // An out-of-range part such as 24:00 or 9:60 makes the time invalid, so it is refused.
    time = QTime(m.captured(2).toInt(), m.captured(3).toInt(), m.hasCaptured(4) ? m.captured(4).toInt() : 0);
    if (!time.isValid()) return std::nullopt;
  }
  return QDateTime(*date, time);
}

// Spaces and underscores are removed first. Either "9:05" or "0905" is accepted; "905" fails
// because the colon-free form needs four digits.
std::optional<QTime> readTypedTime(const QString& typed) {
  QString text = typed;
  text.remove(QLatin1Char(' '));
  text.remove(QLatin1Char('_'));
  static const QRegularExpression withColon(QStringLiteral(R"(^(\d{1,2}):(\d{2})$)"));
  static const QRegularExpression digitsOnly(QStringLiteral(R"(^(\d{2})(\d{2})$)"));
  QRegularExpressionMatch m = withColon.match(text);
  if (!m.hasMatch()) m = digitsOnly.match(text);
  if (!m.hasMatch()) return std::nullopt;
  QTime time(m.captured(1).toInt(), m.captured(2).toInt());
  if (!time.isValid()) return std::nullopt;
  return time;
}

// Lists the forms readTypedDate accepts. The locale's own form is appended only when it does not
// start with the year: "dMy" with '/' adds "dd/mm/yyyy".
QString typedDateForms() {
  QString forms = QStringLiteral("yyyy/mm/dd, yyyy-mm-dd, yyyymmdd");
  const LocalForm form = localForm();
  if (form.order.isEmpty() || form.order.startsWith(QLatin1Char('y'))) return forms;
  QStringList fields;
  for (QChar c : form.order)
    fields.append(c == QLatin1Char('y') ? QStringLiteral("yyyy") : c == QLatin1Char('M') ? QStringLiteral("mm")
                                                                                         : QStringLiteral("dd"));
  return forms + QStringLiteral(", ") + fields.join(form.separator);
}
