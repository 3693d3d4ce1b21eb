// Construction of the product stencil of one level: the product cell table T ((2^D)^4 cell integrals),
// then the per-boundary-class coupling lists built from it. The work does not depend on the resolution
// beyond its value, so one resolution stands for all.

#include "Include/Hat.products.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

template <unsigned int D>
void BM_ProductStencil(benchmark::State& state) {
  using Products = Orvel::Hat::ProductFunctions<D, 0>;
  const unsigned int res = unsigned(state.range(0));
  size_t subEntries = 0, bytes = 0;
  for (auto _ : state) {
    const typename Products::ProductStencil stencil(Products::ElementIntegrals(res), res);
    subEntries = 0;
    bytes = 0;
    for (unsigned int c = 0; c < stencil.stencils.size(); c++) {
      for (const auto& entry : stencil.stencils[c]) subEntries += entry.subEntryCount();
      const auto& couplings = stencil.couplings[c];
      bytes += stencil.stencils[c].capacity() * sizeof(stencil.stencils[c][0]) +
               couplings.values.capacity() * sizeof(double) + couplings.pairs.capacity() * sizeof(uint16_t) +
               couplings.centreValues.capacity() * sizeof(double) +
               couplings.centreSlots.capacity() * sizeof(uint8_t);
    }
    benchmark::DoNotOptimize(subEntries);
  }
  state.counters["subEntries"] = double(subEntries);
  // The lists' heap bytes (capacities), the stencil a level energy keeps.
  state.counters["bytes"] = double(bytes);
}

BENCHMARK_TEMPLATE(BM_ProductStencil, 3)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ProductStencil, 4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
