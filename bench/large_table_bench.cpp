// What a numbered insert's number and a list page cost as the patient
// table grows from 10,000 to 100,000 to 1,000,000 rows: the way the
// server does them now and the way it did them before, in one run, with a
// table of the medians side by side at the end.
//
//   next number  the highest patient number + 1, as a numbered insert
//                takes it: before, a select of the whole table "order by
//                id desc" and its first record; now, the last entry of
//                the id index (nextNumber). Alone, and as part of an
//                insert (the number, the record and its index entry
//                stored; not committed, since the commit's flushes cost
//                the same at any size).
//   list page    the page of 25 patient rows the list command sends,
//                written into a reply buffer with the count: before, the
//                whole selection built and counted, then a seek to the
//                start; now, selectPage, which selects the page alone
//                where a T-tree walk gives the order. Four requests: the
//                patient screen's first view (" order by id desc", start
//                0), a page from the middle of it, and two searches that
//                no index answers, whose count needs every row either
//                way: "engName like 'CHAN%'" in number order, which the
//                scan's direct tests cover, and the screen's own search
//                for "CHAN", "upper(engName) like '%CHAN%'", which the
//                evaluator answers (one patient in five matches each).
//   list command the first view as a whole command, request to reply over
//                loopback, as the server runs it now (no "before").
//
// Each read runs in a transaction of its own, as a command does; the
// inserts of one timed loop share one. Before timing, each workload checks
// that both ways give the same answer. The patients are numbered in the order they were
// entered, as the server numbers them. The table grows between the sizes,
// so the workloads of one size all run before the next size is built.
//
// The database goes to a folder under $HALVENOR_BENCH_DIR, else $TMPDIR,
// else /tmp (about 300 MB at 1,000,000 patients), removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/command_bench.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_cursor.h"
#include "service/list_command.h"
#include "service/table_rules.h"

