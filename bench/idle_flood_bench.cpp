// The right user's login (connect, log in, hang up) against the real
// server (HalvenorServer --headless, default settings, in a scratch
// folder) while idle clients connect 60 times a second from another
// loopback address and never send a byte: more than the waiting room
// holds, so every new client makes the longest-waiting idle one go. The
// figure is the wall-clock time of one login once the room is full.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_server.h"
#include "tests/support/wire_client.h"

namespace {

using halvenor_test::BlockingClient;
using halvenor_test::Bytes;
using halvenor_test::Reader;
using halvenor_test::Writer;
using Clock = std::chrono::steady_clock;

constexpr int32_t cmdLogin = 1;

load::BenchServer& server() {
  static load::BenchServer running("Flood", {});
  return running;
}

void BM_LoginDuringIdleFlood(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::deque<std::pair<Clock::time_point, int>> open;
    auto next = Clock::now();
    while (!stop) {
      next += std::chrono::microseconds(1000000 / 60);
      std::this_thread::sleep_until(next);
      int fd = halvenor_test::connectLoopback(server().port(), 0, "127.0.0.50");
      if (fd >= 0) open.emplace_back(Clock::now(), fd);
      while (!open.empty() && Clock::now() - open.front().first > std::chrono::seconds(12)) {
        close(open.front().second);
        open.pop_front();
      }
    }
    for (auto& entry : open) close(entry.second);
  });
  // The waiting room (256 places) is full after about 4 s.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  for (auto _ : state) {
    BlockingClient user(server().port());
    Bytes body, reply;
    Writer(body).i32(13).i32(0).s("ADMIN").s("TAKOR");
    if (!user.call(cmdLogin, body, reply) || reply.size() < 4 || Reader(reply).int32() <= 0) {
      state.SkipWithError("the right user was not let in");
      break;
    }
  }
  stop = true;
  flood.join();
}
BENCHMARK(BM_LoginDuringIdleFlood)->Iterations(bench::sized(10, 1))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
