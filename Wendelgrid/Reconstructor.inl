#pragma once

// Bodies of the reconstructor. Included by Wendelgrid/Reconstructor.cpp, which instantiates the four
// reconstructors of the system.

#include "Include/KernelRadius.h"
#include "Include/WendelSolvers.h"
#include "Tamber/AtomicAdd.h"
#include "Tamber/Message.h"
#include "Tamber/Random.h"
#include "Tamber/StageMeter.h"
#include "Tamber/ThreadPool.h"
#include "Wendelgrid/Reconstructor.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

namespace Orvel::Wendel {

namespace Internal {
/// The entries of several triplet lists, list by list, as one forward range: what Eigen's
/// setFromTriplets reads, without copying the per-worker lists into one.
class NestedTripletIterator {
public:
  using Triplet = Eigen::Triplet<double>;
  using Lists = std::vector<std::vector<Triplet>>;

  NestedTripletIterator(const Lists& lists, size_t list) : lists(&lists), list(list), item(0) { skipEnded(); }

  const Triplet& operator*() const { return (*lists)[list][item]; }
  const Triplet* operator->() const { return &(*lists)[list][item]; }
  NestedTripletIterator& operator++() {
    item++;
    skipEnded();
    return *this;
  }
  bool operator==(const NestedTripletIterator& other) const {
    return list == other.list && item == other.item;
  }
  bool operator!=(const NestedTripletIterator& other) const { return !(*this == other); }

private:
  /// Moves past the ends of lists (empty ones included), so that a valid position always has an item.
  void skipEnded() {
    while (list < lists->size() && item == (*lists)[list].size()) {
      list++;
      item = 0;
    }
  }