namespace {

constexpr char program[] = "large_table_bench";
const std::vector<int32_t> sizes = bench::sized<std::vector<int32_t>>({10000, 100000, 1000000}, {1000, 2000, 4000});
constexpr int32_t pageSize = 25;

[[noreturn]] void fail(char const* what) { bench::fail(program, what); }

bench::CommandBench& commands() {
  bench::CommandBench& bench = bench::CommandBench::get(program);
  bench.use("LargeTable" + std::to_string(getpid()));
  return bench;
}

// A patient as the benchmark enters them; `i` from 0.
Patient patient(int32_t i) {
  static char const* const names[] = {"CHAN TAI MAN", "WONG SIU MING", "CHEUNG KA YAN", "LEE CHI KEUNG",
                                      "NG MEI LING"};
  Patient p;
  p.id = 1001 + i;
  p.engName = names[i % 5];
  p.chiName = "\xb3\xaf\xa4\x6a\xa4\xe5";
  p.hkid = "A123456(7)";
  p.tel = "2345 6789";
  p.address = "Flat 12, 3/F, 45 Queen's Road Central";
  p.remark = "allergic to penicillin";
  return p;
}

// Grows the patient table to `count` rows (it only grows).
void growPatients(int32_t count) {
  static int32_t stored = 0;
  commands();
  if (stored >= count) return;
  database.lock();
  for (; stored < count; stored++) insert(patient(stored));
  database.commit();
}

// ---------------------------------------------------------------------------
// The next number

int32_t nextNumberBefore() {
  dbCursor<Patient> cursor;
  dbQuery highestFirst("order by id desc");
  return cursor.selectByQuery(highestFirst) == 0 ? firstAutomaticNumber : cursor->id + 1;
}

int32_t nextNumberNow() {
  int4 id = 0;
  if (!nextNumber<Patient>(firstAutomaticNumber, &id)) fail("no number left");
  return id;
}

void BM_NextNumber(benchmark::State& state, int32_t patients, bool now) {
  growPatients(patients);
  database.lock();
  if (nextNumberBefore() != nextNumberNow() || nextNumberNow() != 1001 + patients) {
    fail("the two ways give different numbers");
  }
  database.commit();
  for (auto _ : state) {
    database.lock();
    benchmark::DoNotOptimize(now ? nextNumberNow() : nextNumberBefore());
    database.commit();
  }
}

// Numbered inserts: the number and the new patient stored (its record and
// its id index entry), one after another in one transaction; each insert
// reads the number the one before it stored. The commit, whose flushes
// cost the same at any size and would blur the figures, comes after the
// timed loop, and the patients added are then removed again.
void BM_NumberedInserts(benchmark::State& state, int32_t patients, bool now) {
  growPatients(patients);
  database.lock();
  int32_t expected = 1001 + patients;
  for (auto _ : state) {
    Patient p = patient(patients);
    p.id = now ? nextNumberNow() : nextNumberBefore();
    if (p.id != expected++) fail("the inserts numbered otherwise");
    insert(p);
  }
  database.commit();
  database.lock();
  dbCursor<Patient> added(dbCursorForUpdate);
  int4 last = 1000 + patients;
  dbQuery pastTheTable("id >");
  pastTheTable.addIntParameter(&last);
  if (added.selectByQuery(pastTheTable) != int(state.iterations())) fail("the inserts are not all there");
  added.removeSelected();
  database.commit();
}

// ---------------------------------------------------------------------------
// A list page

struct ListRequest {
  char const* text;
  bool fromTheMiddle;  // else from the start
};

ListRequest const requests[] = {
    {"order by id desc", false},
    {"order by id desc", true},
    {"engName like 'CHAN%' order by id", false},
    {"upper(engName) like '%CHAN%' order by id desc", false},
};

// The cells of a patient row, as the list command writes them.
void appendRow(Patient const& p, oid_t oid, WWWconnection& out) {
  out.appendString(std::to_string(oid).c_str());
  out.appendString(std::to_string(p.id).c_str());
  out.appendString(p.engName);
  out.appendString(p.chiName);
  out.appendString(p.hkid);
  out.appendString(p.tel);
  out.appendString(p.address);
  out.appendString(p.remark);
}

// The page reply, the way it was made before: the whole selection.
void pageBefore(dbQuery& query, int32_t start, WWWconnection& out) {
  vexlaCursor<Patient> cursor;
  int32_t count = cursor.selectByQuery(query);
  out.appendInt32(count);
  if (start >= 0 && start < count) {
    int32_t sent = 0;
    for (Patient* p = cursor.seek(start); p != nullptr; p = cursor.next()) {
      appendRow(*p, cursor.currentId().getOid(), out);
      if (++sent >= pageSize) break;
    }
  }
  out.appendString("");
}

// ... and the way it is made now.
void pageNow(dbQuery& query, int32_t start, WWWconnection& out) {
  dbCursor<Patient> cursor;
  out.appendInt32(cursor.selectPage(query, start, pageSize));
  for (Patient* p = cursor.get(); p != nullptr; p = cursor.next()) {
    appendRow(*p, cursor.currentId().getOid(), out);
  }
  out.appendString("");
}

std::string bytesOf(WWWconnection const& out) { return std::string(out.outgoingData(), out.outgoingSize()); }

void BM_ListPage(benchmark::State& state, int32_t patients, ListRequest request, bool now) {
  growPatients(patients);
  dbQuery query(request.text);
  int32_t start = request.fromTheMiddle ? patients / 2 : 0;
  WWWconnection before, after;
  database.lock();
  pageBefore(query, start, before);
  pageNow(query, start, after);
  database.commit();
  if (bytesOf(before) != bytesOf(after)) fail("the two ways give different pages");
  WWWconnection out;
  for (auto _ : state) {
    out.reset();
    database.lock();
    if (now) {
      pageNow(query, start, out);
    } else {
      pageBefore(query, start, out);
    }
    database.commit();
  }
}

// The first view as a command over loopback.
void BM_ListCommand(benchmark::State& state, int32_t patients) {
  growPatients(patients);
  listPageSize = pageSize;
  bench::CommandBench& bench = commands();
  auto write = [](WWWconnection& c) {
    c.appendString("Patient");
    c.appendString(" order by id desc");
    c.appendInt32(0);
  };
  for (auto _ : state) bench.call(cmdList, handleList, write);
  if (bench.reply().readInt32() != patients) fail("the list command counts otherwise");
}

// ---------------------------------------------------------------------------
// Registration, and the table of medians

std::string label(char const* workload, char const* way, int32_t patients) {
  return std::string(workload) + "/" + way + "/" + std::to_string(patients);
}

std::string requestName(ListRequest const& r) {
  return std::string(r.fromTheMiddle ? "middle page of \"" : "first page of \"") + r.text + "\"";
}

int registerAll() {
  for (int32_t patients : sizes) {
    auto repeated = [](benchmark::internal::Benchmark* b) {
      return b->Unit(benchmark::kMicrosecond)->Repetitions(bench::sized(5, 1))->ReportAggregatesOnly(true);
    };
    auto timed = [&](benchmark::internal::Benchmark* b) { return repeated(b)->MinTime(bench::sized(0.2, 0.001)); };
    for (bool now : {false, true}) {
      timed(benchmark::RegisterBenchmark(label("next number", now ? "now" : "before", patients).c_str(),
                                         BM_NextNumber, patients, now));
    }
    for (bool now : {false, true}) {
      // A fixed count, so that the table grows by at most 2% during a loop.
      repeated(benchmark::RegisterBenchmark(label("numbered insert", now ? "now" : "before", patients).c_str(),
                                            BM_NumberedInserts, patients, now))
          ->Iterations(bench::sized(200, 10));
    }
    for (ListRequest const& r : requests) {
      for (bool now : {false, true}) {
        timed(benchmark::RegisterBenchmark(label(requestName(r).c_str(), now ? "now" : "before", patients).c_str(),
                                           BM_ListPage, patients, r, now));
      }
    }
    timed(benchmark::RegisterBenchmark(label("list command, first view", "now", patients).c_str(), BM_ListCommand,
                                       patients));
  }
  return 0;
}
int const registered = registerAll();

// The console's report, keeping each benchmark's median (in µs) by
// workload, way and size.
class MedianTable : public benchmark::ConsoleReporter {
 public:
  MedianTable() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (Run const& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name;
      size_t sizeAt = name.rfind('/');
      size_t wayAt = name.rfind('/', sizeAt - 1);
      double micros = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
      Key key{name.substr(0, wayAt), name.substr(wayAt + 1, sizeAt - wayAt - 1)};
      medians[key][std::stoi(name.substr(sizeAt + 1))] = micros;
      if (std::find(order.begin(), order.end(), key.workload) == order.end()) order.push_back(key.workload);
    }
  }

