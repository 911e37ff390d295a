// The .xlsx reader over ZipArchive and QXmlStreamReader.
#include "client/shell/xlsx_reader.h"

#include "client/shell/sheet_number_format.h"
#include "client/shell/zip_archive.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QXmlStreamReader>
#include <cmath>

namespace {

// One part of the package, read whole. False when the package lacks it.
bool readPart(const ZipArchive& zip, const QString& name, QByteArray& data) {
  QString ignored;
  return zip.read(name, data, ignored);
}

// The text of the element the reader stands on, inner elements' text
// included, leaving the reader on its end tag. Phonetic runs (rPh) are
// skipped: they are reading aids, not the cell's text.
QString collectText(QXmlStreamReader& xml) {
  QString text;
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      if (xml.name() == u"rPh") {
        xml.skipCurrentElement();
        continue;
      }
      ++depth;
    } else if (xml.isEndElement()) {
      --depth;
    } else if (xml.isCharacters()) {
      text += xml.text();
    }
  }
  return text;
}

QStringList readSharedStrings(const QByteArray& data) {
  QStringList strings;
  QXmlStreamReader xml(data);
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"si") strings.append(collectText(xml));
  }
  return strings;
}

// True when an Excel number format shows a date: the built-in date formats,
// or a custom code with day, month or year letters outside quotes and
// brackets.
bool isDateFormat(int id, const QString& code) {
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
  if (code.isEmpty()) return false;
  bool quoted = false;
  int bracket = 0;
  for (QChar c : code) {
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '[') ++bracket;
    else if (!quoted && c == ']') --bracket;
    else if (!quoted && bracket == 0 && QStringLiteral("dDyY").contains(c)) return true;
  }
  return false;
}

bool hasTime(int id, const QString& code) {
  if (id >= 18 && id <= 22) return true;
  return code.contains('h', Qt::CaseInsensitive);
}

// How a cell style shows a number: in its shortest form, as a date (with
// or without the time), or under a number format code.
struct NumberStyle {
  enum Kind { plain, date, dateAndTime, formatted } kind = plain;
  QString code;  // for formatted
};

// The number style of each style index of cellXfs.
std::vector<NumberStyle> readNumberStyles(const QByteArray& data) {
  QHash<int, QString> codes;
  std::vector<NumberStyle> styles;
  QXmlStreamReader xml(data);
  bool inCellXfs = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      if (xml.name() == u"numFmt") {
        codes.insert(xml.attributes().value("numFmtId").toInt(),
                     xml.attributes().value("formatCode").toString());
      } else if (xml.name() == u"cellXfs") {
        inCellXfs = true;
      } else if (inCellXfs && xml.name() == u"xf") {
        int id = xml.attributes().value("numFmtId").toInt();
        QString code = codes.contains(id) ? codes.value(id) : builtInNumberFormat(id);
        NumberStyle style;
        if (isDateFormat(id, code)) {
          style.kind = hasTime(id, code) ? NumberStyle::dateAndTime : NumberStyle::date;
        } else if (!code.isEmpty()) {
          style.kind = NumberStyle::formatted;
          style.code = code;
        }
        styles.push_back(style);
      }
    } else if (xml.isEndElement() && xml.name() == u"cellXfs") {
      inCellXfs = false;
    }
  }
  return styles;
}

QString dateText(double serial, bool withTime) {
  // Serial day 0 is 30 December 1899 in the 1900 date system.
  QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  qint64 seconds = std::llround(serial * 86400.0);
  QDateTime when = base.addSecs(seconds);
  QString text = when.date().toString(QStringLiteral("yyyy/M/d"));
  if (withTime) text += when.time().toString(QStringLiteral(" h:mm"));
  return text;
}

// "BC12" -> row 12, column 55. False for a malformed reference.
bool parseReference(QStringView ref, int& row, int& column) {
  int i = 0;
  column = 0;
  while (i < ref.size() && ref[i].isLetter()) {
    column = column * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    ++i;
  }
  bool ok = false;
  row = ref.mid(i).toInt(&ok);
  return ok && column > 0 && row > 0;
}

struct PartContext {
  QStringList sharedStrings;
  std::vector<NumberStyle> numberStyles;
};

