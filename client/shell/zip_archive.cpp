// The zip package reader over zlib.
#include "client/shell/zip_archive.h"

#include "client/shell/regular_file.h"

#include <QFile>
#include <algorithm>
#include <cstring>

namespace {

// Zip fields are little-endian. The caller must have checked that two bytes from `at` lie within
// `data`.
quint16 le16(const QByteArray& data, qsizetype at) {
  auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
  return quint16(p[0] | p[1] << 8);
}

// Bytes 01 02 03 04 give 0x04030201. The caller checks the bounds.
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
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;

// Whole mebibytes, truncated, so a limit of 1.5 MiB shows as "1".
QString megabytes(qint64 bytes) { return QString::number(bytes / sheet_limits::kMiB); }

}  // namespace

bool ZipArchive::open(const QString& path, QString& error) {
  // Earlier state is dropped first, so a failed open leaves no entries behind.
  entries.clear();
  data.clear();
  QFile file;
  if (!openRegularFile(path, file, error)) return false;
  const qint64 size = file.size();
  // The limit is checked against the file's size before any byte is read.
  if (size > limits.fileBytes) {
    error = QStringLiteral("檔案有 %1 位元組, 超過上限 %2 MB").arg(size).arg(megabytes(limits.fileBytes));
    return false;
  }
  // As many bytes as the file had when it was opened, not more.
  data.resize(size);
  qint64 got = file.read(data.data(), size);
  // A short read, such as from a file that shrank after it was opened, is refused rather than
  // parsed in part.
  if (got != size) {
    error = QStringLiteral("無法讀取檔案 (%1)").arg(file.errorString());
    data.clear();
    return false;
  }
  return readDirectory(error);
}

bool ZipArchive::openBytes(QByteArray bytes, QString& error) {
  entries.clear();
  data.clear();
  // The same file limit as open(), applied to bytes that are already in memory.
  if (bytes.size() > limits.fileBytes) {
    error = QStringLiteral("檔案有 %1 位元組, 超過上限 %2 MB").arg(bytes.size()).arg(megabytes(limits.fileBytes));
    return false;
  }
  data = std::move(bytes);
  return readDirectory(error);
}

bool ZipArchive::readDirectory(QString& error) {
  // The end record lies in the last 22 + 65,535 (comment) bytes.
  qsizetype end = -1;
  // The scan goes backwards from the last place a whole 22-byte record fits, so the first match is
  // the latest one. The lower bound stops after the longest possible comment, and `at >= 0` leaves
  // the loop empty for data under 22 bytes.
  for (qsizetype at = data.size() - kEndSize; at >= 0 && at >= data.size() - kEndSize - 65535; --at) {
    if (le32(data, at) == kEndOfDirectory) {
      end = at;
      break;
    }
  }
  if (end < 0) {
    error = QStringLiteral("不是 .xlsx 活頁簿 (找不到 zip 目錄)");
    return false;
  }
  const QString damaged = QStringLiteral("zip 目錄損壞");
  // In the end record, offset 10 holds the entry count and offset 16 holds the directory's start.
  quint16 count = le16(data, end + 10);
  qsizetype at = le32(data, end + 16);
  // Each record is checked for room and signature before its fixed fields are read, so a count or
  // offset that points past the data fails as damaged.
  for (quint16 i = 0; i < count; ++i) {
    if (at + kEntrySize > data.size() || le32(data, at) != kDirectoryEntry) {
      error = damaged;
      return false;
    }
    Entry entry;
    entry.flags = le16(data, at + 8);
    entry.method = le16(data, at + 10);
    entry.crc = le32(data, at + 16);
    entry.packedSize = le32(data, at + 20);
    entry.size = le32(data, at + 24);
    quint16 nameLength = le16(data, at + 28);
    quint16 extraLength = le16(data, at + 30);
    quint16 commentLength = le16(data, at + 32);
    entry.headerOffset = le32(data, at + 42);
    // Only the name is read from the variable part. The extra field and the comment are skipped by
    // their lengths.
    if (at + kEntrySize + nameLength > data.size()) {
      error = damaged;
      return false;
    }
    QByteArray rawName = data.mid(at + kEntrySize, nameLength);
    // Bit 11: the name is UTF-8; otherwise code page 437, which for the
    // ASCII names of a package reads the same.
    entry.name = (entry.flags & 0x800) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
    // Duplicate names reject the whole archive.
    if (entries.contains(entry.name)) {
      // Two parts of one name: which one a reader takes would be a guess.
      error = QStringLiteral("zip 目錄損壞 (%1 出現兩次)").arg(entry.name);
      return false;
    }
    entries.insert(entry.name, entry);
    // The next record follows the 46 fixed bytes and the three variable fields. A 19-byte name
    // with no extra field or comment gives at + 65.
    at += kEntrySize + nameLength + extraLength + commentLength;
  }
  return true;
}

