// The places of a data file that its header names, for the checks of a
// file before it is used (format.cpp, open_checks.cpp): the header page and
// the object index arrays of the roots that are read. Each must lie apart
// from the others and from every object: a commit copies the working index
// over the committed root's shadow and allocates by the bitmap, so a place
// laid over another would be written over by it.
//
// Only functions of the header's words; no state, callable from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine286/file_format.h"

// A byte range [start, end) of the file; `id` the object that lies there,
// 0 for the header page and the index arrays.
struct dbPlace {
  uint64_t start, end;
  oid_t id;
  bool sameRange(dbPlace const& other) const { return start == other.start && end == other.end; }
};

inline dbPlace dbIndexArrayPlace(offs_t pos, int32_t entries) {
  return {pos, uint64_t(pos) + uint64_t(uint32_t(entries)) * sizeof(offs_t), 0};
}

// The header page, the committed root's index and shadow arrays and, for a
// file closed cleanly, whose working root is used as it stands, the working
// root's two. A sound file's working root shares its arrays with the
// committed one crosswise (its index is the committed shadow, its shadow the
// committed index): those are listed once. The header's words as they are.
inline std::vector<dbPlace> dbRootPlaces(dbHeader const& header) {
  dbRoot const& committed = header.root[header.curr];
  dbRoot const& working = header.root[1 - header.curr];
  dbPlace committedIndex = dbIndexArrayPlace(committed.index, committed.indexSize);
  dbPlace committedShadow = dbIndexArrayPlace(committed.shadowIndex, committed.shadowIndexSize);
  std::vector<dbPlace> places = {{0, dbPageSize, 0}, committedIndex, committedShadow};
  if (!header.dirty) {
    dbPlace workingIndex = dbIndexArrayPlace(working.index, working.indexSize);
    dbPlace workingShadow = dbIndexArrayPlace(working.shadowIndex, working.shadowIndexSize);
    if (!workingIndex.sameRange(committedShadow)) places.push_back(workingIndex);
    if (!workingShadow.sameRange(committedIndex)) places.push_back(workingShadow);
  }
  return places;
}

// Sorts `places` and returns the first of two that overlap (the one that
// starts later is `*second`), or false when they lie apart.
inline bool dbFindOverlap(std::vector<dbPlace>& places, dbPlace* first, dbPlace* second) {
  std::sort(places.begin(), places.end(), [](dbPlace const& a, dbPlace const& b) { return a.start < b.start; });
  for (size_t i = 1; i < places.size(); i++) {
    // Apart so far, the one before reaches furthest.
    if (places[i].start < places[i - 1].end) {
      *first = places[i - 1];
      *second = places[i];
      return true;
    }
  }
  return false;
}
