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
#include <atomic>
#include <cmath>
#include <memory>

namespace {

using sheet_limits::kCells;
using sheet_limits::kColumns;
using sheet_limits::kRows;
using sheet_limits::kSheets;

// Refuses every entity reference a part's text could hold besides the five
// of XML itself: an undeclared one (which the parser would drop from the
// text without a word) or one declared outside the part. The first one met
// is kept for the refusal.
class EntityGuard : public QXmlStreamEntityResolver {
 public:
  QString resolveUndeclaredEntity(const QString& name) override {
    note(name);
    return QString();
  }
  void note(const QString& name) {
    if (first.isEmpty()) first = name;
  }
  const QString& firstRefused() const { return first; }

 private:
  QString first;
};

// Notes an entity reference the reader stands on with the part's guard.
void refuseEntity(QXmlStreamReader& xml) {
  if (auto* guard = dynamic_cast<EntityGuard*>(xml.entityResolver())) guard->note(xml.name().toString());
}

// The XML reader's failure in the user's words.
QString xmlFailure(const QXmlStreamReader& xml) {
  QString what;
  if (xml.errorString().contains(QStringLiteral("entity expansion limit"), Qt::CaseInsensitive)) {
    what = QStringLiteral("實體展開後的文字超過上限");
  } else if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
    what = QStringLiteral("內容不完整");
  } else {
    what = QStringLiteral("格式錯誤");
  }
  return QStringLiteral("第 %1 行第 %2 字: %3").arg(xml.lineNumber()).arg(xml.columnNumber()).arg(what);
}

// Whether the user has asked to stop the read.
bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
const QString cancelledText = QStringLiteral("讀取已取消");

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
  EntityGuard entities;
  xml.setEntityResolver(&entities);
  // The prolog up to the root element: an entity declared outside the
  // part (which the parser would drop from the text) is refused there.
  while (!xml.atEnd() && !xml.isStartElement()) {
    xml.readNext();
    if (!xml.isDTD()) continue;
    for (const QXmlStreamEntityDeclaration& entity : xml.entityDeclarations()) {
      if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()) entities.note(entity.name().toString());
    }
  }
  QString refusal;
  bool accepted = entities.firstRefused().isEmpty() && parse(xml, refusal);
  if (!part->failure().isEmpty()) {
    error = part->failure();
    return false;
  }
  if (!entities.firstRefused().isEmpty()) {
    error = QStringLiteral("%1 含有未宣告或外部的實體 &%2;").arg(name, entities.firstRefused());
    return false;
  }
  if (!accepted) {
    error = QStringLiteral("%1: %2").arg(name, refusal);
    return false;
  }
  if (xml.hasError()) {
    error = QStringLiteral("%1 的 XML 損壞 (%2)").arg(name, xmlFailure(xml));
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
    } else if (xml.isEntityReference()) {
      refuseEntity(xml);
    }
  }
  return text;
}

bool readSharedStrings(QXmlStreamReader& xml, QStringList& strings, const std::atomic<bool>* cancel,
                       QString& refusal) {
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"si") {
      if (cancelled(cancel)) {
        refusal = cancelledText;
        return false;
      }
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
  std::optional<SheetNumberFormat> format;  // for formatted, read once
};

// The number style of each style index of cellXfs. A format code longer
// than Excel allows is no workbook Excel wrote: the file is refused.
bool readNumberStyles(QXmlStreamReader& xml, std::vector<NumberStyle>& styles, QString& refusal) {
  QHash<int, QString> codes;
  QHash<int, NumberStyle> read;  // by format id: each code is read once
  bool inCellXfs = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      if (xml.name() == u"numFmt") {
        QStringView code = xml.attributes().value("formatCode");
        if (code.size() > SheetNumberFormat::maxCodeLength) {
          refusal = QStringLiteral("數字格式 %1 的格式碼有 %2 個字元, 超過上限 %3")
                        .arg(xml.attributes().value("numFmtId").toString())
                        .arg(code.size())
                        .arg(SheetNumberFormat::maxCodeLength);
          return false;
        }
        codes.insert(xml.attributes().value("numFmtId").toInt(), code.toString());
      } else if (xml.name() == u"cellXfs") {
        inCellXfs = true;
      } else if (inCellXfs && xml.name() == u"xf") {
        if (styles.size() >= size_t(kCells)) {
          refusal = QStringLiteral("儲存格樣式超過上限 %1 個").arg(kCells);
          return false;
        }
        int id = xml.attributes().value("numFmtId").toInt();
        auto known = read.constFind(id);
        if (known == read.constEnd()) {
          QString code = codes.contains(id) ? codes.value(id) : builtInNumberFormat(id);
          NumberStyle style;
          if (isDateFormat(id, code)) {
            style.kind = hasTime(id, code) ? NumberStyle::dateAndTime : NumberStyle::date;
          } else if (!code.isEmpty()) {
            style.kind = NumberStyle::formatted;
            style.format.emplace(code);
          }
          known = read.insert(id, style);
        }
        styles.push_back(*known);
      }
    } else if (xml.isEndElement() && xml.name() == u"cellXfs") {
      inCellXfs = false;
    }
  }
  return true;
}