  const Lists* lists;
  size_t list;
  size_t item;
};
} // namespace Internal

template <unsigned int D, typename Energy>
std::string Reconstructor<D, Energy>::FunctionName(const char* member) {
  const std::string d = std::to_string(D);
  return "Orvel::Wendel::Reconstructor<" + d + ",struct Orvel::SingleCycleCascadicSystemEnergy<" + d +
         ",struct Orvel::Hat::Indexer<" + d +
         ",struct Orvel::Hat::" + Orvel::Internal::HierarchicalIndexerName<HierarchicalIndexer>::value + "<" +
         d + "> > > >::" + member;
}

template <unsigned int D, typename Energy>
unsigned int Reconstructor<D, Energy>::Color(const Point<int, D>& p) {
  // Parity bit d of the colour comes from coordinate d (coordinate 0 is bit 0), the reverse of the hat
  // basis's slot numbering; classes are swept in colour order, so the convention shows in the results.
  unsigned int color = 0;
  for (unsigned int d = 0; d < D; d++) color |= (unsigned int)(p[d] & 1) << d;
  return color;
}

// ---- Construction ------------------------------------------------------------------------------------

template <unsigned int D, typename Energy>
Reconstructor<D, Energy>::Reconstructor(const HierarchicalIndexer& indexer, SampleFunctor<D> samples,
                                        const OrderedSampler<D>& sampler, const Estimator& estimator,
                                        NoiseToWeight noiseToWeight, const ReconstructorOptions& options)
    : depth(options.depth), minSolveDepth(options.minSolveDepth), maxSolveDepth(options.maxSolveDepth) {
  _checkLevels(indexer);
  _initLevels(indexer);

  StageMeter meter;
  auto report = [&](const char* label) {
    if (options.verbose) std::cout << meter.reportLine(label) << std::endl;
  };

  std::unique_ptr<FormTree> tree = _splatForms(samples, sampler, estimator, options.tRadius);
  report("Splatted");

  const LevelIndexer finest(&indexer, depth);
  Eigen::SparseMatrix<double> R =
      _regularization(finest, samples, sampler, estimator, noiseToWeight, options.sWeight);
  report("Regularization");

  _addFinestEnergy(finest, *tree, R, options.dWeight, options.projectionCap, options.projectionTolerance);
  // The tree and R are released before the restrictions, which need the most memory of the whole
  // construction. The energy keeps its own copy of R; assigning an empty matrix would keep R's storage
  // allocated, swapping it out frees it here.
  tree.reset();
  Eigen::SparseMatrix<double>().swap(R);
  report("Finest constraint");

  _addCoarseEnergies(indexer);
  report("Coarse constraints");
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::_checkLevels(const HierarchicalIndexer& indexer) const {
  assert(depth <= indexer.depth());
  // A run clamps and orders the solve depths (ClampedSolveDepths); the solve's level loops rely on it.
  if (!(minSolveDepth <= maxSolveDepth && maxSolveDepth <= depth))
    ExitWithError(kReconstructorFile, __LINE__, FunctionName("Reconstructor").c_str(),
                  "Solve depths must satisfy minSolveDepth <= maxSolveDepth <= depth: ", minSolveDepth, " / ",
                  maxSolveDepth, " / ", depth);
  // Eigen's sparse matrices index rows and columns with int, the finest level having the most functions.
  if (indexer.functionCount(depth) > size_t(INT_MAX))
    ExitWithError(kReconstructorFile, __LINE__, FunctionName("Reconstructor").c_str(),
                  "Too many functions at depth ", depth, ": ", indexer.functionCount(depth), " > ", INT_MAX);
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::_initLevels(const HierarchicalIndexer& indexer) {
  x.resize(depth + 1);
  y.resize(depth + 1);
  colorClasses.resize(depth + 1);
  for (unsigned int l = 0; l <= depth; l++) {
    const Eigen::Index n = Eigen::Index(indexer.functionCount(l));
    x[l] = Eigen::VectorXd::Zero(n);
    y[l] = Eigen::VectorXd::Zero(n);
    colorClasses[l].resize(Hat::CornerCount<D>);
    for (size_t j = 0; j < indexer.coreFunctionCount(l); j++)
      colorClasses[l][Color(indexer.functionPosition(l, j))].push_back((unsigned int)j);
  }
}

template <unsigned int D, typename Energy>
auto Reconstructor<D, Energy>::_splatForms(const SampleFunctor<D>& samples, const OrderedSampler<D>& sampler,
                                           const Estimator& estimator, unsigned int tRadius) const
    -> std::unique_ptr<FormTree> {
  // The tree refuses a depth its 16-bit offsets cannot hold, so 4^depth in the records is exact.
  auto tree = std::make_unique<FormTree>(int(depth));
  {
    size_t recordCount = 0;
    for (const OrderedSamplerCell<D>& cell : sampler) recordCount += cell.sampleIndices.size();
    std::vector<SplatRecord> records(recordCount);
    ThreadPool::ParallelFor(0, sampler.size(), [&](unsigned int thread, size_t c) {
      setSplatRecords(records, sampler[c], samples, estimator, depth, thread);
    });
    if (tRadius > MaxKernelRadius)
      ExitWithError(kReconstructorFile, 226, FunctionName("Reconstructor").c_str(),
                    "Kernel radius must be in range [0,", MaxKernelRadius, "]: ", tRadius);
    WithRadius<MaxKernelRadius>(tRadius, [&](auto radius) {
      tree->template splatSamples<decltype(radius)::value>(records, sampler);
    });
  } // the records are released here

  // The exponent is 3 for both dimensions, with the finest level (not a record's own depth).
  _rescale(tree->root, std::pow(std::pow(0.5, double(depth)), 3.0));
  return tree;
}

template <unsigned int D, typename Energy>
Eigen::SparseMatrix<double>
Reconstructor<D, Energy>::_regularization(const LevelIndexer& finest, const SampleFunctor<D>& samples,
                                          const OrderedSampler<D>& sampler, const Estimator& estimator,
                                          const NoiseToWeight& noiseToWeight, double sWeight) const {
  const Eigen::Index n = Eigen::Index(finest.functionCount());
  Eigen::SparseMatrix<double> R(n, n);
  if (sWeight > 0) {
    std::atomic<uint64_t> count(0);
    std::atomic<double> sum(0.0);
    ThreadPool::ParallelFor(0, sampler.size(), [&](unsigned int thread, size_t c) {
      sumInverseDensity(sampler[c], samples, estimator, count, sum, thread);
    });
    const double mean = sum.load() / double(count.load());
    // Swapped in, not assigned: Eigen's assignment of a sparse matrix copies its entries.
    Eigen::SparseMatrix<double> S =
        screeningMatrix(1u << depth, finest, samples, sampler, estimator, noiseToWeight);
    R.swap(S);
    R.makeCompressed();
    double* values = R.valuePtr();
    for (Eigen::Index k = 0; k < R.nonZeros(); k++) values[k] = (sWeight * values[k]) * mean;
  }
  return R;
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::_addFinestEnergy(const LevelIndexer& finest, const FormTree& tree,
                                                const Eigen::SparseMatrix<double>& R, double dWeight,
                                                unsigned int projectionCap, double projectionTolerance) {
  // The target refers to these locals and to the tree; the energy evaluates it only while it is built.
  const unsigned int resolution = 1u << depth;
  const unsigned int cap = projectionCap;
  const double tolerance = projectionTolerance;
  const finestConstraint target(resolution, tree, cap, tolerance);
  energies.reserve(depth + 1);
  energies.emplace_back(finest, resolution, Hat::ConstraintFunctor<D>(target), dWeight, R);
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::_addCoarseEnergies(const HierarchicalIndexer& indexer) {
  // Each restriction is appended to the reserved storage (finest first, so no level moves while the next
  // is built), then the order is reversed once to coarsest first: a few swaps of moved energies instead
  // of shifting every level built so far at each insertion.
  for (unsigned int j = 0; j < depth; j++) {
    const LevelIndexer coarse(&indexer, depth - 1 - j);
    energies.push_back(energies.back().restrict(coarse));
  }
  std::reverse(energies.begin(), energies.end());
}

template <unsigned int D, typename Energy>
template <typename Node>
void Reconstructor<D, Energy>::_rescale(Node& node, double scale) {
  if (node.depth >= 1) {
    const unsigned int res = 1u << (node.depth - 1);
    bool inRange = true;
    for (unsigned int k = 0; k < D; k++) inRange = inRange && node.offset[k] <= res;
    if (inRange) node.nodeData *= scale;
  }
  if (node.children)
    for (unsigned int c = 0; c < Node::ChildCount; c++) _rescale(node.children[c], scale);
}

template <unsigned int D, typename Energy>
auto Reconstructor<D, Energy>::NormalizedForm(const Form& W) -> Form {
  double squareNorm = W.squareNorm();
  if (squareNorm >= DBL_MIN && squareNorm <= DBL_MAX) return W * (1 / std::sqrt(squareNorm));
  // Zero, or a square that underflowed or overflowed. Scaling by a power of two is exact and keeps the
  // direction; afterwards the largest entry has magnitude in [0.5, 1). Entries that are not finite (which
  // the sample reader refuses) keep the plain formula.
  double largest = 0;
  bool finite = true;
  for (unsigned int i = 0; i < Form::Size; i++) {
    finite = finite && std::isfinite(W[i]);
    largest = std::fmax(largest, std::fabs(W[i]));
  }
  if (!finite) return W * (1 / std::sqrt(squareNorm));
  if (largest == 0) return Form(); // no direction: the sample adds nothing to the splat
  int exponent;
  std::frexp(largest, &exponent);
  Form scaled;
  for (unsigned int i = 0; i < Form::Size; i++) scaled[i] = std::ldexp(W[i], -exponent);
  squareNorm = scaled.squareNorm();
  return scaled * (1 / std::sqrt(squareNorm));
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::setSplatRecords(std::vector<SplatRecord>& records,
                                               const OrderedSamplerCell<D>& cell,
                                               const SampleFunctor<D>& samples, const Estimator& estimator,
                                               unsigned int depth, unsigned int thread) {
  // 4^depth with the finest level; exact, as the splatter accepts depths up to 15 only.
  const double finestScale = std::ldexp(1.0, 2 * int(depth));
  for (size_t s : cell.sampleIndices) {
    assert(s < records.size());
    const Sample<D>& sample = samples(s);
    const Point<double, D>& p = sample.first;
    SplatRecord& record = records[s];
    record.depth = estimator.depth(p, thread);
    record.value = (NormalizedForm(sample.second) * estimator.inverseDensity(p, thread)) * finestScale;
    record.position = p;
  }
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::sumInverseDensity(const OrderedSamplerCell<D>& cell,
                                                 const SampleFunctor<D>& samples, const Estimator& estimator,
                                                 std::atomic<uint64_t>& count, std::atomic<double>& sum,
                                                 unsigned int thread) {
  double cellSum = 0;
  for (size_t s : cell.sampleIndices) cellSum += estimator.inverseDensity(samples(s).first, thread);
  count.fetch_add(cell.sampleIndices.size(), std::memory_order_relaxed);
  AtomicAdd(sum, cellSum);
}

// ---- Screening ---------------------------------------------------------------------------------------

template <unsigned int D, typename Energy>
Eigen::SparseMatrix<double>
Reconstructor<D, Energy>::screeningMatrix(unsigned int res, const LevelIndexer& finest,
                                          const SampleFunctor<D>& samples, const OrderedSampler<D>& sampler,
                                          const Estimator& estimator, const NoiseToWeight& noiseToWeight) {
  const unsigned int threads = ThreadPool::DefaultThreadCount;
  std::vector<std::vector<Triplet>> lists(threads);
  std::vector<ScreeningScratch> scratch(threads);
  ThreadPool::ParallelFor(0, sampler.size(), [&](unsigned int thread, size_t c) {
    screeningEntries(lists[thread], scratch[thread], sampler[c], res, finest, samples, estimator,
                     noiseToWeight, thread);
  });
  scratch.clear();

  const Eigen::Index n = Eigen::Index(finest.functionCount());
  Eigen::SparseMatrix<double> T(n, n);
  // The lists in order of thread number; duplicate (row, column) pairs are summed.
  T.setFromTriplets(Internal::NestedTripletIterator(lists, 0),
                    Internal::NestedTripletIterator(lists, threads));
  lists.clear();
  const Eigen::SparseMatrix<double> Tt = T.transpose();
  Eigen::SparseMatrix<double> S = T + Tt;
  S.makeCompressed();
  return S;
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::screeningEntries(std::vector<Triplet>& triplets, ScreeningScratch& scratch,
                                                const OrderedSamplerCell<D>& cell, unsigned int res,
                                                const LevelIndexer& finest, const SampleFunctor<D>& samples,
                                                const Estimator& estimator,
                                                const NoiseToWeight& noiseToWeight, unsigned int thread) {
  constexpr unsigned int Corners = Hat::CornerCount<D>;
  const double resolution = double(res);
  const size_t count = cell.sampleIndices.size();
  scratch.sampleWeights.resize(count);
  scratch.cornerWeights.resize(count * Corners);

  // Corner c of the cell has offset bit c_d = bit D-1-d of c (the first coordinate most significant);
  // W[c] is the product of u_d or 1 - u_d, multiplied in coordinate order.
  for (size_t s = 0; s < count; s++) {
    const Point<double, D>& p = samples(cell.sampleIndices[s]).first;
    scratch.sampleWeights[s] = noiseToWeight(estimator.noise(p, thread));
    double u[D];
    for (unsigned int d = 0; d < D; d++) u[d] = p[d] * resolution - cell.cell[d];
    double* W = scratch.cornerWeights.data() + s * Corners;
    for (unsigned int c = 0; c < Corners; c++) {
      double weight = 1;
      for (unsigned int d = 0; d < D; d++) weight *= (c >> (D - 1 - d)) & 1u ? u[d] : 1 - u[d];
      W[c] = weight;
    }
  }

  Point<double, D> centre;
  for (unsigned int d = 0; d < D; d++) centre[d] = (cell.cell[d] + 0.5) / resolution;
  int64_t corners[Corners];
  finest.fNeighbors(corners, centre, thread);
  Point<int, D> positions[Corners];
  unsigned int cornerNumbers[Corners];
  for (unsigned int o = 0; o < Corners; o++) {
    if (corners[o] == -1) continue;
    positions[o] = finest.functionPosition(size_t(corners[o]));
    unsigned int k = 0;
    for (unsigned int d = 0; d < D; d++) {
      const int offset = positions[o][d] - cell.cell[d];
      assert(offset == 0 || offset == 1);
      k |= (unsigned int)offset << (D - 1 - d);
    }
    cornerNumbers[o] = k;
  }

  // Each unordered pair once, as (lower position, higher position); the diagonal is halved here and
  // doubled back by S = T + T^T.
  for (unsigned int o = 0; o < Corners; o++) {
    if (corners[o] == -1) continue;
    for (unsigned int v = 0; v < Corners; v++) {
      if (corners[v] == -1 || !(positions[o] <= positions[v])) continue;
      const unsigned int ko = cornerNumbers[o], kv = cornerNumbers[v];
      double value = 0;
      for (size_t s = 0; s < count; s++) {
        const double* W = scratch.cornerWeights.data() + s * Corners;
        value += (W[kv] * W[ko]) * scratch.sampleWeights[s];
      }
      if (positions[o] == positions[v]) value *= 0.5;
      triplets.emplace_back(int(corners[o]), int(corners[v]), value);
    }
  }
}

// ---- Solve -------------------------------------------------------------------------------------------

template <unsigned int D, typename Energy>
unsigned int Reconstructor<D, Energy>::IterationCount(double iMult, unsigned int depth, unsigned int level,
                                                      unsigned int gsIters) {
  assert(level <= depth);
  const double count = std::ceil(std::pow(iMult, double(depth - level)) * double(gsIters));
  // Written so that NaN fails as well; the conversion below is then defined.
  if (!(count >= 0 && count <= double(INT_MAX)))
    ExitWithError(kReconstructorFile, __LINE__, FunctionName("solve").c_str(),
                  "Gauss-Seidel iteration count must be in range [0,", INT_MAX, "]: ", count, " at level ",
                  level, " (iMult ", iMult, ", gsIters ", gsIters, ")");
  return (unsigned int)(int(count));
}

template <unsigned int D, typename Energy>
void Reconstructor<D, Energy>::solve(bool singleLevel, double iMult, unsigned int gsIters, bool separate,
                                     bool verbose) {
  const unsigned int min = minSolveDepth, max = maxSolveDepth;
  assert(min <= max && max <= depth);
  StageMeter meter;
  auto relax = [&](unsigned int level, unsigned int iterations) {
    if (separate)
      WendelSolvers::SeparateGaussSeidelSolve<D>(level, colorClasses[level], energies[level], x[level],
                                                 y[level], iterations, verbose);
    else
      WendelSolvers::PairedGaussSeidelSolve<D>(level, colorClasses[level], energies[level], x[level],
                                               y[level], iterations, verbose);
  };

  // Everything that can refuse the run is settled before the first sweep.
  std::vector<unsigned int> iterations(depth + 1, 0);
  if (!singleLevel)
    for (unsigned int m = min; m <= max; m++) iterations[m] = IterationCount(iMult, depth, m, gsIters);
  const double targetNorm = energies.back().constraintSquareNorm();
  if (!(targetNorm > 0 && targetNorm <= DBL_MAX))
    ExitWithError(kReconstructorFile, __LINE__, FunctionName("solve").c_str(),
                  "Target field square norm must be positive and finite: ", targetNorm,
                  " (no samples, or samples without orientation)");

  // The random start in [0, 1]: two 15-bit draws per value, x[i] then y[i], index by index.
  Eigen::VectorXd& x0 = x[min];
  Eigen::VectorXd& y0 = y[min];
  for (Eigen::Index i = 0; i < x0.size(); i++) {
    x0[i] = UnitRand();
    y0[i] = UnitRand();
  }
  // Scaled so that the wedge term, of fourth order in (x, y), equals the target's square norm.
  const double wedge = energies[min].wedgeSquareNorm(x0, y0);
  const double scale = std::sqrt(std::sqrt(targetNorm / wedge));
  if (!(wedge > 0 && wedge <= DBL_MAX && scale <= DBL_MAX))
    ExitWithError(kReconstructorFile, __LINE__, FunctionName("solve").c_str(),
                  "Cannot scale the random start of level ", min, ": its wedge term is ", wedge);
  x0 *= scale;
  y0 *= scale;

  double S;
  if (singleLevel) {
    for (unsigned int l = min; l < max; l++) {
      x[l + 1] = energies[l].prolong(x[l]);
      y[l + 1] = energies[l].prolong(y[l]);
    }
    for (unsigned int l = min; l < max; l++) {
      x[l].setZero();
      y[l].setZero();
    }
    S = energies[max].constraintSquareNorm();
    relax(max, gsIters);
  } else {
    for (unsigned int l = min + 1; l <= max; l++) {
      x[l].setZero();
      y[l].setZero();
    }
    S = energies[max].constraintSquareNorm();
    for (unsigned int l = max; l > min; l--) {
      x[l].setZero();
      y[l].setZero();
      Energy::update(energies[l - 1], energies[l], x[l], y[l]);
    }
    for (unsigned int m = min; m <= max; m++) {
      relax(m, iterations[m]);
      if (m < max) {
        x[m + 1] += energies[m].prolong(x[m]);
        y[m + 1] += energies[m].prolong(y[m]);
      }
    }
  }

  const std::pair<double, double> e = energies[max].energy(x[max], y[max]);
  finalEnergy = e;
  const double a = e.first, b = e.second;
  std::ostringstream sublabel;
  sublabel << S << " -> " << a + b << " = " << a << " + " << b << " => " << std::sqrt((a + b) / S);
  std::cout << meter.reportLine("Error", sublabel.str()) << std::endl;

  for (unsigned int m = max; m < depth; m++) {
    x[m + 1] = energies[m].prolong(x[m]);
    y[m + 1] = energies[m].prolong(y[m]);
  }
  // From the finest level down, so that x[l - 1] is still the full vector when it is prolonged.
  for (unsigned int l = depth; l >= 1; l--) {
    x[l] -= energies[l - 1].prolong(x[l - 1]);
    y[l] -= energies[l - 1].prolong(y[l - 1]);
  }
}

} // namespace Orvel::Wendel
