// The consistency checker of a data file's committed state: see
// consistency_checker.h.
#include "engine286/consistency_checker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine286/database.h"

namespace {

// Checks a read-only image of a data file's committed state and collects problems as text. `run`
// validates the header and the current root before anything else is read, then checks in order
// which quanta each object occupies against the bitmap, the free list, the row chains and, in a
// clean file, the working root. `checkSpace` fills `owner` and everything else reads `entries`. No
// check stops the others; each one returns early only on its own first hard fault.
class Checker {
 public:
  // Keeps only the pointer, so the image must stay mapped until `run` returns.
  Checker(byte const* base, size_t size) : base(base), fileSize(size) {}

  std::vector<std::string> run() {
    if (fileSize < sizeof(dbHeader)) return {"file shorter than its header"};
    header = reinterpret_cast<dbHeader const*>(base);
    if (header->initialized != 1) return {"file not initialized"};
    // The unsigned cast makes a negative `curr` fail too, since it then indexes `root[2]`.
    if (uint32_t(header->curr) > 1) return {"curr is neither 0 nor 1"};
    // Only reported: the rest of the checks still run against the real file size.
    if (size_t(uint32_t(header->size)) != fileSize) problem("header size differs from the file size");
    root = &header->root[header->curr];
    // These bounds must hold before `entries` is formed. `indexUsed >= dbFirstUserId` also
    // guarantees that the bitmap ids and id 0 read later lie within the used index.
    if (!arrayInFile(root->index, root->indexSize) || !arrayInFile(root->shadowIndex, root->shadowIndexSize) ||
        root->indexUsed < int32_t(dbFirstUserId) || root->indexUsed > root->indexSize) {
      problem("committed root out of bounds");
      return problems;
    }
    entries = reinterpret_cast<offs_t const*>(base + root->index);
    used = size_t(root->indexUsed);
    checkSpace();
    checkFreeList();
    checkChains();
    // A dirty header means a commit may be under way, so the working root is expected to differ.
    if (!header->dirty) checkWorkingRoot();
    return problems;
  }

 private:
  byte const* base;
  size_t fileSize;
  dbHeader const* header = nullptr;
  dbRoot const* root = nullptr;
  offs_t const* entries = nullptr;
  size_t used = 0;
  std::vector<std::string> problems;
  // Who occupies each quantum: 0 = nobody, else 1 + an object id, or one of
  // the markers below.
  std::vector<uint32_t> owner;
  // Markers sit at the top of the 32-bit range, far above any `id + 1` stored for an object.
  static const uint32_t headerOwner = 0xFFFFFFFF;
  static const uint32_t indexOwner = 0xFFFFFFFE;
  static const uint32_t shadowOwner = 0xFFFFFFFD;

  // The cap of 50 keeps the report short on a badly broken file.
  void problem(std::string text) {
    if (problems.size() < 50) problems.push_back(std::move(text));
  }

  bool arrayInFile(offs_t pos, int32_t entries) const {
    // Computed in 64 bits so that a position near the top of the offset range plus `entries * 4`
    // cannot wrap around and pass.
    return entries > 0 && uint64_t(pos) + uint64_t(entries) * 4 <= fileSize;
  }

  static std::string describe(uint32_t who) {
    if (who == headerOwner) return "the header";
    if (who == indexOwner) return "the committed index";
    if (who == shadowOwner) return "the shadow index";
    return "object " + std::to_string(who - 1);
  }

  // A used record whose header (and, for table rows, whole fixed part)
  // lies inside the file.
  bool usedRecord(oid_t id, size_t minSize = sizeof(dbRecord)) const {
    // Any flag bits mean an internal object rather than a plain record, so such ids are rejected.
    // Id 0 is never a record.
    if (id == 0 || id >= used || dbIsFreeEntry(entries[id]) || (entries[id] & dbFlagsMask) != 0) return false;
    offs_t pos = entries[id];
    return pos != 0 && size_t(pos) + minSize <= fileSize;
  }

  void occupy(size_t pos, size_t size, uint32_t who) {
    // The size of zero is refused because an empty range would claim no quantum and hide a bad
    // entry.
    if (pos % dbAllocationQuantum != 0 || pos + size > fileSize || size == 0) {
      problem(describe(who) + " at " + std::to_string(pos) + " size " + std::to_string(size) +
              " lies outside the file");
      return;
    }
    // The end is rounded up, so an object one byte longer than a quantum occupies two. At the
    // first overlap the method stops, and the quanta already claimed stay with `who`.
    for (size_t q = pos / dbAllocationQuantum; q < (pos + size + dbAllocationQuantum - 1) / dbAllocationQuantum; q++) {
      if (owner[q] != 0) {
        problem(describe(who) + " overlaps " + describe(owner[q]) + " at " +
                std::to_string(q * dbAllocationQuantum));
        return;
      }
      owner[q] = who;
    }
  }

