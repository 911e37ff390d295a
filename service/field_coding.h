// The two coders that every wire field list is walked with, one for each
// direction: a field list (a record's encoding, a request's or a reply's)
// names its fields once, in wire order, each by its wire kind, and the
// writer appends them while the reader fills them, so a reader can never
// drift from its writer.
//
// Wire kinds (all little-endian, framing.h): text = the bytes and a NUL;
// int32, int8, real32 (float), real64 (double); flag = int8 1 or 0; date =
// its int32 stamp; ref = the int32 record id (0 = null); record = a main
// record's encoding (record_codec.h); list = entries ended by an int32
// 0, each entry its int32 key (never 0) and then its `rest` fields.
//
// A reader reads past the end of a message as the connection does (0 and
// "", the message marked malformed). A list longer than the bound its field
// list gives stops the reader: it reads nothing more (the fields after it
// keep their values) and overflowed() tells; the handler refuses the
// request without reading on, as it did when the bound was met. A text
// longer than the bound its field list gives (a stored field's), and a
// real that is not a finite number (NaN, an infinity: it would stay in a
// stock for good), make the reader refuse the fields it read; it reads on,
// and accepted() tells.
//
// Thread-safety: a coder is used by one thread, over its connection.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cmath>

#include <string>
#include <vector>

#include "engine286/engine.h"
#include "service/www_connection.h"

// Appends each field it is shown to the connection's outgoing message.
class FieldWriter {
 public:
  explicit FieldWriter(WWWconnection& con) : con_(con) {}

  void text(char const* value) { con_.appendString(value); }
  void text(std::string const& value) { con_.appendString(value.c_str()); }
  // A stored field's text: written whole, its bound is the reader's.
  template <class V>
  void text(V const& value, size_t) { text(value); }
  template <class V>
  void int32(V const& value) { con_.appendInt32(value); }
  template <class V>
  void int8(V const& value) { con_.appendInt8(value); }
  template <class V>
  void real32(V const& value) { con_.appendFloat32(value); }
  template <class V>
  void real64(V const& value) { con_.appendFloat64(value); }
  void flag(bool value) { con_.appendInt8(value ? 1 : 0); }
  void date(dbDateTime const& value) { con_.appendInt32(value.getStamp()); }
  void ref(dbAnyReference const& value) { con_.appendInt32(int32_t(value.getOid())); }
  // A main record: found by argument lookup in record_codec.h.
  template <class R>
  void record(R const& value) { writeRecord(value, con_); }
  // Entries with an `int32_t key` and a `rest` field list.
  template <class E>
  void list(std::vector<E> const& entries, size_t) {
    for (E const& entry : entries) {
      con_.appendInt32(entry.key);
      E::rest(*this, entry);
    }
    con_.appendInt32(0);
  }
  // Bare keys.
  void list(std::vector<int32_t> const& keys, size_t) {
    for (int32_t key : keys) con_.appendInt32(key);
    con_.appendInt32(0);
  }

 private:
  WWWconnection& con_;
};

// Fills each field it is shown from the connection's received message.
// Texts read as `char const*` point into the incoming buffer (valid until
// the next message arrives); as std::string they are copies.
class FieldReader {
 public:
  explicit FieldReader(WWWconnection& con) : con_(con) {}

  void text(char const*& value) {
    if (!stopped_) value = con_.readString();
  }
  void text(std::string& value) {
    if (!stopped_) value = con_.readString();
  }
  template <class V>
  void int32(V& value) {
    if (!stopped_) value = con_.readInt32();
  }
  template <class V>
  void int8(V& value) {
    if (!stopped_) value = con_.readInt8();
  }
  // A stored field's text, refused when longer than `maxBytes`.
  template <class V>
  void text(V& value, size_t maxBytes) {
    if (stopped_) return;
    char const* read = con_.readString();
    if (strlen(read) > maxBytes) refused_ = true;
    value = read;
  }
  template <class V>
  void real32(V& value) {
    if (stopped_) return;
    value = con_.readFloat32();
    if (!std::isfinite(value)) refused_ = true;
  }
  template <class V>
  void real64(V& value) {
    if (stopped_) return;
    value = con_.readFloat64();
    if (!std::isfinite(value)) refused_ = true;
  }
  void flag(bool& value) {
    if (!stopped_) value = con_.readInt8() != 0;
  }
  void date(dbDateTime& value) {
    if (!stopped_) value = dbDateTime(con_.readInt32());
  }
  template <class T>
  void ref(dbReference<T>& value) {
    if (!stopped_) value = dbReference<T>(oid_t(con_.readInt32()));
  }
  template <class R>
  void record(R& value) {
    if (!stopped_) readRecord(value, con_);
  }
  // Reads entries until the 0 key, or until one more than `maxEntries`
  // came: then the reader stops. A read past the end gives 0, so a cut
  // list ends too.
  template <class E>
  void list(std::vector<E>& entries, size_t maxEntries) {
    entries.clear();
    for (int32_t key = nextKey(); key != 0; key = nextKey()) {
      E entry{};
      entry.key = key;
      E::rest(*this, entry);
      entries.push_back(entry);
      if (entries.size() > maxEntries) stopped_ = true;
    }
  }
  void list(std::vector<int32_t>& keys, size_t maxEntries) {
    keys.clear();
    for (int32_t key = nextKey(); key != 0; key = nextKey()) {
      keys.push_back(key);
      if (keys.size() > maxEntries) stopped_ = true;
    }
  }

  // A list passed its bound; nothing after it was read.
  bool overflowed() const { return stopped_; }
  // Every field read is within its bounds: no list passed its bound, no
  // stored text is too long, every real is a finite number.
  bool accepted() const { return !stopped_ && !refused_; }

 private:
  int32_t nextKey() { return stopped_ ? 0 : con_.readInt32(); }

  WWWconnection& con_;
  bool stopped_ = false;
  bool refused_ = false;
};

// Writes the int32 and text fields of an unframed part straight to the
// socket (the downloads' heads); throws as WWWconnection::writeChunked().
class UnframedWriter {
 public:
  explicit UnframedWriter(WWWconnection& con) : con_(con) {}

  void int32(int32_t value) { con_.writeInt32(value); }
  void text(std::string const& value) { con_.writeRawString(value.c_str()); }

 private:
  WWWconnection& con_;
};