SheetCell cellValue(const QString& type, const QString& value, int style,
                    const PartContext& context) {
  if (type == u"s") {
    int index = value.toInt();
    return SheetCell::text(index >= 0 && index < context.sharedStrings.size()
                               ? context.sharedStrings[index] : QString());
  }
  if (type == u"str" || type == u"inlineStr" || type == u"e" || type == u"d") {
    return SheetCell::text(value);
  }
  if (type == u"b") return SheetCell::text(value.trimmed() == u"1" ? "TRUE" : "FALSE");
  bool ok = false;
  double number = value.toDouble(&ok);
  if (!ok) return SheetCell::text(value);
  SheetCell cell = SheetCell::numeric(number);
  if (style < 0 || style >= int(context.numberStyles.size())) return cell;
  const NumberStyle& shown = context.numberStyles[size_t(style)];
  if (shown.kind == NumberStyle::date || shown.kind == NumberStyle::dateAndTime) {
    cell.shown = dateText(number, shown.kind == NumberStyle::dateAndTime);
  } else if (shown.kind == NumberStyle::formatted) {
    // As the sheet shows it: "0000000000" keeps a telephone number's
    // leading zero. A format this reader does not take keeps the shortest form.
    if (std::optional<QString> text = formatSheetNumber(number, shown.code)) cell.shown = *text;
  }
  return cell;
}

void readWorksheet(const QByteArray& data, const PartContext& context, Sheet& sheet) {
  QXmlStreamReader xml(data);
  int row = 0;
  int column = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"row") {
      int r = xml.attributes().value("r").toInt();
      row = r > 0 ? r : row + 1;
      column = 0;
    } else if (xml.name() == u"c") {
      QXmlStreamAttributes attributes = xml.attributes();
      int r = 0, c = 0;
      if (parseReference(attributes.value("r"), r, c)) {
        row = r;
        column = c;
      } else {
        ++column;
      }
      QString type = attributes.value("t").toString();
      int style = attributes.hasAttribute("s") ? attributes.value("s").toInt() : -1;
      QString value;
      bool present = false;
      while (xml.readNextStartElement()) {
        if (xml.name() == u"v" || xml.name() == u"is") {
          value = collectText(xml);
          present = true;
        } else {
          xml.skipCurrentElement();
        }
      }
      if (present && row > 0) sheet.set(row, column, cellValue(type, value, style, context));
    }
  }
}

}  // namespace

bool readXlsxWorkbook(const QString& path, Workbook& out, QString& error) {
  ZipArchive zip;
  if (!zip.open(path, error)) return false;
  QByteArray workbookXml, relsXml, part;
  if (!readPart(zip, "xl/workbook.xml", workbookXml) ||
      !readPart(zip, "xl/_rels/workbook.xml.rels", relsXml)) {
    error = QStringLiteral("%1 holds no workbook part").arg(path);
    return false;
  }
  PartContext context;
  if (readPart(zip, "xl/sharedStrings.xml", part)) context.sharedStrings = readSharedStrings(part);
  if (readPart(zip, "xl/styles.xml", part)) context.numberStyles = readNumberStyles(part);

  QHash<QString, QString> targets;  // relationship id -> part name
  QXmlStreamReader rels(relsXml);
  while (!rels.atEnd()) {
    rels.readNext();
    if (rels.isStartElement() && rels.name() == u"Relationship") {
      QString target = rels.attributes().value("Target").toString();
      target = target.startsWith('/') ? target.mid(1) : "xl/" + target;
      targets.insert(rels.attributes().value("Id").toString(), target);
    }
  }

  Workbook workbook;
  QXmlStreamReader xml(workbookXml);
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() || xml.name() != u"sheet") continue;
    QString id;
    for (const QXmlStreamAttribute& attribute : xml.attributes()) {
      if (attribute.name() == u"id") id = attribute.value().toString();  // r:id
    }
    Sheet sheet;
    sheet.name = xml.attributes().value("name").toString();
    if (!zip.read(targets.value(id), part, error)) {
      error = QStringLiteral("%1, worksheet %2: %3").arg(path, sheet.name, error);
      return false;
    }
    readWorksheet(part, context, sheet);
    workbook.sheets.push_back(std::move(sheet));
  }
  if (xml.hasError() || workbook.sheets.empty()) {
    error = QStringLiteral("%1: unreadable workbook part (%2)").arg(path, xml.errorString());
    return false;
  }
  out = std::move(workbook);
  return true;
}

bool readWorkbook(const QString& path, Workbook& out, QString& error) {
  if (path.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive)) {
    return readXlsWorkbook(path, out, error);
  }
  return readXlsxWorkbook(path, out, error);
}
