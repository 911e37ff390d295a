// Load benchmark over loopback: starts the real HalvenorServer --headless in
// a scratch folder, seeds a clinic through the protocol, then lets clients
// (each logged in once) run a mix of 70% get, 20% list page and 10% insert
// or update, with as many clients as the server has workers and with more
// clients than workers. Beside it, the floors: the same framing against an
// in-process echo server, and a plain echo in C in its own process (the
// wire alone). Prints requests per second and p50/p99 latencies as a
// table, and gets from 1, 4, 16 and 64 sessions against the plain echo
// from as many (1 session three times: where the scheduler puts the two
// ends, both ends on one processor, and each on its own); then checks that no request failed and that the counts and
// every drug's stock are what the run made them. The exit code is 0 only
// when every check held; nothing is asserted about speed.
//
//   server_load_bench [--requests N] [--sessions-only]
//     --requests N       requests per measured run (default 60,000)
//     --sessions-only    only the gets and plain echoes from 1, 4, 16 and
//                        64 sessions
// The server's folder goes under $HALVENOR_BENCH_DIR, else $TMPDIR, else /tmp.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_server.h"
#include "bench/echo_server.h"
#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace {

using namespace halvenor_test;
using load::EchoServer;
using load::PlainEcho;
using Client = BlockingClient;
using Clock = std::chrono::steady_clock;

constexpr int32_t cmdLogin = 1, cmdGet = 5, cmdInsert = 6, cmdUpdate = 7, cmdList = 9;
constexpr int32_t statusOk = -1;
constexpr int32_t protocolVersion = 13;

// The seeded clinic.
const int patientCount = bench::sized(1000, 100), drugCount = bench::sized(200, 20),
          illnessCount = bench::sized(100, 10), consultationCount = bench::sized(5000, 100);
constexpr float initialStock = 100000;  // whole units: float sums stay exact
// The server's workers in the mixed runs.
constexpr int workers = 4;

// ---------------------------------------------------------------------------
// Requests from the wire layouts of the tables used here.

bool login(Client& client) {
  Bytes body, reply;
  Writer(body).i32(protocolVersion).i32(0).s("ADMIN").s("TAKOR");
  return client.call(cmdLogin, body, reply) && reply.size() > 4 && Reader(reply).int32() > 0;
}

// Sends a request whose reply is one int32; INT32_MIN when none came.
int32_t callForStatus(Client& client, int32_t code, const Bytes& body) {
  Bytes reply;
  if (!client.call(code, body, reply) || reply.size() != 4) return INT32_MIN;
  return Reader(reply).int32();
}

