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
// Thread-safety: an object belongs to one thread at a time.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class ZipArchive {
 public:
  // Reads the archive's directory. False, with `error` saying why, when
  // the file cannot be read or is not a zip archive.
  bool open(const QString& path, QString& error);

  // The contents of the entry `name`. False when there is no such entry or
  // it cannot be unpacked (`error` says which).
  bool read(const QString& name, QByteArray& out, QString& error) const;
  bool contains(const QString& name) const { return entries.contains(name); }

 private:
  struct Entry {
    quint16 method = 0;
    quint32 crc = 0;
    quint32 packedSize = 0;
    quint32 size = 0;
    quint32 headerOffset = 0;
  };
  QByteArray data;  // the whole file: packages of a spreadsheet are small
  QHash<QString, Entry> entries;
};
