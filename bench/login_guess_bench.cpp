// Password guessing against the real server over loopback (HalvenorServer
// --headless with its default two workers, in a scratch folder): how many
// wrong passwords a second a guesser gets checked once the server slows it,
//   - for one login id, one connection at a time (the server closes a
//     connection after its third refusal; the guesser connects again),
//   - for one login id, on as many connections at once as there are
//     workers,
//   - spread over new login ids (only the address then counts against it),
// and how long the right user's login takes while the guessing goes on.
// The first run first makes enough refusals that the waits have reached
// their cap, where the guessing of every run keeps them; the figure is the
// counter tries_per_s (wall-clock time).
//
// The right user here connects from the guesser's address (everything is
// 127.0.0.1), so they queue with the guesses for the address's turns; from
// a workstation that has not failed they would wait at most the 2 s cap.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/bench_server.h"
#include "tests/support/wire_client.h"

namespace {

using halvenor_test::BlockingClient;
using halvenor_test::Bytes;
using halvenor_test::Reader;
using halvenor_test::Writer;

constexpr int32_t cmdLogin = 1;
constexpr int32_t statusFailed = -2;
// Refusals that bring every wait to its cap.
const int warmUpRefusals = bench::sized(8, 1);

load::BenchServer& server() {
  static load::BenchServer running("Guess", {});
  return running;
}

// One login attempt on `client`, connecting again when the server has
// closed the connection; the reply's first int32 (the status, or the oid
// of a login let in).
int32_t attempt(std::unique_ptr<BlockingClient>& client, const std::string& id,
                const std::string& password) {
  for (;;) {
    if (client == nullptr || !client->connected()) {
      client = std::make_unique<BlockingClient>(server().port());
    }
    Bytes body, reply;
    Writer(body).i32(13).i32(0).s(id).s(password);
    if (client->call(cmdLogin, body, reply) && reply.size() >= 4) return Reader(reply).int32();
    client.reset();
  }
}

// Brings ADMIN's and the address's waits to their cap, once.
void warmUp() {
  static std::once_flag done;
  std::call_once(done, [] {
    std::unique_ptr<BlockingClient> client;
    for (int i = 0; i < warmUpRefusals; i++) attempt(client, "ADMIN", "WARM UP");
  });
}

// Guesses for `id` (or, when `newIds`, a new id each time) as fast as the
// server lets it, one attempt per iteration.
void guess(benchmark::State& state, const std::string& id, bool newIds) {
  warmUp();
  std::unique_ptr<BlockingClient> client;
  int serial = state.thread_index() * 1000000;
  auto nextId = [&] { return newIds ? id + std::to_string(serial++) : id; };
  int64_t tries = 0;
  for (auto _ : state) {
    if (attempt(client, nextId(), "GUESS") != statusFailed) {
      state.SkipWithError("a wrong password was let in");
      break;
    }
    tries++;
  }
  state.counters["tries_per_s"] = benchmark::Counter(double(tries), benchmark::Counter::kIsRate);
}

void BM_WrongPasswordsOfOneId(benchmark::State& state) { guess(state, "ADMIN", false); }
BENCHMARK(BM_WrongPasswordsOfOneId)
    ->Iterations(bench::sized(10, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrongPasswordsOfOneId)
    ->Threads(2)
    ->Iterations(bench::sized(10, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_WrongPasswordsOfNewIds(benchmark::State& state) { guess(state, "GUESS", true); }
BENCHMARK(BM_WrongPasswordsOfNewIds)
    ->Iterations(bench::sized(10, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The right user's login (connect, log in, hang up) while another
// connection keeps guessing ADMIN's password.
void BM_RightUserWhileGuessing(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::thread guesser([&] {
    std::unique_ptr<BlockingClient> client;
    while (!stop) attempt(client, "ADMIN", "GUESS");
  });
  warmUp();
  for (auto _ : state) {
    std::unique_ptr<BlockingClient> user;
    if (attempt(user, "ADMIN", "TAKOR") <= 0) {
      state.SkipWithError("the right password was refused");
      break;
    }
  }
  stop = true;
  guesser.join();
}
BENCHMARK(BM_RightUserWhileGuessing)
    ->Iterations(bench::sized(5, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