// `prefix` followed by n in decimal.
std::string numbered(const char* prefix, int n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

Bytes illnessRecord(int n) {
  Bytes b;
  Writer(b).i32(0).s(numbered("Illness ", n)).s("seeded").s("").i32(100 + n).i8(0)
      .i32(0);  // no usual drugs
  return b;
}

Bytes drugRecord(int n) {
  Bytes b;
  Writer(b).i32(0).s(numbered("Drug ", n)).s("relief").s("").s("tid")
      .f32(initialStock).f32(1).i8(0);
  return b;
}

// Appends patient `n` (numbered 1001 + n) and its empty illness list.
void appendPatient(Bytes& b, int n, int8_t version, const std::string& remark) {
  Writer(b).i32(1001 + n).s(numbered("Patient ", n)).s("").s(numbered("A", n))
      .s("1 Main Street").s(numbered("2345 ", 1000 + n)).s("").s("").s("")
      .i32(1767225600).f64(30000.0 + n).i8(int8_t(n % 2)).s(remark).i8(version)
      .i32(0);  // no illnesses listed
}

Bytes patientRecord(int n) {
  Bytes b;
  appendPatient(b, n, 0, "");
  return b;
}

// A consultation of `patient` treating `illness` and giving `quantity` of
// `drug`.
Bytes consultationRecord(int32_t patient, int32_t when, int32_t illness, int32_t drug,
                         float quantity) {
  Bytes b;
  Writer(b).s("cough, fever").i32(when).i32(patient).i8(0)
      .s("seen")
      .i32(illness).i32(250).i32(0)
      .i32(drug).f32(quantity).s("bid").i32(0);
  return b;
}

Bytes withTable(const std::string& table, const Bytes& rest) {
  Bytes b;
  Writer(b).s(table);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// ---------------------------------------------------------------------------
// The clinic as the benchmark knows it: the oids it stored and what the
// server should hold.

struct Clinic {
  std::vector<int32_t> patients, drugs, illnesses, consultations;
  std::vector<int8_t> patientVersions;  // each written by one client at a time
  std::vector<float> stock;             // expected, per drug
  int64_t consultationsStored = 0;
  int32_t firstVisit = 1772323200;  // 2026-03-01 00:00 UTC
};

// Inserts through one client; false with a message on the first refusal.
bool seed(int port, Clinic& clinic) {
  Client client(port);
  if (!client.connected() || !login(client)) {
    fprintf(stderr, "seeding: cannot log in\n");
    return false;
  }
  auto store = [&](const char* table, const Bytes& record, std::vector<int32_t>& oids) {
    int32_t oid = callForStatus(client, cmdInsert, withTable(table, record));
    if (oid <= 0) fprintf(stderr, "seeding: %s refused (%d)\n", table, oid);
    oids.push_back(oid);
    return oid > 0;
  };
  for (int i = 0; i < illnessCount; i++) {
    if (!store("Ill", illnessRecord(i), clinic.illnesses)) return false;
  }
  for (int i = 0; i < drugCount; i++) {
    if (!store("Drug", drugRecord(i), clinic.drugs)) return false;
  }
  clinic.stock.assign(drugCount, initialStock);
  for (int i = 0; i < patientCount; i++) {
    if (!store("Patient", patientRecord(i), clinic.patients)) return false;
  }
  clinic.patientVersions.assign(patientCount, 0);
  for (int i = 0; i < consultationCount; i++) {
    int drug = (i * 7) % drugCount;
    float quantity = float(1 + i % 3);
    Bytes record = consultationRecord(clinic.patients[i % patientCount],
                                      clinic.firstVisit + i * 600, clinic.illnesses[i % illnessCount],
                                      clinic.drugs[drug], quantity);
    if (!store("Checking", record, clinic.consultations)) return false;
    clinic.stock[drug] -= quantity;
  }
  clinic.consultationsStored = consultationCount;
  return true;
}

// ---------------------------------------------------------------------------
// Measured runs.

enum Kind { kindGet, kindList, kindWrite, kindCount };

// What one client measured and found.
struct ClientResult {
  std::vector<double> micros[kindCount];
  double sessionWaitMicros = 0;  // connect and login, queueing included
  int failures = 0;
  std::string firstFailure;
  std::vector<float> given;  // drug quantities this client's inserts took
  int64_t consultationsInserted = 0;

  void fail(const std::string& what) {
    if (failures++ == 0) firstFailure = what;
  }
};

// The requests of one client of the server runs.
class ServerSession {
 public:
  ServerSession(Clinic& clinic, int index, int clients, ClientResult& result)
      : clinic_(clinic), index_(index), clients_(clients), result_(result), random_(index + 1) {
    result_.given.assign(drugCount, 0);
  }

  // One request of the mix (or a get when `getsOnly`), timed.
  void next(Client& client, bool getsOnly) {
    int roll = int(random_() % 100);
    Kind kind = getsOnly || roll < 70 ? kindGet : roll < 90 ? kindList : kindWrite;
    auto start = Clock::now();
    bool ok = kind == kindGet ? get(client) : kind == kindList ? list(client) : write(client);
    auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (ok) result_.micros[kind].push_back(took);
  }

 private:
  int32_t pick(const std::vector<int32_t>& oids) { return oids[random_() % oids.size()]; }

  // A patient's, consultation's or drug's record with its child rows.
  bool get(Client& client) {
    int roll = int(random_() % 100);
    const char* table = roll < 60 ? "Patient" : roll < 85 ? "Checking" : "Drug";
    const std::vector<int32_t>& oids =
        roll < 60 ? clinic_.patients : roll < 85 ? clinic_.consultations : clinic_.drugs;
    Bytes body, reply;
    Writer(body).s(table).i32(pick(oids));
    if (!client.call(cmdGet, body, reply) || Reader(reply).int32() != statusOk) {
      result_.fail(std::string("get ") + table);
      return false;
    }
    return true;
  }

  // A page of patients or drugs from a random start; the count must be the
  // table's, since no run adds or removes either.
  bool list(Client& client) {
    bool patients = random_() % 2 == 0;
    int32_t total = patients ? patientCount : drugCount;
    Bytes body, reply;
    Writer(body).s(patients ? "Patient" : "Drug").s("").i32(int32_t(random_() % total));
    if (!client.call(cmdList, body, reply)) return result_.fail("list: no reply"), false;
    Reader r(reply);
    if (r.int32() != total || r.string().empty()) return result_.fail("list: wrong page"), false;
    return true;
  }

  // A new consultation for any patient, or a change to one of this
  // client's own patients (so that no two clients race on a version).
  bool write(Client& client) {
    if (random_() % 2 == 0) {
      int drug = int(random_() % drugCount);
      float quantity = float(1 + random_() % 3);
      Bytes record = consultationRecord(pick(clinic_.patients), clinic_.firstVisit,
                                        pick(clinic_.illnesses), clinic_.drugs[drug], quantity);
      if (callForStatus(client, cmdInsert, withTable("Checking", record)) <= 0) {
        return result_.fail("insert Checking"), false;
      }
      result_.given[drug] += quantity;
      result_.consultationsInserted++;
      return true;
    }
    int owned = (patientCount - 1 - index_) / clients_ + 1;
    int n = index_ + clients_ * int(random_() % owned);
    int8_t& version = clinic_.patientVersions[n];
    Bytes body;
    Writer(body).s("Patient").i32(clinic_.patients[n]);
    appendPatient(body, n, version, numbered("changed by client ", index_));
    if (callForStatus(client, cmdUpdate, body) != statusOk) {
      return result_.fail("update Patient"), false;
    }
    version = int8_t(uint8_t(version) + 1);
    return true;
  }

  Clinic& clinic_;
  int index_, clients_;
  ClientResult& result_;
  std::minstd_rand random_;
};

// One line of the table.
struct RunResult {
  std::string name;
  int clients = 0;
  int workers = 0;  // the server's (0: not a server run)
  int64_t requests = 0;
  double seconds = 0;
  std::vector<double> micros[kindCount];
  std::vector<double> all, sessionWaits;
  int failures = 0;
  std::string firstFailure;
};

// Runs `clients` threads, each doing `perClient` requests with `body`
// (index, client, result) after `open` (connect and log in); all start
// together. `results` holds one entry per client, made by the caller.
RunResult runClients(const std::string& name, int clients, int perClient,
                     const std::function<bool(Client&)>& open,
                     const std::function<void(int, Client&, ClientResult&)>& body,
                     std::vector<ClientResult>& results, int port) {
  assert(results.size() == size_t(clients));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; i++) {
    threads.emplace_back([&, i] {
      ClientResult& result = results[size_t(i)];
      while (!go.load()) std::this_thread::yield();
      auto start = Clock::now();
      Client client(port);
      if (!client.connected() || !open(client)) return result.fail("connect or login");
      result.sessionWaitMicros =
          std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      for (int n = 0; n < perClient && client.connected(); n++) body(i, client, result);
    });
  }
  auto start = Clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  RunResult run;
  run.name = name;
  run.clients = clients;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (ClientResult& r : results) {
    for (int k = 0; k < kindCount; k++) {
      run.micros[k].insert(run.micros[k].end(), r.micros[k].begin(), r.micros[k].end());
      run.all.insert(run.all.end(), r.micros[k].begin(), r.micros[k].end());
    }
    run.sessionWaits.push_back(r.sessionWaitMicros);
    if (r.failures > 0 && run.failures == 0) run.firstFailure = r.firstFailure;
    run.failures += r.failures;
  }
  run.requests = int64_t(run.all.size());
  return run;
}

// Echoes of a body the size of a get request's from `clients` sessions
// to the echo server on `port`.
RunResult runEchoAt(const std::string& name, int port, int clients, int requests) {
  std::vector<ClientResult> results(static_cast<size_t>(clients));
  return runClients(
      name, clients, requests / clients, [](Client&) { return true; },
      [](int i, Client& client, ClientResult& result) {
        Bytes body, reply;
        Writer(body).s("Patient").i32(1000 + i);
        auto start = Clock::now();
        if (!client.call(cmdGet, body, reply) || reply != body) return result.fail("echo");
        result.micros[kindGet].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      },
      results, port);
}

RunResult runEcho(int clients, int requests) {
  EchoServer echo;
  return runEchoAt("echo floor (framing)", echo.port(), clients, requests);
}

// Where the server's end and the clients' end run. Each request and each
// reply wakes the other end: on one processor that is a switch between
// threads; across two it is an interrupt to a processor that may have
// halted meanwhile, which on a virtual machine costs tens of microseconds
// each way, the same for any server. Left free, the scheduler picks
// either, run by run; a round trip's latency then says more about that
// pick than about the server, so one session is also measured with both
// placements fixed.
struct Placement {
  std::string name;   // "" when left free
  int serverCpu = -1;  // -1: any
  int clientCpu = -1;
};

// The processors the benchmark started with.
cpu_set_t startingCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) CPU_ZERO(&cpus);
  return cpus;
}

