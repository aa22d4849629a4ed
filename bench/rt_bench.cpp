// Cost of the runtime's task switch: spawning a task and running it to its end,
// and resuming a suspended task through the loop.
#include <benchmark/benchmark.h>

#include "platform/rt/rt.h"

namespace {

rt::Task<int> leaf(int x) { co_return x + 1; }

rt::Task<void> parent(int& out) { out = co_await leaf(out); }

void BM_SpawnAndRun(benchmark::State& state) {
  rt::TestLoop loop;
  rt::Scope scope;
  int value = 0;
  for (auto _ : state) {
    scope.spawn(parent(value));
    loop.run_until_idle();
  }
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_SpawnAndRun);

// One iteration = one suspension on a timer and one resumption by the loop.
void BM_SuspendAndResume(benchmark::State& state) {
  rt::TestLoop loop;
  rt::Scope scope;
  long turns = 0;
  bool stop = false;
  scope.spawn([](long& turns, bool& stop) -> rt::Task<void> {
    while (!stop) {
      co_await rt::sleep(std::chrono::milliseconds(1));
      ++turns;
    }
  }(turns, stop));
  loop.run_until_idle();
  for (auto _ : state) loop.advance(std::chrono::milliseconds(1));
  stop = true;
  loop.advance(std::chrono::milliseconds(1));
  benchmark::DoNotOptimize(turns);
}
BENCHMARK(BM_SuspendAndResume);

}  // namespace
