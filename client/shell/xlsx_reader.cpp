// The .xlsx reader over ZipArchive and QXmlStreamReader.
//
// Every part is parsed as it is unpacked (ZipPartStream), and a part counts
// as read only when its XML is whole and well formed and the part itself
// unpacked to its recorded size and checksum: anything less refuses the
// whole file. The bounds of sheet_limits.h are checked as the reading goes.
#include "client/shell/xlsx_reader.h"

#include "client/shell/sheet_limits.h"
#include "client/shell/sheet_number_format.h"
#include "client/shell/zip_archive.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QXmlStreamReader>
#include <cmath>
#include <memory>

namespace {

using sheet_limits::kCells;
using sheet_limits::kColumns;
using sheet_limits::kRows;
using sheet_limits::kSheets;

// Parses the part `name` with `parse(xml, refusal)`, which returns false,
// with `refusal` set, when the content breaks a bound or cannot be right.
// True only when the part unpacked whole and sound, its XML is well formed
// to the end and `parse` accepted it; else `error` says why (the damage of
// the part first: a cut or damaged part also breaks its XML).
template <typename Parse>
bool parsePart(ZipArchive& zip, const QString& name, Parse parse, QString& error) {
  std::unique_ptr<ZipPartStream> part = zip.openPart(name, error);
  if (!part) return false;
  QXmlStreamReader xml(part.get());
  QString refusal;
  bool accepted = parse(xml, refusal);
  if (!part->failure().isEmpty()) {
    error = part->failure();
    return false;
  }
  if (!accepted) {
    error = QStringLiteral("%1: %2").arg(name, refusal);
    return false;
  }
  if (xml.hasError()) {
    error = QStringLiteral("%1 的 XML 損壞 (第 %2 行: %3)").arg(name).arg(xml.lineNumber()).arg(xml.errorString());
    return false;
  }
  return part->finish(error);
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

bool readSharedStrings(QXmlStreamReader& xml, QStringList& strings, QString& refusal) {
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"si") {
      // More strings than a workbook may have cells is no sheet of ours.
      if (strings.size() >= kCells) {
        refusal = QStringLiteral("共用字串超過上限 %1 個").arg(kCells);
        return false;
      }
      strings.append(collectText(xml));
    }
  }
  return true;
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
void readNumberStyles(QXmlStreamReader& xml, std::vector<NumberStyle>& styles) {
  QHash<int, QString> codes;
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

bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// "BC12" -> row 12, column 55. False for a malformed reference or one
// outside the sheet (rows 1..kRows, columns A..XFD).
bool parseReference(QStringView ref, int& row, int& column) {
  qsizetype i = 0;
  column = 0;
  while (i < ref.size() && isAsciiLetter(ref[i])) {
    column = column * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    if (column > kColumns) return false;
    ++i;
  }
  bool ok = false;
  row = ref.mid(i).toInt(&ok);
  return ok && column > 0 && row > 0 && row <= kRows;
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

// The cells of one worksheet part into `sheet`; `cellsRead` counts the
// cells of the whole workbook against kCells.
bool readWorksheet(QXmlStreamReader& xml, const PartContext& context, Sheet& sheet, qint64& cellsRead,
                   QString& refusal) {
  int row = 0;
  int column = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"row") {
      // A row without a number follows the one before it.
      QStringView number = xml.attributes().value("r");
      bool ok = true;
      int r = number.isNull() ? row + 1 : number.toInt(&ok);
      if (!ok || r < 1 || r > kRows) {
        refusal = QStringLiteral("列號 %1 無效").arg(number.isNull() ? QString::number(qint64(row) + 1)
                                                                      : number.toString());
        return false;
      }
      row = r;
      column = 0;
    } else if (xml.name() == u"c") {
      if (++cellsRead > kCells) {
        refusal = QStringLiteral("儲存格超過上限 %1 個").arg(kCells);
        return false;
      }
      QXmlStreamAttributes attributes = xml.attributes();
      QStringView reference = attributes.value("r");
      if (!reference.isNull()) {
        if (!parseReference(reference, row, column)) {
          refusal = QStringLiteral("儲存格位置 \"%1\" 無效").arg(reference.toString());
          return false;
        }
      } else if (row == 0 || column >= kColumns) {
        // A cell without a reference follows the one before it, in a row.
        refusal = QStringLiteral("第 %1 列有無效的儲存格位置").arg(row);
        return false;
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
      if (!present) continue;
      if (type == u"s") {
        bool ok = false;
        int index = value.toInt(&ok);
        if (!ok || index < 0 || index >= context.sharedStrings.size()) {
          refusal = QStringLiteral("第 %1 列第 %2 欄指向不存在的共用字串 %3").arg(row).arg(column).arg(value);
          return false;
        }
      }
      sheet.set(row, column, cellValue(type, value, style, context));
    }
  }
  return true;
}

}  // namespace

namespace {

// The workbook of an opened package.
bool readPackage(ZipArchive& zip, Workbook& out, QString& error) {
  // Shared strings and styles are optional parts; when present they must
  // read whole, or the cells that use them would read wrong.
  PartContext context;
  const QString sharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
  if (zip.contains(sharedStringsPart) &&
      !parsePart(zip, sharedStringsPart, [&](QXmlStreamReader& xml, QString& refusal) {
        return readSharedStrings(xml, context.sharedStrings, refusal);
      }, error)) {
    return false;
  }
  const QString stylesPart = QStringLiteral("xl/styles.xml");
  if (zip.contains(stylesPart) &&
      !parsePart(zip, stylesPart, [&](QXmlStreamReader& xml, QString&) {
        readNumberStyles(xml, context.numberStyles);
        return true;
      }, error)) {
    return false;
  }

  QHash<QString, QString> targets;  // relationship id -> part name
  bool relsRead = parsePart(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), [&](QXmlStreamReader& rels, QString&) {
    while (!rels.atEnd()) {
      rels.readNext();
      if (rels.isStartElement() && rels.name() == u"Relationship") {
        QString target = rels.attributes().value("Target").toString();
        target = target.startsWith('/') ? target.mid(1) : "xl/" + target;
        targets.insert(rels.attributes().value("Id").toString(), target);
      }
    }
    return true;
  }, error);
  if (!relsRead) return false;