// Keeps the calling thread, and the threads and processes it starts from
// now on, to processor `cpu`; -1: back to those it started with.
void pinTo(int cpu) {
  static const cpu_set_t starting = startingCpus();
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0) CPU_SET(cpu, &one);
  const cpu_set_t& wanted = cpu >= 0 ? one : starting;
  if (CPU_COUNT(&wanted) > 0 && sched_setaffinity(0, sizeof wanted, &wanted) != 0) {
    perror("server_load_bench: sched_setaffinity");
  }
}

// The first and second processors the benchmark may use (-1 when fewer).
std::pair<int, int> twoCpus() {
  cpu_set_t cpus = startingCpus();
  int found[2] = {-1, -1};
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; cpu++) {
    if (CPU_ISSET(cpu, &cpus)) found[n++] = cpu;
  }
  return {found[0], found[1]};
}

RunResult runPlainEcho(int clients, int requests, const Placement& where) {
  pinTo(where.serverCpu);
  PlainEcho echo;
  pinTo(where.clientCpu);
  RunResult run = runEchoAt("plain echo (C)" + where.name, echo.port(), clients, requests);
  pinTo(-1);
  return run;
}

RunResult runServer(const std::string& name, Clinic& clinic, int port, int serverWorkers,
                    int clients, int requests, bool getsOnly) {
  std::vector<ClientResult> results(static_cast<size_t>(clients));
  std::vector<ServerSession> sessions;
  for (int i = 0; i < clients; i++) sessions.emplace_back(clinic, i, clients, results[size_t(i)]);
  RunResult run = runClients(
      name, clients, requests / clients, login,
      [&](int i, Client& client, ClientResult&) { sessions[size_t(i)].next(client, getsOnly); },
      results, port);
  run.workers = serverWorkers;
  for (const ClientResult& r : results) {
    for (int d = 0; d < drugCount; d++) clinic.stock[size_t(d)] -= r.given[size_t(d)];
    clinic.consultationsStored += r.consultationsInserted;
  }
  return run;
}