  void print() const {
    std::printf("\nMedians, wall-clock time per operation (µs):\n\n");
    int width = 8;
    for (std::string const& workload : order) width = std::max(width, int(workload.size()));
    std::printf("%-*s %-7s %12s %12s %12s %12s\n", width, "workload", "way", "10,000", "100,000", "1,000,000",
                "1M / 10k");
    for (std::string const& workload : order) {
      for (char const* way : {"before", "now"}) {
        auto found = medians.find(Key{workload, way});
        if (found == medians.end()) continue;
        std::map<int32_t, double> const& bySize = found->second;
        std::printf("%-*s %-7s", width, workload.c_str(), way);
        for (int32_t patients : sizes) {
          auto at = bySize.find(patients);
          if (at != bySize.end()) {
            std::printf(" %12.2f", at->second);
          } else {
            std::printf(" %12s", "-");
          }
        }
        auto small = bySize.find(sizes[0]);
        auto large = bySize.find(sizes[2]);
        if (small != bySize.end() && large != bySize.end()) std::printf(" %12.2f", large->second / small->second);
        std::printf("\n");
      }
    }
  }

 private:
  struct Key {
    std::string workload;
    std::string way;
    bool operator<(Key const& o) const { return workload != o.workload ? workload < o.workload : way < o.way; }
  };
  std::map<Key, std::map<int32_t, double>> medians;
  std::vector<std::string> order;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianTable table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  table.print();
  return 0;
}
