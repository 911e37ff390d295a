// What "is this id a live row of that table?" costs where the server asks
// it: a get by oid at the middle of a 300,000-row table against one at its
// end, and every report over 50,000 and over 100,000 consultations (the
// reports check every child reference they follow). The commands run as a
// worker runs them: the request framed by a client connection, the handler
// under the exclusive lock, the commit, the reply read back, over a pair of
// connections on 127.0.0.1.
//
// The clinic of the reports: 1,000 patients, 200 drugs and 100 illnesses;
// each consultation has 2 illnesses treated and 3 drugs given, dated over
// 100 days; one booking per two consultations. A larger run adds
// consultations to the same clinic, so the two sizes differ only in them.
// Beside them, one report longer than a chunk of the wire (64 KiB), over a
// clinic of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/command_bench.h"
#include "engine286/typed_cursor.h"
#include "service/framing.h"
#include "service/record_commands.h"
#include "service/report_command.h"

namespace {

[[noreturn]] void fail(char const* what) { bench::fail("record_check_bench", what); }

// The program's database and the connection pair (command_bench.h); each
// kind of benchmark has its own database, `which`.
bench::CommandBench& commands(char const* which) {
  bench::CommandBench& bench = bench::CommandBench::get("record_check_bench");
  bench.use("RecordCheck" + std::to_string(getpid()) + which);
  return bench;
}

// ---------------------------------------------------------------------------
// A get by oid

const int32_t tableRows = bench::sized<int32_t>(300000, 3000);

struct GetTable {
  oid_t middle = 0;
  oid_t last = 0;
};

GetTable& patientTable() {
  static GetTable table;
  commands("Get");
  if (table.last != 0) return table;
  database.lock();
  for (int32_t i = 0; i < tableRows; i++) {
    Patient p;
    p.id = 1001 + i;
    p.engName = "CHAN TAI MAN";
    p.remark = "a remark of a few words";
    oid_t oid = insert(p).getOid();
    if (i == tableRows / 2) table.middle = oid;
    table.last = oid;
  }
  database.commit();
  return table;
}

void writeGet(WWWconnection& con, oid_t oid) {
  con.appendString("Patient");
  con.appendInt32(int32_t(oid));
}

void BM_GetPatient(benchmark::State& state, bool atTheEnd) {
  GetTable& table = patientTable();
  oid_t oid = atTheEnd ? table.last : table.middle;
  bench::CommandBench& bench = commands("Get");
  for (auto _ : state) {
    size_t size = bench.call(cmdGet, handleGet, [&](WWWconnection& c) { writeGet(c, oid); });
    if (size < 8) fail("the get found nothing");
  }
}
BENCHMARK_CAPTURE(BM_GetPatient, middle_of_300000, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetPatient, end_of_300000, true)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Reports

constexpr int patients = 1000, drugs = 200, illnesses = 100, days = 100;
constexpr int32_t firstDay = 1767225600;  // 2026-01-01 00:00 UTC

struct Clinic {
  std::vector<oid_t> patients, drugs, illnesses;
  int consultations = 0;
};

// The clinic with `n` consultations.
Clinic& clinic(int n) {
  static Clinic c;
  commands("Reports");
  database.lock();
  if (c.patients.empty()) {
    for (int i = 0; i < drugs; i++) {
      Drug d;
      d.id = 1001 + i;
      d.name = "DRUG";
      d.totalQuantity = 1000;
      c.drugs.push_back(insert(d).getOid());
    }
    for (int i = 0; i < illnesses; i++) {
      Ill ill;
      ill.id = 1001 + i;
      ill.name = "ILLNESS";
      c.illnesses.push_back(insert(ill).getOid());
    }
    for (int i = 0; i < patients; i++) {
      Patient p;
      p.id = 1001 + i;
      p.engName = "CHAN TAI MAN";
      c.patients.push_back(insert(p).getOid());
    }
  }
  for (; c.consultations < n; c.consultations++) {
    int k = c.consultations;
    Checking visit;
    visit.transDate = dbDateTime(firstDay + (k % days) * 86400 + 36000);
    visit.patient = dbReference<Patient>(c.patients[size_t(k * 7919) % patients]);
    for (int j = 0; j < 2; j++) {
      IllTake take;
      take.ill = dbReference<Ill>(c.illnesses[size_t(k * 31 + j * 17) % illnesses]);
      take.price = 100;
      visit.illTakes.append(insert(take));
    }
    for (int j = 0; j < 3; j++) {
      DrugTake take;
      take.drug = dbReference<Drug>(c.drugs[size_t(k * 13 + j * 71) % drugs]);
      take.quantity = 2;
      visit.drugTakes.append(insert(take));
    }
    insert(visit);
    if (k % 2 == 0) {
      Booking booking;
      booking.transDate = visit.transDate;
      booking.patient = visit.patient;
      insert(booking);
    }
  }
  database.commit();
  return c;
}

struct ReportRequest {
  char const* name;
  oid_t patient;
};

void writeReport(WWWconnection& con, ReportRequest const& request) {
  con.appendString(request.name);
  con.appendInt32(firstDay);
  con.appendInt32(firstDay + days * 86400 - 1);
  if (request.patient != 0) con.appendInt32(int32_t(request.patient));
}

void BM_Report(benchmark::State& state, char const* name, int consultations) {
  Clinic& c = clinic(consultations);
  ReportRequest request{name, std::string(name) == "PatientIll" ? c.patients[0] : 0};
  size_t size = 0;
  bench::CommandBench& bench = commands("Reports");
  for (auto _ : state) {
    size = bench.call(cmdReport, handleReport, [&](WWWconnection& c) { writeReport(c, request); });
  }
  if (size <= 4) fail("a report came back empty");
  state.counters["consultations"] = consultations;
  // Replies longer than one chunk go through the chunk acknowledgements.
  state.counters["reply bytes"] = double(size);
}

// A report longer than one chunk of the wire, so that its reply goes
// through the chunk acknowledgements: the patient report over a clinic of
// 5,000 patients, each seen once in the range (about 150 KB).
void BM_ReportOverOneChunk(benchmark::State& state) {
  constexpr int seen = 5000;
  static bool built = false;
  bench::CommandBench& bench = commands("LongReport");
  if (!built) {
    database.lock();
    for (int i = 0; i < seen; i++) {
      Patient p;
      p.id = 1001 + i;
      p.engName = "CHAN TAI MAN";
      p.chiName = "CHAN";
      Checking visit;
      visit.transDate = dbDateTime(firstDay + (i % days) * 86400 + 36000);
      visit.patient = dbReference<Patient>(insert(p).getOid());
      insert(visit);
    }
    database.commit();
    built = true;
  }
  ReportRequest request{"Patient", 0};
  size_t size = 0;
  for (auto _ : state) {
    size = bench.call(cmdReport, handleReport, [&](WWWconnection& c) { writeReport(c, request); });
  }
  if (size <= wireChunkSize) fail("the report fits in one chunk");
  state.counters["patients seen"] = seen;
  state.counters["reply bytes"] = double(size);
}
BENCHMARK(BM_ReportOverOneChunk)->Unit(benchmark::kMillisecond);

// The smaller clinic's reports all run before the larger one is built.
int registerReports() {
  char const* const names[] = {"Booking", "Checking", "Drug", "Ill", "Patient", "PatientIll"};
  for (int consultations : {bench::sized(50000, 500), bench::sized(100000, 1000)}) {
    for (char const* name : names) {
      std::string label = std::string("BM_Report/") + name + "/" + std::to_string(consultations);
      benchmark::RegisterBenchmark(label.c_str(), BM_Report, name, consultations)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(bench::sized(1.0, 0.001));
    }
  }
  return 0;
}
int const reportsRegistered = registerReports();

}  // namespace
