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
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine286/tcp_socket.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_database.h"
#include "service/command_server.h"
#include "service/record_commands.h"
#include "service/report_command.h"
#include "service/schema.h"
#include "service/www_connection.h"

namespace {

[[noreturn]] void fail(char const* what) {
  std::fprintf(stderr, "record_check_bench: %s\n", what);
  std::exit(1);
}

// The program's database in a scratch folder, and a client and a server
// connection joined over loopback.
class Bench {
 public:
  static Bench& get() {
    static Bench bench;
    return bench;
  }

  // Opens the database `which` (closing the one before): each kind of
  // benchmark has its own.
  void use(std::string const& which) {
    if (which == current) return;
    if (!current.empty()) database.close();
    std::string name = "RecordCheck" + std::to_string(getpid()) + which;
    if (!database.open(name.c_str())) fail("cannot open the database");
    files.push_back(dir + "/" + name + ".quor");
    current = which;
  }

  // One command as a worker runs it; the reply's size.
  size_t call(VexlaCommand code, bool (*handler)(WWWconnection&), void (*write)(WWWconnection&, void*),
              void* arg) {
    client.reset();
    write(client, arg);
    if (!client.sendCommand(code)) fail("send");
    server.reset();
    int32_t received = 0;
    if (!server.receiveCommandCode(&received, 5) || received != code) fail("receive the code");
    handler(server);
    database.commit();
    if (!server.flushOutput() || !client.receiveMessage()) fail("reply");
    return client.messageSize();
  }

  ~Bench() {
    if (!current.empty()) database.close();
    for (std::string const& file : files) unlink(file.c_str());
    rmdir(dir.c_str());
  }

 private:
  Bench() {
    char pattern[] = "/tmp/halvenor-record-check-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
    dir = pattern;
    if (chdir(dir.c_str()) != 0) fail("chdir");
    registerServerSchema(database);
    listener = std::make_unique<win_socket>("127.0.0.1:0");
    if (!listener->open(5)) fail("listen");
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    getsockname(listener->get_handle(), reinterpret_cast<sockaddr*>(&address), &length);
    std::string peer = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    win_socket* clientEnd = new win_socket(peer.c_str());
    if (!clientEnd->connect(1, 0)) fail("connect");
    client.setSocket(clientEnd);
    server.setSocket(listener->accept());
    client.setReadTimeout(60);
    server.setReadTimeout(60);
  }

  std::string dir;
  std::string current;
  std::vector<std::string> files;
  std::unique_ptr<win_socket> listener;
  WWWconnection client;
  WWWconnection server;
};

// ---------------------------------------------------------------------------
// A get by oid

constexpr int32_t tableRows = 300000;

struct GetTable {
  oid_t middle = 0;
  oid_t last = 0;
};

GetTable& patientTable() {
  static GetTable table;
  Bench::get().use("Get");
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

void writeGet(WWWconnection& con, void* oid) {
  con.appendString("Patient");
  con.appendInt32(int32_t(*static_cast<oid_t*>(oid)));
}

void BM_GetPatient(benchmark::State& state, bool atTheEnd) {
  GetTable& table = patientTable();
  oid_t oid = atTheEnd ? table.last : table.middle;
  for (auto _ : state) {
    size_t size = Bench::get().call(cmdGet, handleGet, writeGet, &oid);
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
  Bench::get().use("Reports");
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

void writeReport(WWWconnection& con, void* arg) {
  ReportRequest const* request = static_cast<ReportRequest const*>(arg);
  con.appendString(request->name);
  con.appendInt32(firstDay);
  con.appendInt32(firstDay + days * 86400 - 1);
  if (request->patient != 0) con.appendInt32(int32_t(request->patient));
}

void BM_Report(benchmark::State& state, char const* name, int consultations) {
  Clinic& c = clinic(consultations);
  ReportRequest request{name, std::string(name) == "PatientIll" ? c.patients[0] : 0};
  size_t size = 0;
  for (auto _ : state) size = Bench::get().call(cmdReport, handleReport, writeReport, &request);
  if (size <= 4) fail("a report came back empty");
  state.counters["consultations"] = consultations;
}

// The smaller clinic's reports all run before the larger one is built.
int registerReports() {
  char const* const names[] = {"Booking", "Checking", "Drug", "Ill", "Patient", "PatientIll"};
  for (int consultations : {50000, 100000}) {
    for (char const* name : names) {
      std::string label = std::string("BM_Report/") + name + "/" + std::to_string(consultations);
      benchmark::RegisterBenchmark(label.c_str(), BM_Report, name, consultations)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
  }
  return 0;
}
int const reportsRegistered = registerReports();

}  // namespace
