// The zip package reader over zlib.
#include "client/shell/zip_archive.h"

#include <zlib.h>

#include <QFile>

namespace {

quint16 le16(const QByteArray& data, qsizetype at) {
  auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
  return quint16(p[0] | p[1] << 8);
}

quint32 le32(const QByteArray& data, qsizetype at) {
  auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
  return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kDirectoryEntry = 0x02014b50;
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr qsizetype kEndSize = 22;
constexpr qsizetype kEntrySize = 46;
constexpr qsizetype kLocalSize = 30;

}  // namespace

bool ZipArchive::open(const QString& path, QString& error) {
  entries.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return false;
  }
  data = file.readAll();
  // The end record lies in the last 22 + 65,535 (comment) bytes.
  qsizetype end = -1;
  for (qsizetype at = data.size() - kEndSize; at >= 0 && at >= data.size() - kEndSize - 65535; --at) {
    if (le32(data, at) == kEndOfDirectory) {
      end = at;
      break;
    }
  }
  if (end < 0) {
    error = QStringLiteral("%1 is not a zip archive").arg(path);
    return false;
  }
  quint16 count = le16(data, end + 10);
  qsizetype at = le32(data, end + 16);
  for (quint16 i = 0; i < count; ++i) {
    if (at + kEntrySize > data.size() || le32(data, at) != kDirectoryEntry) {
      error = QStringLiteral("%1: damaged zip directory").arg(path);
      return false;
    }
    Entry entry;
    quint16 flags = le16(data, at + 8);
    entry.method = le16(data, at + 10);
    entry.crc = le32(data, at + 16);
    entry.packedSize = le32(data, at + 20);
    entry.size = le32(data, at + 24);
    quint16 nameLength = le16(data, at + 28);
    quint16 extraLength = le16(data, at + 30);
    quint16 commentLength = le16(data, at + 32);
    entry.headerOffset = le32(data, at + 42);
    if (at + kEntrySize + nameLength > data.size()) {
      error = QStringLiteral("%1: damaged zip directory").arg(path);
      return false;
    }
    QByteArray rawName = data.mid(at + kEntrySize, nameLength);
    // Bit 11: the name is UTF-8; otherwise code page 437, which for the
    // ASCII names of a package reads the same.
    QString name = (flags & 0x800) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
    if ((flags & 0x1) == 0) entries.insert(name, entry);  // encrypted entries are left out
    at += kEntrySize + nameLength + extraLength + commentLength;
  }
  return true;
}

bool ZipArchive::read(const QString& name, QByteArray& out, QString& error) const {
  auto found = entries.find(name);
  if (found == entries.end()) {
    error = QStringLiteral("no part %1 in the package").arg(name);
    return false;
  }
  const Entry& entry = *found;
  qsizetype at = entry.headerOffset;
  if (at + kLocalSize > data.size() || le32(data, at) != kLocalHeader) {
    error = QStringLiteral("part %1: damaged local header").arg(name);
    return false;
  }
  qsizetype start = at + kLocalSize + le16(data, at + 26) + le16(data, at + 28);
  if (start + qsizetype(entry.packedSize) > data.size()) {
    error = QStringLiteral("part %1 runs past the end of the file").arg(name);
    return false;
  }
  const char* packed = data.constData() + start;
  if (entry.method == 0) {
    out = QByteArray(packed, entry.packedSize);
  } else if (entry.method == 8) {
    out.resize(entry.size);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      error = QStringLiteral("part %1: zlib cannot start").arg(name);
      return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
    stream.avail_in = entry.packedSize;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = entry.size;
    int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (status != Z_STREAM_END || stream.total_out != entry.size) {
      error = QStringLiteral("part %1 cannot be unpacked").arg(name);
      return false;
    }
  } else {
    error = QStringLiteral("part %1 uses the unsupported packing method %2").arg(name).arg(entry.method);
    return false;
  }
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData()), uInt(out.size()));
  if (crc != entry.crc) {
    error = QStringLiteral("part %1 fails its checksum").arg(name);
    return false;
  }
  return true;
}