  void checkSpace() {
    owner.assign((fileSize + dbAllocationQuantum - 1) / dbAllocationQuantum, 0);
    occupy(0, dbPageSize, headerOwner);
    occupy(root->index, size_t(root->indexSize) * 4, indexOwner);
    occupy(root->shadowIndex, size_t(root->shadowIndexSize) * 4, shadowOwner);
    for (oid_t id = 1; id < used; id++) {
      offs_t entry = entries[id];
      if (dbIsFreeEntry(entry)) continue;
      // The flag bits hold the kind: kind 0 is a record whose size is read from its own header,
      // and kinds below `dbInternalObjectKinds` have fixed sizes.
      offs_t pos = entry & ~dbFlagsMask;
      int kind = int(entry & dbFlagsMask);
      size_t size;
      if (kind == 0) {
        if (pos == 0 || size_t(pos) + sizeof(dbRecord) > fileSize) {
          problem("record " + std::to_string(id) + " lies outside the file");
          continue;
        }
        int32_t recordSize = reinterpret_cast<dbRecord const*>(base + pos)->size;
        if (recordSize < int32_t(sizeof(dbRecord))) {
          problem("record " + std::to_string(id) + " has size " + std::to_string(recordSize));
          continue;
        }
        size = size_t(recordSize);
      } else if (kind < dbInternalObjectKinds) {
        size = internalObjectSize[kind];
      } else {
        problem("object " + std::to_string(id) + " has kind " + std::to_string(kind));
        continue;
      }
      // Stored as `id + 1` so that 0 keeps meaning nobody; `describe` subtracts the 1 again.
      occupy(pos, size, id + 1);
    }
    // The bitmap: pages 2.. in a run, describing the file from offset 0.
    size_t quanta = owner.size();
    // `q` runs on across all bitmap pages, so bit b of the k-th page describes quantum k *
    // `dbQuantaPerBitmapPage` + b.
    size_t q = 0;
    for (oid_t page = dbBitmapId; page < dbFirstUserId; page++) {
      offs_t entry = entries[page];
      // The first free bitmap id ends the run. Every later one must be free as well, with the bare
      // marker.
      if (dbIsFreeEntry(entry)) {
        // A rolled-back growth leaves the file longer than its bitmap
        // describes; nothing may lie there.
        for (size_t rest = q; rest < quanta; rest++) {
          if (owner[rest] != 0) {
            problem(describe(owner[rest]) + " lies beyond the bitmap's end");
            break;
          }
        }
        for (oid_t later = page + 1; later < dbFirstUserId; later++) {
          if (!dbIsFreeEntry(entries[later])) problem("bitmap page " + std::to_string(later) + " after a gap");
          if (entries[later] != dbFreeHandleMarker) problem("unused bitmap id " + std::to_string(later) + " is not 0x80000000");
        }
        if (entry != dbFreeHandleMarker) problem("unused bitmap id " + std::to_string(page) + " is not 0x80000000");
        break;
      }
      // A bitmap entry must carry the page marker, and its whole page must lie in the file before
      // its bits are read.
      if ((entry & dbFlagsMask) != dbPageObjectMarker || size_t(entry & ~dbFlagsMask) + dbPageSize > fileSize) {
        problem("bitmap page " + std::to_string(page) + " is not a page in the file");
        return;
      }
      byte const* bitmap = base + (entry & ~dbFlagsMask);
      for (size_t bit = 0; bit < dbQuantaPerBitmapPage; bit++, q++) {
        bool marked = (bitmap[bit / 8] >> (bit % 8)) & 1;
        // Bits past the file's last quantum count as unoccupied, so a mark there is reported.
        bool occupied = q < quanta && owner[q] != 0;
        if (marked && !occupied) {
          problem("quantum at " + std::to_string(q * dbAllocationQuantum) + " is marked but unused");
          // Checking stops at the first mismatch, since a shifted bitmap would otherwise report
          // every later quantum.
          return;
        }
        if (occupied && !marked) {
          problem(describe(owner[q]) + " at " + std::to_string(q * dbAllocationQuantum) + " is not marked");
          return;
        }
      }
    }
  }

  void checkFreeList() {
    if (entries[0] != dbFreeHandleMarker) problem("id 0 is not free");
    std::vector<bool> listed(used, false);
    // The free list is threaded through the index: each free entry holds the next free id with the
    // marker bit cleared, and 0 ends the list.
    oid_t id = root->freeList;
    size_t count = 0;
    while (id != 0) {
      if (id < dbFirstUserId || id >= used) {
        problem("free list holds id " + std::to_string(id));
        return;
      }
      // `listed` catches a cycle, which would otherwise loop forever.
      if (listed[id]) {
        problem("free list holds id " + std::to_string(id) + " twice");
        return;
      }
      if (!dbIsFreeEntry(entries[id])) {
        problem("free list holds used id " + std::to_string(id));
        return;
      }
      listed[id] = true;
      count += 1;
      id = entries[id] & ~dbFreeHandleMarker;
    }
    // Every free user id must be reachable from the list; ids below `dbFirstUserId` are checked
    // elsewhere.
    for (oid_t other = dbFirstUserId; other < used; other++) {
      if (dbIsFreeEntry(entries[other]) && !listed[other]) {
        problem("free id " + std::to_string(other) + " is not on the free list");
        return;
      }
    }
  }

