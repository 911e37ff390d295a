// dbRowImage: the new image of a record that is rewritten where it stands.
//
// When a row keeps its place (same size, already private to the running
// transaction), its new contents are built aside first, because the values
// written may still point into the row itself (strings of a fetched record,
// the old layout of a converted row), and then copied over everything after
// the 12-byte header. Small images live inside the object, larger ones on
// the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "engine286/file_format.h"

class dbRowImage {
 public:
  // A zeroed image of `size` bytes (at least a record header).
  explicit dbRowImage(size_t size) : size(size) {
    if (size > sizeof inlineBuffer) {
      heap.reset(new byte[size]);
      data = heap.get();
    }
    std::memset(data, 0, size);
  }
  dbRowImage(const dbRowImage&) = delete;
  dbRowImage& operator=(const dbRowImage&) = delete;

  byte* get() { return data; }

  // Copies everything after the header over `row`.
  void copyTo(dbRecord* row) const {
    std::memcpy(reinterpret_cast<byte*>(row) + sizeof(dbRecord), data + sizeof(dbRecord),
                size - sizeof(dbRecord));
  }

 private:
  byte inlineBuffer[512];
  std::unique_ptr<byte[]> heap;
  byte* data = inlineBuffer;
  size_t size;
};
