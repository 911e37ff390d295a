// Damages to a data file for tests of opening damaged files: the engine's
// own tests and the client's (its local database) apply the same table.
//
// Each damage changes a few bytes of the committed state that open reads
// or relies on: a stored table definition (names, the field list, field
// types, offsets and index ids), the chains of table rows and of rows, the
// object index (an entry outside the file, of no kind, a record's size),
// the allocation bitmap and the free list of ids. Its target is found in
// the file's own bytes: the first table row of the metatable's chain (not
// the metatable itself), its first field, a table with rows. An index
// entry is changed in both index arrays, as a file closed cleanly has them
// equal.
//
// A header only, with no test framework in it.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine286/file_format.h"

namespace halvenor_test {

// The bytes of a data file and the places of its committed state.
class DataFileImage {
 public:
  explicit DataFileImage(std::vector<byte>& bytes) : bytes_(bytes) {}

  dbHeader& header() { return *reinterpret_cast<dbHeader*>(bytes_.data()); }
  byte* at(size_t pos) { return bytes_.data() + pos; }
  dbRoot& committedRoot() { return header().root[header().curr]; }
  offs_t* index(int root) { return reinterpret_cast<offs_t*>(bytes_.data() + header().root[root].index); }
  offs_t entry(oid_t id) { return index(header().curr)[id]; }
  // Sets the entry of `id` in both index arrays.
  void setEntry(oid_t id, offs_t value) {
    for (int root = 0; root < 2; root++) {
      if (size_t(header().root[root].indexSize) > id) index(root)[id] = value;
    }
  }
  byte* object(oid_t id) { return bytes_.data() + (entry(id) & ~dbFlagsMask); }
  dbTableRecord& tableRow(oid_t id) { return *reinterpret_cast<dbTableRecord*>(object(id)); }
  dbTableRecord& metatable() { return tableRow(dbMetaTableId); }
  // The first table row after the metatable's own.
  oid_t firstTable() { return metatable().firstRow; }
  // The table rows of the metatable's chain, in chain order.
  std::vector<oid_t> tables() {
    std::vector<oid_t> ids;
    oid_t id = metatable().firstRow;
    for (int32_t i = 0; i < metatable().nRows && id != 0; i++, id = tableRow(id).next) ids.push_back(id);
    return ids;
  }
  // A table with rows (0 when none has).
  oid_t tableWithRows() {
    for (oid_t id : tables()) {
      if (tableRow(id).nRows > 0) return id;
    }
    return 0;
  }
  dbFieldRecord& field(oid_t table, int i) {
    return reinterpret_cast<dbFieldRecord*>(object(table) + tableRow(table).fields.offs)[i];
  }
  // An id past every one the committed root has handed out.
  oid_t unusedId() { return oid_t(committedRoot().indexUsed) + 10; }
  // Clears the bitmap bits of the object `id`.
  void unmark(oid_t id) {
    offs_t pos = entry(id) & ~dbFlagsMask;
    size_t size = (entry(id) & dbFlagsMask) == 0 ? size_t(reinterpret_cast<dbRecord*>(object(id))->size)
                                                 : internalObjectSize[entry(id) & dbFlagsMask];
    for (size_t q = pos / dbAllocationQuantum; q < (pos + size + dbAllocationQuantum - 1) / dbAllocationQuantum; q++) {
      byte* bitmap = object(oid_t(dbBitmapId + q / dbQuantaPerBitmapPage));
      size_t bit = q % dbQuantaPerBitmapPage;
      bitmap[bit / 8] = byte(bitmap[bit / 8] & ~(1u << (bit % 8)));
    }
  }

