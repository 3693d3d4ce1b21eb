// Construction of the sample-adapted indexer (tree refinement around the sample cells, core and further
// functions, elements) for the default kernel radius 3: 10^5 samples of a trefoil knot in 3-D and of the
// Clifford torus in 4-D, at several depths (4-D depth 7 needs gigabytes and is left out).

#include "BenchInputs.h"

#include <benchmark/benchmark.h>

namespace {

template <unsigned int D>
void BM_AdaptedIndexer(benchmark::State& state) {
  const unsigned int depth = unsigned(state.range(0));
  const std::vector<Sample<D>>& samples = Bench::UnitCubeSamples<D>(100000);
  size_t functions = 0;
  for (auto _ : state) {
    Orvel::Hat::HierarchicalAdaptedIndexer<D> indexer(samples.size(), SampleFunctor<D>(samples), 3, depth);
    functions = indexer.functionCount(depth);
    benchmark::DoNotOptimize(functions);
  }
  state.counters["finestFunctions"] = double(functions);
}

BENCHMARK_TEMPLATE(BM_AdaptedIndexer, 3)
    ->Arg(6)
    ->Arg(8)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_AdaptedIndexer, 4)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