  // A chain of rows from `first` to `last`, `n` long, linked both ways.
  void checkChain(std::string const& what, oid_t first, oid_t last, int32_t n, bool isMetatable) {
    // Walks exactly `n` steps along `next`, so a chain that is too short shows up as a bad record
    // and one that is too long as a link past `last`.
    oid_t prev = 0;
    oid_t id = first;
    for (int32_t i = 0; i < n; i++) {
      if (!usedRecord(id, isMetatable ? sizeof(dbTableRecord) : sizeof(dbRecord))) {
        problem(what + ": row " + std::to_string(i) + " (id " + std::to_string(id) + ") is not a record");
        return;
      }
      dbRecord const* row = reinterpret_cast<dbRecord const*>(base + entries[id]);
      if (row->prev != prev) problem(what + ": row " + std::to_string(id) + " has the wrong prev");
      if (isMetatable) {
        dbTableRecord const* table = reinterpret_cast<dbTableRecord const*>(row);
        // Metatable rows are table records, so each table's own chain is checked from here. The
        // inner call passes false, so the recursion goes one level deep.
        if (row->size >= int32_t(sizeof(dbTableRecord))) {
          checkChain("table " + std::to_string(id), table->firstRow, table->lastRow, table->nRows, false);
        } else {
          problem(what + ": table row " + std::to_string(id) + " is too short");
        }
      }
      prev = id;
      id = row->next;
    }
    // After `n` steps, the last row walked must be the one the table names as its last.
    if (prev != last) problem(what + ": the chain ends at " + std::to_string(prev) + ", lastRow is " + std::to_string(last));
    // An uncommitted append links itself into the last row in place; the
    // next open repairs that, so only a clean file must show no such link.
    if (id != 0 && !header->dirty) problem(what + ": the last row links on to " + std::to_string(id));
  }

  void checkChains() {
    // The metatable's own record is the root of every chain, and it must be large enough to be a
    // table record.
    if (!usedRecord(dbMetaTableId, sizeof(dbTableRecord))) {
      problem("the metatable row is not a record");
      return;
    }
    dbTableRecord const* metatable = reinterpret_cast<dbTableRecord const*>(base + entries[dbMetaTableId]);
    checkChain("metatable", metatable->firstRow, metatable->lastRow, metatable->nRows, true);
  }

  void checkWorkingRoot() {
    // The working root is the other of the two slots, and in a clean file it must match the
    // committed one id for id.
    dbRoot const* working = &header->root[1 - header->curr];
    if (working->indexUsed != root->indexUsed || working->freeList != root->freeList ||
        !arrayInFile(working->index, int32_t(used))) {
      problem("the working root differs from the committed one in a clean file");
      return;
    }
    // Only the used prefix is compared; entries past `indexUsed` may hold anything.
    if (std::memcmp(base + working->index, entries, used * 4) != 0) {
      problem("the working index differs from the committed one in a clean file");
    }
  }
};

}  // namespace

std::vector<std::string> dbConsistencyChecker::check(byte const* base, size_t size) {
  return Checker(base, size).run();
}

std::vector<std::string> dbConsistencyChecker::checkFile(char const* path) {
  // Straight to the system, never through the process's platform::Env: a
  // test that makes the engine's calls fail still sees the file as it is.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::string("cannot open ") + path};
  struct stat st;
  std::vector<std::string> result;
  // An empty file is reported here instead of being mapped with a length of zero.
  if (::fstat(fd, &st) != 0 || st.st_size == 0) {
    result.push_back(std::string("cannot read ") + path);
  } else {
    // A shared read-only mapping shows the file's current contents without any chance of changing
    // them.
    void* image = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (image == MAP_FAILED) {
      result.push_back(std::string("cannot map ") + path);
    } else {
      // The problems are plain strings holding no pointers into the image, so unmapping right away
      // is fine.
      result = check(static_cast<byte const*>(image), size_t(st.st_size));
      ::munmap(image, size_t(st.st_size));
    }
  }
  ::close(fd);
  return result;
}

std::vector<std::string> dbConsistencyChecker::checkDatabase(dbDatabaseInternals& db) {
  // The shared lock keeps a commit from switching roots during the check. The size is taken from
  // the header, not from the mapping.
  if (!db.beginTransaction(dbDatabaseInternals::dbSharedLock)) return {"cannot lock the database"};
  dbHeader const* header = reinterpret_cast<dbHeader const*>(db.baseAddress());
  std::vector<std::string> result = check(db.baseAddress(), size_t(uint32_t(header->size)));
  db.endTransaction(db.getThreadContext());
  return result;
}