// ---------------------------------------------------------------------------
// Checks after the runs and the table.

// Compares the server's counts and every drug's stock with what the
// benchmark expects; prints each difference. True when all agree.
bool verify(int port, const Clinic& clinic) {
  Client client(port);
  if (!client.connected() || !login(client)) return fprintf(stderr, "verify: no login\n"), false;
  bool good = true;
  auto count = [&](const char* table, const Bytes& rest, int64_t expected) {
    Bytes reply;
    int32_t n = client.call(cmdList, withTable(table, rest), reply) ? Reader(reply).int32() : -1;
    if (n != expected) {
      fprintf(stderr, "verify: %s count %d, expected %lld\n", table, n, (long long)expected);
      good = false;
    }
  };
  Bytes paged, dated;
  Writer(paged).s("").i32(0);
  Writer(dated).i32(0).i32(INT32_MAX).s("").i32(0);
  count("Patient", paged, patientCount);
  count("Drug", paged, drugCount);
  count("Ill", paged, illnessCount);
  count("Checking", dated, clinic.consultationsStored);

  double expectedSum = 0, storedSum = 0;
  for (int d = 0; d < drugCount; d++) {
    Bytes body, reply;
    Writer(body).s("Drug").i32(clinic.drugs[size_t(d)]);
    float stock = NAN;
    if (client.call(cmdGet, body, reply)) {
      Reader r(reply);
      if (r.int32() == statusOk) {
        r.int32();
        for (int s = 0; s < 4; s++) r.string();
        stock = r.float32();
      }
    }
    expectedSum += clinic.stock[size_t(d)];
    storedSum += stock;
    if (stock != clinic.stock[size_t(d)]) {
      fprintf(stderr, "verify: drug %d stock %.2f, expected %.2f\n", d, stock,
              clinic.stock[size_t(d)]);
      good = false;
    }
  }
  printf("verified: %d patients, %d drugs, %d illnesses, %lld consultations; stock sum %.0f "
         "(expected %.0f): %s\n",
         patientCount, drugCount, illnessCount, (long long)clinic.consultationsStored, storedSum,
         expectedSum, good ? "ok" : "MISMATCH");
  return good;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
  return values[at];
}

