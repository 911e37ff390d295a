// Checked reads of the parts of a stored record whose place the record
// itself gives: its strings, its arrays, and its fields beyond its fixed
// part.
//
// A record's {length, offset} pairs (file_format.h) come from the data
// file, and a file damaged outside the engine (a bit flipped on the disk, a
// bad copy) may hold anything in them; followed as they stand, they can
// send a read anywhere in the process. So every reader of a stored string
// or array goes through the functions here, which check the pair against
// the record before it is used: a string's bytes (its length, NUL
// included) and an array's elements lie inside the record. The record's
// own size word has been checked against the file by dbDatabaseInternals::getRow,
// through which every reader reaches a record, so nothing that passes
// these checks reads outside the file.
//
// The characters themselves are not read here: a fetch hands its strings
// out without touching them, and a check of each string's NUL would cost
// a point lookup a cache miss per string. A string whose NUL is damaged
// reads on to the next NUL, which the mapping guarantees before the end
// of the file (a page of zeros follows it, platform/file_mapping.h): it
// may show other bytes of the file, never read outside it.
//
// A failed check throws dbException of class dbDamagedRecord (exception.h)
// at once, whatever thread reads: its message names the record's table and
// id, the field and what is wrong with it, and its argument is the
// record's id. The checks are a few comparisons of values the reader loads
// anyway (and a string's last byte), inline; finding the names is left to
// the failure, out of line.
//
// Thread-safety: the functions only read; the record must stay as it is
// while they run (inside the reader's transaction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine286/file_format.h"

// A stored record as its readers bound it: where it starts and its size.
struct dbStoredRecord {
  explicit dbStoredRecord(byte const* record) : start(record) {
    int32_t stored;
    std::memcpy(&stored, record, sizeof stored);
    size = uint32_t(stored);
  }
  byte const* start;
  size_t size;  // the size word: header, fixed part and varying parts
};

// A stored string: its characters and its length with the NUL.
struct dbStoredText {
  char const* chars;
  size_t size;
};

// A stored array: its first element and the element count.
struct dbStoredArray {
  byte const* elements;
  uint32_t count;
};

// The failures of the checks below: each throws dbException of class
// dbDamagedRecord with what is wrong at `pair` (or `offset`) of `record`.
[[noreturn]] void dbThrowDamagedString(byte const* record, byte const* base, byte const* pair);
[[noreturn]] void dbThrowDamagedArray(byte const* record, byte const* base, byte const* pair,
                                      size_t elementSize, size_t alignment);
[[noreturn]] void dbThrowDamagedField(byte const* record, size_t offset, size_t size);
// Throws dbException of class dbDamagedRecord for `record`, its field at
// stored offset `field` (-1: the record as a whole), saying `why`.
[[noreturn]] void dbThrowDamaged(byte const* record, long field, std::string const& why);

// The string whose {length, offset} pair is at `pair` inside `record`; its
// offset counts from `base` (the record itself, or the array element the
// string belongs to).
inline dbStoredText dbReadString(dbStoredRecord const& record, byte const* base, byte const* pair) {
  size_t at = size_t(pair - record.start);
  if (at + sizeof(dbVarying) > record.size) dbThrowDamagedField(record.start, at, sizeof(dbVarying));
  dbVarying v;
  std::memcpy(&v, pair, sizeof v);
  size_t start = size_t(base - record.start) + v.offs;
  size_t size = uint32_t(v.size);
  if (size == 0 || start + size > record.size) {
    dbThrowDamagedString(record.start, base, pair);
  }
  return {reinterpret_cast<char const*>(record.start + start), size};
}

// The array of elements of `elementSize` stored bytes whose {count,
// offset} pair is at `pair` inside `record`; its offset counts from `base`
// as a string's does. An empty array has no elements to place, so its
// offset is not looked at. Elements handed out as typed values must sit
// where the record lays them out, at a multiple of their `alignment` (a
// power of two) from the record's start, which is itself aligned.
inline dbStoredArray dbReadArray(dbStoredRecord const& record, byte const* base, byte const* pair,
                                 size_t elementSize, size_t alignment = 1) {
  size_t at = size_t(pair - record.start);
  if (at + sizeof(dbVarying) > record.size) dbThrowDamagedField(record.start, at, sizeof(dbVarying));
  dbVarying v;
  std::memcpy(&v, pair, sizeof v);
  uint64_t start = uint64_t(base - record.start) + v.offs;
  uint32_t count = uint32_t(v.size);
  if (v.size < 0 || (count != 0 && (start + uint64_t(count) * elementSize > record.size ||
                                     (start & (alignment - 1)) != 0))) {
    dbThrowDamagedArray(record.start, base, pair, elementSize, alignment);
  }
  return {record.start + start, count};
}

// The `size` bytes of a field at `offset` of `record`, for a reader that
// has not checked the record's fixed part.
inline byte const* dbReadField(dbStoredRecord const& record, size_t offset, size_t size) {
  if (offset + size > record.size) dbThrowDamagedField(record.start, offset, size);
  return record.start + offset;
}

// Requires `record` to hold its table's fixed part of `fixedSize` bytes
// (header included), before the fixed fields are read from it.
inline void dbRequireFixedPart(byte const* record, size_t fixedSize) {
  if (dbStoredRecord(record).size < fixedSize) dbThrowDamagedField(record, 0, fixedSize);
}
