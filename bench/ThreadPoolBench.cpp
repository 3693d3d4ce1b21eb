// The cost of one parallel loop with an empty body: the fork, the hand-out of blocks and the join, for
// ranges from one index to many blocks. A Gauss-Seidel sweep pays it once per colour class.

#include "Tamber/ThreadPool.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ParallelForEmpty(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    Orvel::ThreadPool::ParallelFor(0, n, [](unsigned int, size_t i) { benchmark::DoNotOptimize(i); });
  }
  state.counters["threads"] = double(Orvel::ThreadPool::DefaultThreadCount);
}

BENCHMARK(BM_ParallelForEmpty)
    ->Arg(1 << 4)
    ->Arg(1 << 8)
    ->Arg(1 << 12)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
