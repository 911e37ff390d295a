// Showing a workbook number under its cell's number format.
#include "client/shell/sheet_number_format.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <memory>
#include <vector>

#include "client/shell/workbook.h"

namespace {

bool isDigitPlace(QChar c) { return c == u'0' || c == u'#' || c == u'?'; }

// The sections of a format code, split at the ";" outside quotes.
QStringList splitSections(const QString& code) {
  QStringList sections;
  QString current;
  bool quoted = false;
  for (int i = 0; i < code.size(); i++) {
    QChar c = code[i];
    if (c == u'"') quoted = !quoted;
    if (!quoted && c == u'\\' && i + 1 < code.size()) {
      current += c;
      current += code[++i];
      continue;
    }
    if (!quoted && c == u';') {
      sections.append(current);
      current.clear();
      continue;
    }
    current += c;
  }
  sections.append(current);
  return sections;
}

// One piece of a section: copied text or a digit place.
struct Piece {
  bool digit = false;
  QChar place;   // '0', '#' or '?'; 'G' for where "General" (or "@") stands
  QString text;  // literal text
};

// A section read into its parts.
struct Section {
  std::vector<Piece> integer;   // before the decimal point (or all, without one)
  std::vector<Piece> fraction;  // after it
  std::vector<Piece> exponent;  // after "E+" / "E-": its digit places and what follows
  bool point = false;
  bool grouping = false;        // "," between integer places
  int thousandsScale = 0;       // "," after the last integer place
  int percent = 0;
  bool scientific = false;
  bool exponentPlus = false;    // "E+": a "+" before positive exponents
  bool general = false;
};

std::optional<Section> readSection(const QString& code) {
  Section s;
  enum Part { integerPart, fractionPart, exponentPart } part = integerPart;
  auto pieces = [&]() -> std::vector<Piece>& {
    return part == integerPart ? s.integer : part == fractionPart ? s.fraction : s.exponent;
  };
  auto literal = [&](const QString& text) { pieces().push_back({false, QChar(), text}); };
  for (int i = 0; i < code.size(); i++) {
    QChar c = code[i];
    if (c == u'"') {
      int end = code.indexOf(u'"', i + 1);
      if (end < 0) end = code.size();
      literal(code.mid(i + 1, end - i - 1));
      i = end;
    } else if (c == u'\\') {
      if (i + 1 < code.size()) literal(QString(code[++i]));
    } else if (c == u'_') {
      i++;
      literal(QStringLiteral(" "));
    } else if (c == u'*') {
      i++;  // a fill: nothing to show in a text
    } else if (c == u'[') {
      int end = code.indexOf(u']', i);
      if (end < 0) return std::nullopt;
      QString inside = code.mid(i + 1, end - i - 1);
      if (inside.startsWith(u'$')) literal(inside.mid(1).section(u'-', 0, 0));
      // Anything else is a colour or a condition: nothing shown. Elapsed
      // times ("[h]") are times.
      if (inside.compare(QStringLiteral("h"), Qt::CaseInsensitive) == 0 ||
          inside.compare(QStringLiteral("m"), Qt::CaseInsensitive) == 0 ||
          inside.compare(QStringLiteral("s"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
      i = end;
    } else if (code.mid(i, 7).compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0 || c == u'@') {
      // A number under the text place shows as under General.
      s.general = true;
      pieces().push_back({false, QLatin1Char('G'), {}});
      if (c != u'@') i += 6;
    } else if (isDigitPlace(c)) {
      pieces().push_back({true, c, {}});
    } else if (c == u'.' && part == integerPart) {
      s.point = true;
      part = fractionPart;
    } else if (c == u',' && part == integerPart && !s.integer.empty() && s.integer.back().digit) {
      // Between digit places: thousands separators. After the last one:
      // each comma divides by 1,000.
      int next = i + 1;
      while (next < code.size() && code[next] == u',') next++;
      if (next < code.size() && isDigitPlace(code[next])) {
        s.grouping = true;
      } else {
        s.thousandsScale += next - i;
      }
      i = next - 1;
    } else if (c == u',' && part == fractionPart && !s.fraction.empty() && s.fraction.back().digit) {
      s.thousandsScale++;
    } else if ((c == u'E' || c == u'e') && i + 1 < code.size() && (code[i + 1] == u'+' || code[i + 1] == u'-') &&
               part != exponentPart) {
      s.scientific = true;
      s.exponentPlus = code[i + 1] == u'+';
      part = exponentPart;
      i++;
    } else if (c == u'%') {
      s.percent++;
      literal(QStringLiteral("%"));
    } else if (c == u'/' || QStringLiteral("dDmMyYhHsSaA").contains(c)) {
      return std::nullopt;  // fractions, dates and times are not shown here
    } else {
      literal(QString(c));
    }
  }
  return s;
}

int digitPlaces(const std::vector<Piece>& pieces) {
  int n = 0;
  for (const Piece& p : pieces) n += p.digit ? 1 : 0;
  return n;
}

// The integer digits `digits` ("" for zero) laid into the integer places.
QString layInteger(const Section& s, const QString& digits) {
  const std::vector<Piece>& pieces = s.integer;
  int places = digitPlaces(pieces);
  if (places == 0) {
    QString out;
    for (const Piece& p : pieces) out += p.text;
    return out + digits;
  }
  if (s.grouping) {
    // The places as one run of digits: as many as given, at least as many
    // as the places from the first "0" on; "," every three from the right.
    int zeros = 0;
    bool zeroSeen = false;
    for (const Piece& p : pieces) {
      if (!p.digit) continue;
      if (p.place == u'0') zeroSeen = true;
      if (zeroSeen) zeros++;
    }
    QString run = digits.rightJustified(zeros, u'0');
    for (int at = int(run.size()) - 3; at > 0; at -= 3) run.insert(at, u',');
    QString before, after;
    bool inRun = false, pastRun = false;
    int placesLeft = places;
    for (const Piece& p : pieces) {
      if (p.digit) {
        inRun = true;
        if (--placesLeft == 0) pastRun = true;
      } else if (!inRun) {
        before += p.text;
      } else if (pastRun) {
        after += p.text;
      }
    }
    return before + run + after;
  }
  // From the right: each place takes the next digit; the leftmost place
  // takes all that are left.
  QString out;
  int left = int(digits.size());
  int placesLeft = places;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!it->digit) {
      out.prepend(it->text);
      continue;
    }
    --placesLeft;
    if (left > 0) {
      int take = placesLeft == 0 ? left : 1;
      out.prepend(digits.mid(left - take, take));
      left -= take;
    } else if (it->place == u'0') {
      out.prepend(u'0');
    } else if (it->place == u'?') {
      out.prepend(u' ');
    }
  }
  return out;
}

// The fraction digits laid into the fraction places; trailing zeros stay
// only in "0" places.
QString layFraction(const Section& s, const QString& digits) {
  int lastNonZero = -1;
  for (int i = 0; i < digits.size(); i++)
    if (digits[i] != u'0') lastNonZero = i;
  QString out;
  int i = 0;
  for (const Piece& p : s.fraction) {
    if (!p.digit) {
      out += p.text;
      continue;
    }
    QChar d = i < digits.size() ? digits[i] : u'0';
    if (i <= lastNonZero || p.place == u'0') out += d;
    else if (p.place == u'?') out += u' ';
    i++;
  }
  return out;
}

// `value` (not negative) under the section's integer and fraction places.
QString layNumber(const Section& s, double value) {
  int decimals = digitPlaces(s.fraction);
  // Halves round away from zero, as a spreadsheet rounds them (a value too
  // large to scale has no fraction to round).
  double scale = std::pow(10.0, decimals);
  double rounded = std::isfinite(value * scale) ? std::round(value * scale) / scale : value;
  QString text = QString::number(rounded, 'f', decimals);
  QString whole = text.section(u'.', 0, 0);
  QString fraction = text.section(u'.', 1);
  if (whole == u"0") whole.clear();
  return layInteger(s, whole) + (s.point ? QStringLiteral(".") : QString()) + layFraction(s, fraction);
}

QString layScientific(const Section& s, double value) {
  int places = std::max(1, digitPlaces(s.integer));
  int exponent = 0;
  if (value != 0) {
    exponent = int(std::floor(std::log10(value)));
    // With several integer places the exponent is a multiple of their
    // number ("##0.0E+0" shows engineering notation).
    if (places > 1) exponent -= ((exponent % places) + places) % places;
  }
  double mantissa = value / std::pow(10.0, exponent);
  int decimals = digitPlaces(s.fraction);
  // Rounding may carry into one more integer digit (9.99 -> 10.0).
  if (value != 0 && QString::number(mantissa, 'f', decimals).section(u'.', 0, 0).size() > places) {
    exponent += places;
    mantissa = value / std::pow(10.0, exponent);
  }
  QString out = layNumber(s, mantissa) + QStringLiteral("E");
  out += exponent < 0 ? QStringLiteral("-") : s.exponentPlus ? QStringLiteral("+") : QString();
  int exponentPlaces = digitPlaces(s.exponent);
  out += QString::number(std::abs(exponent)).rightJustified(exponentPlaces, u'0');
  for (const Piece& p : s.exponent)
    if (!p.digit) out += p.text;
  return out;
}

// A section Excel would not take: more decimal places than it allows.
bool withinExcelLimits(const Section& s) {
  return digitPlaces(s.fraction) <= SheetNumberFormat::maxDecimals;
}

}  // namespace

struct SheetNumberFormat::Read {
  bool taken = false;                        // within the code length limit
  std::vector<std::optional<Section>> sections;  // none: a section not taken
  std::vector<bool> empty;                   // the section's text was empty
};

SheetNumberFormat::SheetNumberFormat(const QString& code) {
  auto made = std::make_shared<Read>();
  if (code.size() <= maxCodeLength) {
    made->taken = true;
    for (const QString& text : splitSections(code)) {
      std::optional<Section> section = readSection(text);
      if (section && !withinExcelLimits(*section)) section.reset();
      made->sections.push_back(std::move(section));
      made->empty.push_back(text.isEmpty());
    }
  }
  read = std::move(made);
}

std::optional<QString> SheetNumberFormat::format(double value) const {
  if (!std::isfinite(value) || !read->taken || read->sections.empty()) return std::nullopt;
  const size_t count = read->sections.size();
  // Which section: negative numbers take the second (without their sign),
  // zero the third, when the code has them.
  size_t index = 0;
  bool sign = false;
  if (value < 0 && count >= 2 && !read->empty[1]) {
    index = 1;
  } else if (value == 0 && count >= 3 && !read->empty[2]) {
    index = 2;
  } else if (value < 0) {
    sign = true;
  }
  const std::optional<Section>& section = read->sections[index];
  if (!section) return std::nullopt;
  double shown = std::fabs(value);
  for (int i = 0; i < section->percent; i++) shown *= 100;
  for (int i = 0; i < section->thousandsScale; i++) shown /= 1000;
  if (!std::isfinite(shown)) return std::nullopt;
  QString text;
  if (section->general) {
    for (const Piece& p : section->integer) text += p.place == u'G' ? numberText(shown) : p.text;
  } else if (section->scientific) {
    text = layScientific(*section, shown);
  } else if (digitPlaces(section->integer) + digitPlaces(section->fraction) == 0 && !section->point) {
    // Only text (a section like "-" for zero): shown as it stands.
    for (const Piece& p : section->integer) text += p.text;
    return text;
  } else {
    text = layNumber(*section, shown);
  }
  // A number that rounds to zero shows no minus.
  if (sign && text.contains(QRegularExpression(QStringLiteral("[1-9]")))) text.prepend(u'-');
  return text;
}

std::optional<QString> formatSheetNumber(double value, const QString& code) {
  return SheetNumberFormat(code).format(value);
}

QString builtInNumberFormat(int id) {
  switch (id) {
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 37: return QStringLiteral("#,##0 ;(#,##0)");
    case 38: return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: return QString();
  }
}