std::string latency(const std::vector<double>& micros) {
  if (micros.empty()) return "-";
  char text[64];
  snprintf(text, sizeof text, "%.0f / %.0f", percentile(micros, 0.5), percentile(micros, 0.99));
  return text;
}

void printTable(const std::vector<RunResult>& runs) {
  printf("\n| run | clients | workers | requests | req/s | get p50 / p99 (µs) | "
         "list p50 / p99 (µs) | insert or update p50 / p99 (µs) | session wait p99 (ms) | failed |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const RunResult& run : runs) {
    printf("| %s | %d | %s | %lld | %.0f | %s | %s | %s | %.1f | %d |\n", run.name.c_str(),
           run.clients, run.workers == 0 ? "-" : std::to_string(run.workers).c_str(),
           (long long)run.requests,
           double(run.requests) / run.seconds, latency(run.micros[kindGet]).c_str(),
           latency(run.micros[kindList]).c_str(), latency(run.micros[kindWrite]).c_str(),
           percentile(run.sessionWaits, 0.99) / 1000, run.failures);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int requests = bench::sized(60000, 200);
  bool sessionsOnly = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--requests") == 0 && i + 1 < argc) requests = std::max(100, atoi(argv[++i]));
    if (strcmp(argv[i], "--sessions-only") == 0) sessionsOnly = true;
  }
  std::vector<RunResult> runs;
  bool good = true;
  if (!sessionsOnly) {
    runs.push_back(runEcho(1, requests));
    runs.push_back(runEcho(workers, requests));
    load::BenchServer server("Load", {"--max-client", std::to_string(workers)});
    Clinic clinic;
    auto seedStart = Clock::now();
    if (!seed(server.port(), clinic)) return 1;
    printf("seeded %d patients, %d drugs, %d illnesses, %d consultations in %.1f s\n",
           patientCount, drugCount, illnessCount, consultationCount,
           std::chrono::duration<double>(Clock::now() - seedStart).count());
    runs.push_back(runServer("gets only", clinic, server.port(), workers, 1, requests, true));
    runs.push_back(runServer("mix", clinic, server.port(), workers, 1, requests, false));
    runs.push_back(runServer("mix", clinic, server.port(), workers, workers, requests, false));
    runs.push_back(runServer("mix", clinic, server.port(), workers, 3 * workers, requests, false));
    good = verify(server.port(), clinic);
  }
  // Gets from as many sessions as the server has workers, 1, 4, 16 and
  // 64, each beside the plain echo from as many sessions: sessions that
  // wait for the database's lock in turn must not cost each other more as
  // there are more of them, and a get should cost little more than the
  // wire.
  std::vector<RunResult> scaling, floors;
  std::vector<std::pair<int, Placement>> plan = {{1, {}}};
  auto [firstCpu, secondCpu] = twoCpus();
  if (secondCpu >= 0) {
    plan.push_back({1, {", one CPU", firstCpu, firstCpu}});
    plan.push_back({1, {", two CPUs", firstCpu, secondCpu}});
  }
  for (int sessions : {4, 16, 64}) plan.push_back({sessions, {}});
  for (const auto& [sessions, where] : plan) {
    floors.push_back(runPlainEcho(sessions, requests, where));
    pinTo(where.serverCpu);
    load::BenchServer server("Scale", {"--max-client", std::to_string(sessions)});
    pinTo(where.clientCpu);
    Clinic clinic;
    bool seeded = seed(server.port(), clinic);
    if (seeded) {
      scaling.push_back(runServer("gets only" + where.name, clinic, server.port(), sessions,
                                  sessions, requests, true));
    }
    pinTo(-1);
    if (!seeded) return 1;
  }
  const size_t fourSessions = plan.size() - 3;
  runs.insert(runs.end(), floors.begin(), floors.end());
  runs.insert(runs.end(), scaling.begin(), scaling.end());
  printTable(runs);
  auto rate = [](const RunResult& run) { return double(run.requests) / run.seconds; };
  const RunResult& base = scaling[fourSessions];
  printf("\n| sessions (= workers) | gets/s | against 4 sessions | plain echoes/s | "
         "get p50 / echo p50 (µs) | get ÷ plain echo, p50 | get ÷ plain echo, rate |\n"
         "|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < scaling.size(); i++) {
    const RunResult& run = scaling[i];
    const RunResult& floor = floors[i];
    double getP50 = percentile(run.micros[kindGet], 0.5);
    double echoP50 = percentile(floor.micros[kindGet], 0.5);
    printf("| %d%s | %.0f | %.2fx | %.0f | %.0f / %.0f | %.2fx | %.2fx |\n", run.clients,
           plan[i].second.name.c_str(), rate(run),
           rate(run) / rate(base), rate(floor), getP50, echoP50, getP50 / echoP50,
           rate(floor) / rate(run));
  }
  double worst = INFINITY;
  for (size_t i = fourSessions + 1; i < scaling.size(); i++) {
    worst = std::min(worst, rate(scaling[i]) / rate(base));
  }
  printf("16 and 64 sessions against 4: at worst %.2fx (the aim: at least 0.80x)\n", worst);
  for (size_t i = 0; i < fourSessions; i++) {
    printf("a get against the plain echo at 1 session%s: %.2fx the p50 (the aim: at most 1.50x)\n",
           plan[i].second.name.c_str(),
           percentile(scaling[i].micros[kindGet], 0.5) / percentile(floors[i].micros[kindGet], 0.5));
  }
  for (const RunResult& run : runs) {
    if (run.failures > 0) {
      fprintf(stderr, "%s with %d clients: %d failed requests, first: %s\n", run.name.c_str(),
              run.clients, run.failures, run.firstFailure.c_str());
      good = false;
    }
  }
  return good ? 0 : 1;
}