std::unique_ptr<ZipPartStream> ZipArchive::openPart(const QString& name, QString& error) {
  auto found = entries.constFind(name);
  if (found == entries.constEnd()) {
    error = QStringLiteral("缺少 %1").arg(name);
    return nullptr;
  }
  const Entry& entry = *found;
  // Flag bit 0 marks an encrypted entry.
  if (entry.flags & 0x1) {
    error = QStringLiteral("%1 已加密").arg(name);
    return nullptr;
  }
  if (entry.method != kStored && entry.method != kDeflated) {
    error = QStringLiteral("%1 使用不支援的壓縮方式 %2").arg(name).arg(entry.method);
    return nullptr;
  }
  // The directory's size is checked before anything is unpacked; the
  // stream holds the part to it.
  if (entry.size > limits.partBytes) {
    error = QStringLiteral("%1 解壓後有 %2 位元組, 超過上限 %3 MB")
                .arg(name).arg(entry.size).arg(megabytes(limits.partBytes));
    return nullptr;
  }
  // Bytes already unpacked by earlier streams plus this part's declared size. The stream later
  // charges the bytes it actually produces.
  if (unpacked + qint64(entry.size) > limits.totalBytes) {
    error = QStringLiteral("解壓後的內容超過上限 %1 MB").arg(megabytes(limits.totalBytes));
    return nullptr;
  }
  qsizetype at = entry.headerOffset;
  if (at + kLocalSize > data.size() || le32(data, at) != kLocalHeader) {
    error = QStringLiteral("%1 損壞 (檔頭不符)").arg(name);
    return nullptr;
  }
  // The data starts after the local header's own name and extra field, whose lengths at offsets 26
  // and 28 can differ from the directory's. A header at 100 with a 19-byte name and no extra field
  // gives 149.
  qsizetype start = at + kLocalSize + le16(data, at + 26) + le16(data, at + 28);
  if (start + qsizetype(entry.packedSize) > data.size()) {
    error = QStringLiteral("%1 損壞 (超出檔案結尾)").arg(name);
    return nullptr;
  }
  // A stored entry is copied as it is, so its packed and unpacked sizes must agree.
  if (entry.method == kStored && entry.packedSize != entry.size) {
    error = QStringLiteral("%1 損壞 (大小不符)").arg(name);
    return nullptr;
  }
  std::unique_ptr<ZipPartStream> stream(new ZipPartStream(*this, entry, data.constData() + start));
  // The constructor reports a zlib start failure through failure().
  if (!stream->failure().isEmpty()) {
    error = stream->failure();
    return nullptr;
  }
  // Unbuffered, so no bytes are unpacked ahead of what the reader asks for.
  stream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  return stream;
}

bool ZipArchive::read(const QString& name, QByteArray& out, QString& error) {
  std::unique_ptr<ZipPartStream> stream = openPart(name, error);
  if (!stream) return false;
  QByteArray whole;
  char chunk[16384];
  qint64 n;
  while ((n = stream->read(chunk, sizeof chunk)) > 0) whole.append(chunk, n);
  if (!stream->finish(error)) return false;
  out = std::move(whole);
  return true;
}

// The count grows before the test, so a refused chunk is still counted.
bool ZipArchive::charge(qint64 bytes, QString& error) {
  unpacked += bytes;
  if (unpacked <= limits.totalBytes) return true;
  error = QStringLiteral("解壓後的內容超過上限 %1 MB").arg(megabytes(limits.totalBytes));
  return false;
}

