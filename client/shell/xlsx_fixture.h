// Small .xlsx packages for tests, put together part by part, with whatever
// damage a test needs: a wrong checksum or size in the zip directory, an
// unknown packing method, packed bytes that do not inflate, parts cut short.
//
// Thread-safety: plain functions over values.
#pragma once

#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace xlsx_fixture {

struct Part {
  Part(QString name, QByteArray content, bool deflate = true)
      : name(std::move(name)), content(std::move(content)), deflate(deflate) {}

  QString name;
  QByteArray content;
  bool deflate = true;
  // What the zip directory says instead of the truth.
  std::optional<quint32> declaredSize;
  std::optional<quint32> declaredCrc;
  std::optional<quint16> declaredMethod;
  // Changes the packed bytes after packing (the sizes recorded are those
  // of the changed bytes).
  std::function<void(QByteArray&)> damagePacked;
};

inline QByteArray deflateRaw(const QByteArray& data) {
  z_stream zip{};
  deflateInit2(&zip, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  QByteArray out(qsizetype(deflateBound(&zip, uLong(data.size()))), '\0');
  zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  zip.avail_in = uInt(data.size());
  zip.next_out = reinterpret_cast<Bytef*>(out.data());
  zip.avail_out = uInt(out.size());
  deflate(&zip, Z_FINISH);
  out.resize(qsizetype(zip.total_out));
  deflateEnd(&zip);
  return out;
}

inline void put16(QByteArray& out, quint32 value) {
  out.append(char(value & 0xff));
  out.append(char((value >> 8) & 0xff));
}

inline void put32(QByteArray& out, quint32 value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// The zip archive of `parts`, in order.
inline QByteArray zip(const std::vector<Part>& parts) {
  QByteArray file, directory;
  for (const Part& part : parts) {
    QByteArray name = part.name.toUtf8();
    QByteArray packed = part.deflate ? deflateRaw(part.content) : part.content;
    if (part.damagePacked) part.damagePacked(packed);
    quint16 method = part.declaredMethod.value_or(part.deflate ? 8 : 0);
    quint32 crc = part.declaredCrc.value_or(
        quint32(crc32(0L, reinterpret_cast<const Bytef*>(part.content.constData()), uInt(part.content.size()))));
    quint32 size = part.declaredSize.value_or(quint32(part.content.size()));
    quint32 offset = quint32(file.size());
    auto common = [&](QByteArray& out) {
      put16(out, 20);      // version needed
      put16(out, 0x800);   // flags: UTF-8 names
      put16(out, method);
      put16(out, 0);       // time
      put16(out, 0x21);    // date
      put32(out, crc);
      put32(out, quint32(packed.size()));
      put32(out, size);
      put16(out, quint16(name.size()));
      put16(out, 0);       // extra field
    };
    put32(file, 0x04034b50);
    common(file);
    file.append(name);
    file.append(packed);

    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    common(directory);
    put16(directory, 0);   // comment
    put16(directory, 0);   // disk
    put16(directory, 0);   // internal attributes
    put32(directory, 0);   // external attributes
    put32(directory, offset);
    directory.append(name);
  }
  quint32 directoryOffset = quint32(file.size());
  file.append(directory);
  put32(file, 0x06054b50);
  put16(file, 0);
  put16(file, 0);
  put16(file, quint16(parts.size()));
  put16(file, quint16(parts.size()));
  put32(file, quint32(directory.size()));
  put32(file, directoryOffset);
  put16(file, 0);
  return file;
}

// The parts of a workbook whose sheets (name, part file under
// xl/worksheets/) are listed in order; several sheets may name one part.
inline std::vector<Part> workbookParts(const std::vector<std::pair<QString, QString>>& sheets) {
  QByteArray book =
      "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  QByteArray rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < sheets.size(); ++i) {
    QByteArray id = "rId" + QByteArray::number(qulonglong(i + 1));
    book += "<sheet name=\"" + sheets[i].first.toUtf8() + "\" sheetId=\"" + QByteArray::number(qulonglong(i + 1)) +
            "\" r:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/" + sheets[i].second.toUtf8() + "\"/>";
  }
  book += "</sheets></workbook>";
  rels += "</Relationships>";
  return {{QStringLiteral("xl/workbook.xml"), book}, {QStringLiteral("xl/_rels/workbook.xml.rels"), rels}};
}

// A worksheet part around `rows` (the XML of its <row> elements).
inline QByteArray worksheet(const QByteArray& rows) {
  return "<?xml version=\"1.0\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         rows + "</sheetData></worksheet>";
}

// A shared strings part of `strings`.
inline QByteArray sharedStrings(const QStringList& strings) {
  QByteArray xml = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const QString& s : strings) xml += "<si><t>" + s.toUtf8() + "</t></si>";
  return xml + "</sst>";
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace xlsx_fixture
