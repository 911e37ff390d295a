// What the engine comparison asks of each store it measures (this engine,
// SQLite, LMDB): the same operations on the same Patient-like rows, each
// with the durability the store gives a committed transaction.
//
// A store is opened on one file, created empty when missing, and closed by
// its destructor. Every operation is one transaction of its own: the reads
// a read transaction, the writes a write transaction that is committed
// (durably) before the operation returns. A read "reads" a row by looking
// at its name, so no store can answer from an index alone.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/compare_rows.h"

namespace compare {

template <class S>
concept PatientStore = requires(S s, std::vector<PatientRow> const& rows, PatientRow const& row,
                                int32_t id, size_t n, char const* text) {
  // The store's name in the benchmark output and the file name suffix.
  { S::kName } -> std::convertible_to<char const*>;
  { S::kFileSuffix } -> std::convertible_to<char const*>;
  requires std::constructible_from<S, std::string const&>;
  // Inserts every row in one transaction.
  s.insertAll(rows);
  // Inserts one row and commits.
  s.insertCommitted(row);
  // The name length of the row with patient number `id`; 0 if there is none.
  { s.lookup(id) } -> std::same_as<size_t>;
  // The rows with ids in [from, to], read.
  { s.readIdRange(id, id) } -> std::same_as<size_t>;
  // The rows whose name starts with `text` (a prefix LIKE), read.
  { s.readNamePrefix(text) } -> std::same_as<size_t>;
  // The rows whose remark contains `text` (a substring LIKE), read.
  { s.readRemarkContaining(text) } -> std::same_as<size_t>;
  // Rows offset .. offset + n - 1 in name order, read.
  { s.readPageByName(n, n) } -> std::same_as<size_t>;
  // Appends `text` to the remark of the rows with ids in [from, to], in one
  // transaction; the rows updated.
  { s.growRemarks(id, id, text) } -> std::same_as<size_t>;
  // Removes the rows with ids in [from, to] in one transaction; the rows
  // removed.
  { s.removeIdRange(id, id) } -> std::same_as<size_t>;
};

// A store that cannot go on ends the benchmark program: its numbers would
// mean nothing.
[[noreturn]] inline void storeFailure(char const* store, char const* what, std::string const& why) {
  std::fprintf(stderr, "%s: %s failed: %s\n", store, what, why.c_str());
  std::abort();
}

}  // namespace compare