// ---------------------------------------------------------------------------

ZipPartStream::ZipPartStream(ZipArchive& archive, const ZipArchive::Entry& entry, const char* packed)
    : archive(archive), entry(entry), packed(packed), packedLeft(entry.packedSize) {
  crc = crc32(0L, Z_NULL, 0);
  if (entry.method == kDeflated) {
    // Negative window bits select raw deflate, since zip entries carry no zlib header.
    if (inflateInit2(&zip, -MAX_WBITS) != Z_OK) {
      failed = QStringLiteral("%1: 無法啟動 zlib").arg(entry.name);
      return;
    }
    zipStarted = true;
    // zlib's input pointer is non-const, but inflate only reads through it.
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
    zip.avail_in = entry.packedSize;
  }
}

ZipPartStream::~ZipPartStream() {
  if (zipStarted) inflateEnd(&zip);
}

qint64 ZipPartStream::fail(const QString& why) {
  // Only the first failure is kept. Later calls return -1 without replacing its message.
  if (failed.isEmpty()) failed = why;
  return -1;
}

void ZipPartStream::checkEnd() {
  ended = true;
  // Both checks compare against the directory record, and the size is checked before the checksum.
  if (produced != qint64(entry.size)) {
    fail(QStringLiteral("%1 損壞 (解壓後大小與目錄不符)").arg(entry.name));
  } else if (crc != entry.crc) {
    fail(QStringLiteral("%1 損壞 (校驗和不符)").arg(entry.name));
  }
}

qint64 ZipPartStream::readData(char* out, qint64 maxSize) {
  // After a failure or the end, every call gives -1.
  if (!failed.isEmpty() || ended) return -1;
  if (maxSize <= 0) return 0;
  qint64 n = 0;
  bool last = false;
  if (entry.method == kStored) {
    // packedLeft reaching zero marks the last chunk. openPart has already made packedSize equal
    // size.
    n = std::min(maxSize, packedLeft);
    std::memcpy(out, packed, size_t(n));
    packed += n;
    packedLeft -= n;
    last = packedLeft == 0;
  } else {
    // Room for one byte more than the directory gives: a part that unpacks
    // to more is caught at once, not after it has filled the memory.
    const qint64 room = std::min<qint64>({maxSize, qint64(entry.size) - produced + 1, qint64(1) << 30});
    zip.next_out = reinterpret_cast<Bytef*>(out);
    zip.avail_out = uInt(room);
    int status = Z_OK;
    while (status == Z_OK && zip.avail_out == uInt(room)) status = inflate(&zip, Z_NO_FLUSH);
    n = room - zip.avail_out;
    if (status == Z_STREAM_END) {
      last = true;
    } else if (status == Z_BUF_ERROR && zip.avail_in == 0) {
      return fail(QStringLiteral("%1 損壞 (資料不完整)").arg(entry.name));
    } else if (status != Z_OK) {
      return fail(QStringLiteral("%1 損壞 (無法解壓)").arg(entry.name));
    }
  }
  produced += n;
  if (produced > qint64(entry.size)) return fail(QStringLiteral("%1 損壞 (解壓後比目錄所記大)").arg(entry.name));
  QString overTotal;
  // Every unpacked byte counts toward the total that all streams of this archive share.
  if (!archive.charge(n, overTotal)) return fail(overTotal);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out), uInt(n));
  if (last) checkEnd();
  if (!failed.isEmpty()) return -1;
  // Zero bytes, as from an empty part, means the end and becomes -1.
  return n > 0 ? n : -1;
}

bool ZipPartStream::finish(QString& error) {
  char rest[16384];
  // Drains what the parser left unread so the size and checksum checks still cover the whole part.
  while (read(rest, sizeof rest) > 0) {
  }
  // A stream that stopped without reaching its end and without a recorded failure is incomplete.
  if (failed.isEmpty() && !ended) fail(QStringLiteral("%1 損壞 (資料不完整)").arg(entry.name));
  if (!failed.isEmpty()) {
    error = failed;
    return false;
  }
  return true;
}
