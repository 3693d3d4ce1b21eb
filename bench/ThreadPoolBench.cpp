// The cost of one parallel loop with an empty body: the fork, the hand-out of blocks and the join, for
// ranges from one index to many blocks, and for a run of loops whose team sizes change from loop to loop
// as they do in a Gauss-Seidel sweep of a coarse level, which pays it once per colour class. Ranges whose
// empty bodies cost less than waking a team run on the calling thread from the second call on, so the
// short ones measure that path. Last, the classes of a coarse sweep with bodies of about a microsecond,
// forked and joined class by class and run as one sequence on a held team.

#include "Tamber/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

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

/// Sixteen sweeps over eight classes of 64 to 125 indices, as at 3-D level 3, each index about a
/// microsecond of work: one loop per class (argument 0) or one sequence (argument 1).
void BM_ColourClassSweeps(benchmark::State& state) {
  const std::vector<size_t> sizes = {125, 100, 100, 80, 100, 80, 80, 64};
  const size_t sweeps = 16;
  const auto body = [](size_t i) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
    while (std::chrono::steady_clock::now() < until) benchmark::DoNotOptimize(i);
  };
  for (auto _ : state) {
    if (state.range(0) == 0) {
      for (size_t s = 0; s < sweeps; s++)
        for (size_t n : sizes) Orvel::ThreadPool::ParallelFor(0, n, [&](unsigned int, size_t i) { body(i); });
    } else {
      Orvel::ThreadPool::ParallelForSequence(
          sweeps * sizes.size(), [&](size_t loop) { return sizes[loop % sizes.size()]; },
          [&](size_t, unsigned int, size_t i) { body(i); });
    }
  }
  state.counters["loops"] =
      benchmark::Counter(double(state.iterations() * sweeps * sizes.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ColourClassSweeps)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
