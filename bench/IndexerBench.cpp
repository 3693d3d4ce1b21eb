// Construction of the sample-adapted indexer (tree refinement around the sample cells, core and further
// functions, elements) for the default kernel radius 3: 10^5 samples of a trefoil knot in 3-D and of the
// Clifford torus in 4-D, at several depths (4-D depth 7 needs gigabytes and is left out); and the
// indexer's record as <out>.tree ends with it (tree image, core counts, node address lists), written to
// a stream that only counts.

#include "BenchInputs.h"

#include <benchmark/benchmark.h>

namespace {

/// A stream that takes every byte and keeps none.
struct DiscardingStream final : Orvel::BinaryStream {
  bool readBytes(void*, size_t) override { return false; }
  bool writeBytes(const void*, size_t) override { return true; }
};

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

template <unsigned int D>
void BM_AdaptedIndexerWrite(benchmark::State& state) {
  const unsigned int depth = unsigned(state.range(0));
  const std::vector<Sample<D>>& samples = Bench::UnitCubeSamples<D>(100000);
  const Orvel::Hat::HierarchicalAdaptedIndexer<D> indexer(samples.size(), SampleFunctor<D>(samples), 3,
                                                          depth);
  DiscardingStream stream;
  for (auto _ : state) {
    stream.count = 0;
    benchmark::DoNotOptimize(indexer.write(stream, false));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.count));
}

BENCHMARK_TEMPLATE(BM_AdaptedIndexerWrite, 3)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AdaptedIndexerWrite, 4)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
