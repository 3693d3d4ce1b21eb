// The cost of one parallel loop with an empty body: the fork, the hand-out of blocks and the join, for
// ranges from one index to many blocks, and for a run of loops whose team sizes change from loop to loop
// as they do in a Gauss-Seidel sweep of a coarse level, which pays it once per colour class. Ranges whose
// empty bodies cost less than waking a team run on the calling thread from the second call on, so the
// short ones measure that path.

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

/// The eight colour classes of a 3-D level-1 sweep (27 functions), in a row: their team sizes differ.
void BM_ParallelForColourSizes(benchmark::State& state) {
  const size_t sizes[] = {8, 4, 4, 4, 2, 2, 2, 1};
  for (auto _ : state)
    for (size_t n : sizes)
      Orvel::ThreadPool::ParallelFor(0, n, [](unsigned int, size_t i) { benchmark::DoNotOptimize(i); });
  state.counters["loops"] = benchmark::Counter(double(state.iterations()) * 8, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ParallelForColourSizes)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
