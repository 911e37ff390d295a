// The rows the engine comparison (engine_compare_bench.cpp) loads into every
// store: Patient-like records with a unique patient number, a name and a
// remark of about 100 bytes, generated the same way on every run so that
// every store holds exactly the same data and every query has a known
// answer.
//
//   name    "<SURNAME> <GIVEN NAME> <id>": 100 surname/given-name pairs, each
//           on 1% of the rows; kNamePrefix is one pair's prefix.
//   remark  clinical phrases joined by "; ", 100 to 130 bytes; kRemarkWord
//           appears in the remark of 1% of the rows and nowhere else.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace compare {

struct PatientRow {
  int32_t id;
  std::string name;
  std::string remark;
};

// The loaded rows have the ids 1 .. kRows (a few thousand in the short run).
inline const int32_t kRows = bench::sized<int32_t>(100000, 5000);
// Selects 1% of the names (ids with id % 100 == 0).
constexpr char kNamePrefix[] = "CHAN SIU";
// Appears in 1% of the remarks (ids with id % 100 == 37).
constexpr char kRemarkWord[] = "penicillin";

// The row of patient number `id` (any positive id, loaded or not).
inline PatientRow makePatientRow(int32_t id) {
  static char const* const surnames[10] = {"CHAN", "WONG", "LEE", "CHEUNG", "LAU",
                                           "NG",   "HO",   "LEUNG", "CHOW", "TSANG"};
  static char const* const givenNames[10] = {"SIU MING", "KA WAI",    "TAI MAN",  "MEI LING",
                                             "WING KEI", "HOI YAN",   "CHI KEUNG", "YUK LAN",
                                             "KWOK WAH", "PUI SHAN"};
  static char const* const phrases[12] = {
      "blood pressure normal", "follow up in two weeks", "mild fever",    "dry cough at night",
      "diabetic diet advised", "smoker",                 "knee pain after a fall",
      "vaccinated",            "referred to specialist", "x-ray clear",   "sleeps poorly",
      "lives alone"};

  PatientRow row;
  row.id = id;
  int pair = id % 100;  // pair 0 is "CHAN SIU MING"
  row.name = std::string(surnames[pair / 10]) + " " + givenNames[pair % 10] + " " +
             std::to_string(id);

  if (id % 100 == 37) row.remark = std::string("allergic to ") + kRemarkWord;
  std::minstd_rand words(static_cast<uint32_t>(id));
  while (row.remark.size() < 100) {
    if (!row.remark.empty()) row.remark += "; ";
    row.remark += phrases[words() % 12];
  }
  return row;
}

// Rows 1 .. kRows in the order they are loaded: shuffled with a fixed seed,
// so that the id index is built from keys in no particular order.
inline std::vector<PatientRow> const& loadedRows() {
  static std::vector<PatientRow> const rows = [] {
    std::vector<PatientRow> all;
    all.reserve(kRows);
    for (int32_t id = 1; id <= kRows; id++) all.push_back(makePatientRow(id));
    std::shuffle(all.begin(), all.end(), std::mt19937(2026));
    return all;
  }();
  return rows;
}

}  // namespace compare
