// The solver's inner work on the energies of a real run (the adapted indexer, default options; 10^5
// trefoil samples at depth 8 in 3-D, 10^4 torus samples at depth 4 in 4-D, whose energies already take
// about 400 MB): the local fit of one interior coefficient, and one paired Gauss-Seidel sweep per level.

#include "BenchInputs.h"
#include "Include/WendelSolvers.h"
#include "Tamber/Random.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

/// The sample count and the finest depth of the benchmark runs per dimension.
template <unsigned int D>
constexpr size_t Count = D == 3 ? 100000 : 10000;
template <unsigned int D>
constexpr unsigned int Depth = D == 3 ? 8 : 4;

/// Coefficients uniform in [-1, 1], so that every term of the fits is active.
Eigen::VectorXd RandomCoefficients(size_t n, Orvel::RandomGenerator& random) {
  Eigen::VectorXd v(Eigen::Index(n), 1);
  for (Eigen::Index i = 0; i < v.size(); i++) v[i] = random.draw() / 16383.5 - 1;
  return v;
}

/// quadraticFit of a core function of the finest level whose whole 3^D window exists.
template <unsigned int D>
void BM_QuadraticFit(benchmark::State& state) {
  Bench::Pipeline<D>& pipeline = Bench::PipelineOf<D>(Count<D>, Depth<D>);
  const auto& energy = pipeline.reconstructor.energies.back();
  const auto& view = energy.levelView();
  Orvel::RandomGenerator random(1);
  const Eigen::VectorXd x = RandomCoefficients(view.functionCount(), random);
  const Eigen::VectorXd y = RandomCoefficients(view.functionCount(), random);
  size_t interior = view.coreFunctionCount();
  int64_t window[Orvel::Hat::NeighborCount<D>];
  for (size_t f = 0; f < view.coreFunctionCount() && interior == view.coreFunctionCount(); f++) {
    view.functionNeighbors(window, f, 0);
    bool complete = true;
    for (int64_t g : window) complete = complete && g != -1;
    if (complete) interior = f;
  }
  if (interior == view.coreFunctionCount()) {
    state.SkipWithError("no interior function");
    return;
  }
  // The wedge term's sub-entries one fit reads: every entry of the function's class (its window is whole).
  const auto& stencil = energy.productStencil();
  size_t subEntries = 0;
  for (const auto& entry : stencil.stencils[Orvel::Hat::ScalarFunctions<D>::ScalarStencil::StencilIndex(
           view.functionPosition(interior), stencil.res)])
    subEntries += entry.subEntryCount();
  for (auto _ : state) benchmark::DoNotOptimize(energy.quadraticFit(x, y, unsigned(interior), false, 0));
  state.counters["fits"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["subEntries"] = double(subEntries);
  // The time of a whole fit per sub-entry (the other terms and the window query included).
  state.counters["perSubEntry"] =
      benchmark::Counter(double(state.iterations()) * double(subEntries),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Times `sweep(energy, classes, x, y)` on the level state.range(0) from random coefficients; updates are
/// the core functions the sweeps move, `sweeps` passes over each.
template <unsigned int D, typename Sweep>
void TimeSweeps(benchmark::State& state, Sweep sweep, unsigned int sweeps = 1) {
  Bench::Pipeline<D>& pipeline = Bench::PipelineOf<D>(Count<D>, Depth<D>);
  const unsigned int level = unsigned(state.range(0));
  const auto& energy = pipeline.reconstructor.energies[level];
  const auto& classes = pipeline.reconstructor.colorClasses[level];
  Orvel::RandomGenerator random(2);
  Eigen::VectorXd x = RandomCoefficients(energy.levelView().functionCount(), random);
  Eigen::VectorXd y = RandomCoefficients(energy.levelView().functionCount(), random);
  size_t updates = 0;
  for (const auto& colorClass : classes) updates += colorClass.size();
  for (auto _ : state) sweep(level, energy, classes, x, y);
  state.counters["functions"] = double(updates);
  state.counters["updates"] =
      benchmark::Counter(double(state.iterations()) * double(updates) * sweeps, benchmark::Counter::kIsRate);
}

/// The paired solver's ten sweeps of the finest level (the tool's default count) over all colour classes
/// of a level, each class one parallel loop; the table of neighbour windows the solver builds for them
/// is part of the time.
template <unsigned int D>
void BM_PairedSweep(benchmark::State& state) {
  constexpr unsigned int Sweeps = 10;
  TimeSweeps<D>(
      state,
      [](unsigned int level, const auto& energy, const auto& classes, Eigen::VectorXd& x,
         Eigen::VectorXd& y) {
        Orvel::WendelSolvers::PairedGaussSeidelSolve<D>(level, classes, energy, x, y, Sweeps, false);
      },
      Sweeps);
}

/// One sweep with every class on the calling thread, the windows read from the table the solver builds
/// for a run of sweeps, built beforehand: the difference to BM_PairedSweep is what the parallel loops
/// gain, or on coarse levels with a few functions per class, what their fork and join cost.
template <unsigned int D>
void BM_PairedSweepSerial(benchmark::State& state) {
  const auto& pipeline = Bench::PipelineOf<D>(Count<D>, Depth<D>);
  const size_t level = size_t(state.range(0));
  const auto windows =
      pipeline.reconstructor.energies[level].sweepWindows(pipeline.reconstructor.colorClasses[level]);
  TimeSweeps<D>(state, [&](unsigned int, const auto& energy, const auto& classes, Eigen::VectorXd& x,
                           Eigen::VectorXd& y) {
    size_t row = 0;
    for (const auto& colorClass : classes)
      for (unsigned int i : colorClass) {
        const std::pair<double, double> d =
            Orvel::WendelSolvers::PairedStep(energy.quadraticFit(x, y, i, windows, row++));
        x[Eigen::Index(i)] += d.first;
        y[Eigen::Index(i)] += d.second;
      }
  });
}

/// The neighbour windows one sweep of the finest level asks for, in sweep order (colour class after
/// colour class): state.range(0) = 0 walks the tree for each (the level view's query, as the local fit
/// does), 1 reads them from a table of 3^D 32-bit indices per core function built beforehand. The
/// difference is what such a table would save per update; its bytes are reported beside.
template <unsigned int D>
void BM_WindowQuery(benchmark::State& state) {
  Bench::Pipeline<D>& pipeline = Bench::PipelineOf<D>(Count<D>, Depth<D>);
  const auto& view = pipeline.reconstructor.energies.back().levelView();
  const auto& classes = pipeline.reconstructor.colorClasses.back();
  constexpr unsigned int Slots = Orvel::Hat::NeighborCount<D>;
  const bool table = state.range(0) == 1;
  std::vector<int32_t> windows;
  int64_t window[Slots];
  if (table) {
    windows.resize(view.coreFunctionCount() * Slots);
    for (size_t f = 0; f < view.coreFunctionCount(); f++) {
      view.functionNeighbors(window, f, 0);
      for (unsigned int slot = 0; slot < Slots; slot++) windows[f * Slots + slot] = int32_t(window[slot]);
    }
  }
  size_t updates = 0;
  for (const auto& colorClass : classes) updates += colorClass.size();
  for (auto _ : state)
    for (const auto& colorClass : classes)
      for (unsigned int i : colorClass) {
        if (table)
          for (unsigned int slot = 0; slot < Slots; slot++) window[slot] = windows[size_t(i) * Slots + slot];
        else
          view.functionNeighbors(window, i, 0);
        benchmark::DoNotOptimize(window);
      }
  state.counters["perUpdate"] = benchmark::Counter(double(state.iterations()) * double(updates),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["tableBytes"] = double(view.coreFunctionCount()) * Slots * sizeof(int32_t);
}

BENCHMARK_TEMPLATE(BM_QuadraticFit, 3)->Unit(benchmark::kNanosecond);
BENCHMARK_TEMPLATE(BM_QuadraticFit, 4)->Unit(benchmark::kNanosecond);
BENCHMARK_TEMPLATE(BM_WindowQuery, 3)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WindowQuery, 4)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PairedSweep, 3)->DenseRange(0, Depth<3>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PairedSweep, 4)->DenseRange(0, Depth<4>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PairedSweepSerial, 3)
    ->DenseRange(0, Depth<3>)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_PairedSweepSerial, 4)
    ->DenseRange(0, Depth<4>)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