 private:
  std::vector<byte>& bytes_;
};

struct DataFileDamage {
  char const* what;
  // Damages the image; false when the file has nothing to damage so.
  std::function<bool(DataFileImage&)> apply;
};

inline std::vector<DataFileDamage> dataFileDamages() {
  return {
      {"a table name's offset far outside its row",
       [](DataFileImage& f) { return f.tableRow(f.firstTable()).name.offs = 0x40000000, true; }},
      {"a table name without its NUL",
       [](DataFileImage& f) {
         dbTableRecord& t = f.tableRow(f.firstTable());
         reinterpret_cast<byte*>(&t)[t.name.offs + t.name.size - 1] = 'x';
         return true;
       }},
      {"a field name's offset far outside the row",
       [](DataFileImage& f) { return f.field(f.firstTable(), 0).name.offs = 0x40000000, true; }},
      {"a field's table name running past the row",
       [](DataFileImage& f) { return f.field(f.firstTable(), 0).tableName.size = 0x100000, true; }},
      {"a field list longer than its row",
       [](DataFileImage& f) { return f.tableRow(f.firstTable()).fields.size = 1000000, true; }},
      {"a field of an unknown type", [](DataFileImage& f) { return f.field(f.firstTable(), 0).type = 77, true; }},
      {"a string field stored as an int4",
       [](DataFileImage& f) {
         for (oid_t t : f.tables()) {
           for (int i = 0; i < f.tableRow(t).fields.size; i++) {
             if (f.field(t, i).type == tpString) return f.field(t, i).type = tpInt4, true;
           }
         }
         return false;
       }},
      {"a field beyond the fixed part",
       [](DataFileImage& f) {
         oid_t t = f.firstTable();
         return f.field(t, 0).offset = f.tableRow(t).fixedSize + 64, true;
       }},
      {"a field's hash index id naming a table row",
       [](DataFileImage& f) { return f.field(f.firstTable(), 0).hashTable = f.firstTable(), true; }},
      {"a field's T-tree id past the index",
       [](DataFileImage& f) { return f.field(f.firstTable(), 0).tTree = f.unusedId(), true; }},
      {"the metatable counting more tables than its chain holds",
       [](DataFileImage& f) { return f.metatable().nRows += 3, true; }},
      {"a table row linked on to an id past the index",
       [](DataFileImage& f) { return f.tableRow(f.firstTable()).next = f.unusedId(), true; }},
      {"a table's first row past the index",
       [](DataFileImage& f) {
         oid_t t = f.tableWithRows();
         return t != 0 && (f.tableRow(t).firstRow = f.unusedId(), true);
       }},
      {"a table's last row naming the table's own row",
       [](DataFileImage& f) {
         oid_t t = f.tableWithRows();
         return t != 0 && (f.tableRow(t).lastRow = t, true);
       }},
      {"a table row's index entry beyond the end of the file",
       [](DataFileImage& f) { return f.setEntry(f.firstTable(), 0x7FFFF000), true; }},
      {"a table row's index entry of no kind",
       [](DataFileImage& f) { return f.setEntry(f.firstTable(), f.entry(f.firstTable()) | 7), true; }},
      {"a table row's size beyond the end of the file",
       [](DataFileImage& f) { return f.tableRow(f.firstTable()).size = 0x7FFF0000, true; }},
      {"the metatable row's space free in the allocation bitmap",
       [](DataFileImage& f) { return f.unmark(dbMetaTableId), true; }},
      {"a table row's space free in the allocation bitmap",
       [](DataFileImage& f) { return f.unmark(f.firstTable()), true; }},
      {"a table row laid over the row of the next table",
       [](DataFileImage& f) {
         oid_t t = f.firstTable();
         oid_t next = f.tableRow(t).next;
         return next != 0 && (f.setEntry(next, f.entry(t)), true);
       }},
      {"a table row moved into the unused end of the committed shadow index array",
       [](DataFileImage& f) {
         // Its bytes copied there whole: only its place is wrong (marked
         // as used, as the array is).
         dbRoot const& root = f.committedRoot();
         oid_t t = f.firstTable();
         size_t size = size_t(f.tableRow(t).size);
         size_t at = (size_t(root.shadowIndex) + size_t(root.indexUsed) * sizeof(offs_t) + 2 * dbAllocationQuantum) /
                     dbAllocationQuantum * dbAllocationQuantum;
         if (at + size > size_t(root.shadowIndex) + size_t(root.shadowIndexSize) * sizeof(offs_t)) return false;
         std::memcpy(f.at(at), f.object(t), size);
         f.setEntry(t, offs_t(at));
         return true;
       }},
      {"the free list naming a table row",
       [](DataFileImage& f) {
         for (int root = 0; root < 2; root++) f.header().root[root].freeList = f.firstTable();
         return true;
       }},
  };
}

}  // namespace halvenor_test
