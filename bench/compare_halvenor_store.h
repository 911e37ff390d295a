// This engine as a store of the engine comparison (compare_store.h).
//
// The rows are BenchPatient records: the id has a T-tree index, as
// Patient.id has; name and remark have none. Queries are compiled once per
// store and run with bound parameters. Each operation ends with commit(),
// which for a read only ends the transaction and for a write flushes the
// data file twice (before and after the root switch).
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "bench/compare_store.h"
#include "engine286/database.h"
#include "engine286/query.h"
#include "engine286/record_class.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_cursor.h"

// The comparison's Patient-like record (registered in
// engine_compare_bench.cpp for whichever database opens it).
class BenchPatient {
 public:
  int4 id;
  char const* name;
  char const* remark;

  DB_FIELDS(BenchPatient, DB_KEY(id, dbIndexed), DB_FIELD(name), DB_FIELD(remark));
};

namespace compare {

class HalvenorStore {
 public:
  static constexpr char const* kName = "Halvenor";
  static constexpr char const* kFileSuffix = ".fdb";

  // Opens the data file at `path` under a database name no other open
  // database of this machine uses. Only one HalvenorStore may be open at a
  // time: BenchPatient binds to the database that opens it.
  explicit HalvenorStore(std::string const& path) {
    static std::atomic<int> counter{0};
    std::string name = "cmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    if (!db.open(name.c_str(), path.c_str())) storeFailure(kName, "open", path);
    byId.addString("id = ").addIntParameter(&from);
    byIdRange.addString("id between ").addIntParameter(&from).addString(" and ").addIntParameter(&to);
    byNamePrefix.addString("name like ").addString(likeText.c_str());
    byRemarkText.addString("remark like ").addString(likeText.c_str());
  }
  ~HalvenorStore() { db.close(); }
  HalvenorStore(HalvenorStore const&) = delete;
  HalvenorStore& operator=(HalvenorStore const&) = delete;

  void insertAll(std::vector<PatientRow> const& rows) {
    db.lock();
    for (PatientRow const& row : rows) insertRow(row);
    db.commit();
  }

  void insertCommitted(PatientRow const& row) {
    db.lock();
    insertRow(row);
    db.commit();
  }

  size_t lookup(int32_t id) {
    from = id;
    dbCursor<BenchPatient> c;
    size_t length = c.selectByQuery(byId) > 0 ? std::strlen(c->name) : 0;
    db.commit();
    return length;
  }

  size_t readIdRange(int32_t first, int32_t last) {
    from = first;
    to = last;
    return readAll(byIdRange);
  }

  // The pattern is a string parameter, so it is set before each run.
  size_t readNamePrefix(char const* prefix) {
    likeText.assign(prefix).append("%");
    return readAll(byNamePrefix);
  }

  size_t readRemarkContaining(char const* text) {
    likeText.assign("%").append(text).append("%");
    return readAll(byRemarkText);
  }

  // The paged lists' way: select in order, seek to the page, read it.
  size_t readPageByName(size_t offset, size_t count) {
    vexlaCursor<BenchPatient> c;
    size_t read = 0;
    if (c.selectByQuery(byName) > 0 && c.seek(int32_t(offset)) != nullptr) {
      do {
        touched += std::strlen(c->name);
      } while (++read < count && c.next() != nullptr);
    }
    db.commit();
    return read;
  }

  size_t growRemarks(int32_t first, int32_t last, char const* text) {
    from = first;
    to = last;
    dbCursor<BenchPatient> c(dbCursorForUpdate);
    size_t n = size_t(c.selectByQuery(byIdRange));
    std::string grown;
    for (size_t i = 0; i < n; i++) {
      if (i > 0) c.next();
      grown.assign(c->remark).append(text);  // c->remark points into the file: copy first
      c->remark = grown.c_str();
      c.update();
    }
    db.commit();
    return n;
  }

  size_t removeIdRange(int32_t first, int32_t last) {
    from = first;
    to = last;
    dbCursor<BenchPatient> c(dbCursorForUpdate);
    size_t n = size_t(c.selectByQuery(byIdRange));
    if (n > 0) c.removeSelected();
    db.commit();
    return n;
  }

 private:
  void insertRow(PatientRow const& row) {
    BenchPatient record{row.id, row.name.c_str(), row.remark.c_str()};
    insert(record);
  }

  // Selects with `query` and reads every selected row.
  size_t readAll(dbQuery& query) {
    dbCursor<BenchPatient> c;
    size_t n = size_t(c.selectByQuery(query));
    for (size_t i = 0; i < n; i++) {
      if (i > 0) c.next();
      touched += std::strlen(c->name);
    }
    db.commit();
    return n;
  }

  dbDatabase db;
  // Query parameters, read where they are each time a query runs.
  int32_t from = 0;
  int32_t to = 0;
  std::string likeText = std::string(256, ' ');  // never reallocated by the patterns used
  dbQuery byId;
  dbQuery byIdRange;
  dbQuery byNamePrefix;
  dbQuery byRemarkText;
  dbQuery byName{"order by name"};
  size_t touched = 0;  // keeps the reads from being optimised away
};

}  // namespace compare
