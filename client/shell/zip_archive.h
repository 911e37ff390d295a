// Reading the parts of a zip package (an .xlsx workbook is one), with zlib.
//
// Why not a zip library: the .xlsx writer (libxlsxwriter) calls minizip's
// functions by their standard names, and the Qt zip library of Debian
// (QuaZip) exports its own, incompatible, minizip under those same names;
// in one process the dynamic linker gives both the same functions and one
// of them crashes. This reader needs only zlib's inflate.
//
// Handles stored and deflated entries of an ordinary (not zip64, not
// encrypted) archive; that is what spreadsheet programs write.
//
// Nothing in the archive is trusted: the sizes its directory gives are
// checked against the limits before anything is unpacked, and again while
// unpacking (a part that unpacks to more or less than its directory says,
// or fails its checksum, is an error). Parts are unpacked as a stream
// (ZipPartStream), so a part is never held whole unless the caller asks
// for it (read()). Error texts are in Chinese: they reach the user.
//
// Thread-safety: an archive and its streams belong to one thread at a time.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <memory>

#include <zlib.h>

#include "client/shell/sheet_limits.h"

// The bounds one archive enforces (see sheet_limits.h).
struct ZipLimits {
  qint64 fileBytes = sheet_limits::kFileBytes;
  qint64 partBytes = sheet_limits::kPartBytes;
  qint64 totalBytes = sheet_limits::kUnpackedBytes;  // all parts unpacked, together
};

class ZipPartStream;

class ZipArchive {
 public:
  explicit ZipArchive(const ZipLimits& limits = ZipLimits{}) : limits(limits) {}

  // Reads the archive's directory from the file at `path` (refused when
  // larger than the file limit) or from `bytes`. False, with `error`
  // saying why, when it cannot be read or is not a zip archive.
  bool open(const QString& path, QString& error);
  bool openBytes(QByteArray bytes, QString& error);

  bool contains(const QString& name) const { return entries.contains(name); }

  // A stream over the unpacked bytes of the entry `name`; null, with
  // `error` saying why, when there is no such entry or its directory
  // record cannot be right (a size beyond the part limit, data outside
  // the file, an unknown packing method, encryption). The archive must
  // outlive the stream.
  std::unique_ptr<ZipPartStream> openPart(const QString& name, QString& error);

  // The whole entry `name`, unpacked and checked. False as for openPart,
  // or when the part is damaged or breaks a limit.
  bool read(const QString& name, QByteArray& out, QString& error);

  // Bytes unpacked so far by all streams of this archive.
  qint64 unpackedBytes() const { return unpacked; }

 private:
  friend class ZipPartStream;
  struct Entry {
    QString name;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 packedSize = 0;
    quint32 size = 0;
    quint32 headerOffset = 0;
  };
  bool readDirectory(QString& error);
  // Counts `bytes` more unpacked; false, with `error`, beyond the total.
  bool charge(qint64 bytes, QString& error);

  ZipLimits limits;
  QByteArray data;  // the whole file, at most limits.fileBytes
  QHash<QString, Entry> entries;
  qint64 unpacked = 0;
};

// The unpacked bytes of one part, read as a sequential device (hand it to
// QXmlStreamReader). The stream checks as it goes: a size beyond its
// directory record or the archive's total, a broken deflate stream, and at
// the end the size and the checksum. On the first failure it stops
// (read() gives -1) and failure() says why; a caller that parsed the part
// asks finish() whether what it parsed was the whole, sound part.
class ZipPartStream : public QIODevice {
 public:
  ~ZipPartStream() override;
  bool isSequential() const override { return true; }
  bool atEnd() const override { return ended || !failed.isEmpty(); }
  // Empty while the part is sound so far.
  const QString& failure() const { return failed; }
  // Unpacks what the reader left (bounded by the part's size) and checks
  // the size and the checksum. False, with `error`, for a damaged part.
  bool finish(QString& error);

 protected:
  qint64 readData(char* out, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  friend class ZipArchive;
  ZipPartStream(ZipArchive& archive, const ZipArchive::Entry& entry, const char* packed);
  qint64 fail(const QString& why);
  // Called once the last byte is out: size and checksum.
  void checkEnd();

  ZipArchive& archive;
  ZipArchive::Entry entry;
  const char* packed;           // the entry's packed bytes in the archive's data
  qint64 packedLeft;            // stored entries: bytes not yet copied
  z_stream zip{};
  bool zipStarted = false;
  qint64 produced = 0;
  uLong crc = 0;
  bool ended = false;
  QString failed;
};