  struct SheetEntry {
    QString name;
    QString part;
  };
  std::vector<SheetEntry> entries;
  bool workbookRead = parsePart(zip, QStringLiteral("xl/workbook.xml"), [&](QXmlStreamReader& xml, QString& refusal) {
    while (!xml.atEnd()) {
      xml.readNext();
      if (!xml.isStartElement() || xml.name() != u"sheet") continue;
      if (int(entries.size()) >= kSheets) {
        refusal = QStringLiteral("工作表超過上限 %1 個").arg(kSheets);
        return false;
      }
      QString id;
      for (const QXmlStreamAttribute& attribute : xml.attributes()) {
        if (attribute.name() == u"id") id = attribute.value().toString();  // r:id
      }
      QString name = xml.attributes().value("name").toString();
      if (!targets.contains(id)) {
        refusal = QStringLiteral("工作表 %1 沒有對應的部分").arg(name);
        return false;
      }
      entries.push_back({name, targets.value(id)});
    }
    return true;
  }, error);
  if (!workbookRead) return false;

  Workbook workbook;
  qint64 cellsRead = 0;
  for (const SheetEntry& entry : entries) {
    Sheet sheet;
    sheet.name = entry.name;
    QString why;
    if (!parsePart(zip, entry.part, [&](QXmlStreamReader& xml, QString& refusal) {
          return readWorksheet(xml, context, sheet, cellsRead, refusal);
        }, why)) {
      error = QStringLiteral("工作表 %1: %2").arg(entry.name, why);
      return false;
    }
    workbook.sheets.push_back(std::move(sheet));
  }
  if (workbook.sheets.empty()) {
    error = QStringLiteral("活頁簿沒有工作表");
    return false;
  }
  out = std::move(workbook);
  return true;
}

}  // namespace

bool readXlsxWorkbook(const QString& path, Workbook& out, QString& error) {
  ZipArchive zip;
  return zip.open(path, error) && readPackage(zip, out, error);
}

bool readXlsxBytes(const QByteArray& bytes, Workbook& out, QString& error) {
  ZipArchive zip;
  return zip.openBytes(bytes, error) && readPackage(zip, out, error);
}

bool readWorkbook(const QString& path, Workbook& out, QString& error) {
  if (path.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive)) {
    return readXlsWorkbook(path, out, error);
  }
  return readXlsxWorkbook(path, out, error);
}