// Excel's dates: in the 1900 date system serial 0 is 1899/12/30 here and
// 2958465 is 9999/12/31; in the 1904 date system (a workbook that says
// date1904) serial 0 is 1904/01/01, and 9999/12/31 is 1462 days earlier.
constexpr double kLastDateSerial1900 = 2958466.0;
constexpr int kDays1900To1904 = 1462;

// The calendar date and time of day a serial names. Counted on the
// calendar alone: a serial is a wall-clock reading, and a local midnight of
// 1899 carries that year's offset (local mean time, 7:36:42 in Hong Kong),
// which would move every date and time by the difference.
QString dateText(double serial, bool withTime, bool date1904) {
  const qint64 seconds = std::llround(serial * 86400.0);
  const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
  const QDate day = base.addDays(seconds / 86400);
  QString text = day.toString(QStringLiteral("yyyy/M/d"));
  if (withTime) text += QTime(0, 0).addSecs(int(seconds % 86400)).toString(QStringLiteral(" h:mm"));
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
  bool date1904 = false;  // the workbook counts its dates from 1904/01/01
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
  // No spreadsheet stores NaN or an infinity: such a value stays text.
  if (!ok || !std::isfinite(number)) return SheetCell::text(value);
  SheetCell cell = SheetCell::numeric(number);
  if (style < 0 || style >= int(context.numberStyles.size())) return cell;
  const NumberStyle& shown = context.numberStyles[size_t(style)];
  if (shown.kind == NumberStyle::date || shown.kind == NumberStyle::dateAndTime) {
    // A serial that is no day of Excel's calendar keeps its number, which
    // no date field takes.
    const double lastSerial = context.date1904 ? kLastDateSerial1900 - kDays1900To1904 : kLastDateSerial1900;
    if (number >= 0 && number < lastSerial) {
      cell.shown = dateText(number, shown.kind == NumberStyle::dateAndTime, context.date1904);
    }
  } else if (shown.kind == NumberStyle::formatted) {
    // As the sheet shows it: "0000000000" keeps a telephone number's
    // leading zero. A format this reader does not take keeps the shortest form.
    if (std::optional<QString> text = shown.format->format(number)) cell.shown = *text;
  }
  return cell;
}

// The cells of one worksheet part into `sheet`; `cellsRead` counts the
// cells of the whole workbook against kCells.
bool readWorksheet(QXmlStreamReader& xml, const PartContext& context, Sheet& sheet, qint64& cellsRead,
                   const std::atomic<bool>* cancel, QString& refusal) {
  int row = 0;
  int column = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"row") {
      if (cancelled(cancel)) {
        refusal = cancelledText;
        return false;
      }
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
      bool formula = false;
      while (xml.readNextStartElement()) {
        if (xml.name() == u"v" || xml.name() == u"is") {
          value = collectText(xml);
          present = true;
        } else {
          formula = formula || xml.name() == u"f";
          xml.skipCurrentElement();
        }
      }
      // A formula is never worked out here: without the value the program
      // that wrote it stored, the cell's content is unknown, not blank.
      if (formula && !present) {
        refusal = QStringLiteral("第 %1 列 %2 欄的公式沒有儲存計算結果 (請用 Excel 開啟並儲存後再試)")
                      .arg(row)
                      .arg(sheetColumnName(column));
        return false;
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
bool readPackage(ZipArchive& zip, Workbook& out, const std::atomic<bool>* cancel, QString& error) {
  // Shared strings and styles are optional parts; when present they must
  // read whole, or the cells that use them would read wrong.
  PartContext context;
  const QString sharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
  if (zip.contains(sharedStringsPart) &&
      !parsePart(zip, sharedStringsPart, [&](QXmlStreamReader& xml, QString& refusal) {
        return readSharedStrings(xml, context.sharedStrings, cancel, refusal);
      }, error)) {
    return false;
  }
  const QString stylesPart = QStringLiteral("xl/styles.xml");
  if (zip.contains(stylesPart) &&
      !parsePart(zip, stylesPart, [&](QXmlStreamReader& xml, QString& refusal) {
        return readNumberStyles(xml, context.numberStyles, refusal);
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
      if (xml.isStartElement() && xml.name() == u"workbookPr") {
        // An XML Schema boolean: "1" or "true" (a Mac workbook's dates).
        QStringView flag = xml.attributes().value("date1904");
        context.date1904 = flag == u"1" || flag == u"true";
        continue;
      }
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
          return readWorksheet(xml, context, sheet, cellsRead, cancel, refusal);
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

bool readXlsxWorkbook(const QString& path, Workbook& out, QString& error, const std::atomic<bool>* cancel) {
  ZipArchive zip;
  if (!zip.open(path, error) || !readPackage(zip, out, cancel, error)) return false;
  return true;
}

bool readXlsxBytes(const QByteArray& bytes, Workbook& out, QString& error) {
  ZipArchive zip;
  return zip.openBytes(bytes, error) && readPackage(zip, out, nullptr, error);
}

bool readWorkbook(const QString& path, Workbook& out, QString& error, const std::atomic<bool>* cancel) {
  if (path.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive)) {
    XlsReaderOptions options;
    options.cancel = cancel;
    return readXlsWorkbook(path, out, error, options);
  }
  return readXlsxWorkbook(path, out, error, cancel);
}
