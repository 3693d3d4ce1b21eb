#pragma once

#include "Include/OrderedSampler.h"
#include "Include/Sample.h"
#include "Include/TreeSplatter.h"
#include "Tamber/Matrix.h"
#include "Tamber/Point.h"
#include "Tamber/RegularTree.h"
#include "Tamber/RegularTreeImage.h"
#include "Tamber/Streams.h"

#include <cstddef>
#include <string>

namespace Orvel {
namespace GridSamples {

/// The payload of the density tree: the kernel-weighted zeroth, first and second moments of the samples.
/// One sample at p has the value (1, p, p p^T). Scaled and added field by field; all zero by default.
template <unsigned int D>
struct DensityAndNoiseInfo {
  static_assert(D == 3 || D == 4, "density payloads exist for D = 3 and D = 4");

  /// Kernel-weighted number of samples.
  double weight;
  /// Kernel-weighted sum of the sample positions.
  Point<double, D> positionSum;
  /// Kernel-weighted sum of the outer products p p^T (symmetric).
  Matrix<double, D, D> momentSum;

  DensityAndNoiseInfo() : weight(0) {}

  /// The value of one sample at p.
  static DensityAndNoiseInfo OfSample(const Point<double, D>& p) {
    DensityAndNoiseInfo info;
    info.weight = 1;
    info.positionSum = p;
    for (unsigned int a = 0; a < D; a++)
      for (unsigned int b = 0; b < D; b++) info.momentSum(a, b) = p[a] * p[b];
    return info;
  }

  DensityAndNoiseInfo& operator+=(const DensityAndNoiseInfo& info) {
    weight += info.weight;
    positionSum += info.positionSum;
    momentSum += info.momentSum;
    return *this;
  }
  DensityAndNoiseInfo& operator*=(double s) {
    weight *= s;
    positionSum *= s;
    momentSum *= s;
    return *this;
  }
  DensityAndNoiseInfo operator+(const DensityAndNoiseInfo& info) const {
    return DensityAndNoiseInfo(*this) += info;
  }
  DensityAndNoiseInfo operator*(double s) const { return DensityAndNoiseInfo(*this) *= s; }
};

} // namespace GridSamples

/// The density payload's name inside the node type's name.
template <unsigned int D>
struct RegularTreeNodeDataName<GridSamples::DensityAndNoiseInfo<D>> {
  static const char* Get() {
    return D == 3 ? "struct Orvel::GridSamples::DensityAndNoiseInfo<3>"
                  : "struct Orvel::GridSamples::DensityAndNoiseInfo<4>";
  }
};

/// The density payload's image in `<out>.density.tree` (120 bytes for D = 3, 184 for D = 4; node records
/// of 144 and 216 bytes): the weight, the D position sums, then the matrix object: an 8-byte slot that
/// held its dispatch-table address and 8 bytes without defined content (both written as zeros, so no
/// process address reaches the file), then its D x D entries column by column.
template <unsigned int D>
struct RegularTreeNodeImage<GridSamples::DensityAndNoiseInfo<D>> {
  /// Byte position of the matrix entries within the payload.
  static constexpr size_t MatrixEntries = 8 + 8 * D + 16;
  static constexpr size_t Size = MatrixEntries + 8 * D * D;

  static void Write(const GridSamples::DensityAndNoiseInfo<D>& info, unsigned char* out) {
    StoreImageField(out, info.weight);
    for (unsigned int k = 0; k < D; k++) StoreImageField(out + 8 + 8 * k, info.positionSum[k]);
    for (unsigned int i = 0; i < D * D; i++)
      StoreImageField(out + MatrixEntries + 8 * i, info.momentSum.entries[i]);
  }
};

namespace GridSamples {

/// The density, noise and depth queries at a point of the unit cube. The owner destroys the concrete
/// estimator; the interface is never deleted through.
template <unsigned int D>
struct Estimator {
  /// 1 / the kernel-weighted sample count at p.
  /// @param thread the calling worker's number, below Orvel::ThreadPool::DefaultThreadCount
  virtual double inverseDensity(Point<double, D> p, unsigned int thread) const = 0;
  /// How far the samples around p are from lying on a set of dimension D - 2: 1 for samples spread
  /// evenly in all directions, 0 on such a set.
  virtual double noise(Point<double, D> p, unsigned int thread) const = 0;
  /// The fractional level (tree depth - 1) at which the neighbourhood of p holds enough samples.
  virtual double depth(Point<double, D> p, unsigned int thread) const = 0;

protected:
  Estimator() = default;
  Estimator(const Estimator&) = default;
  Estimator& operator=(const Estimator&) = default;
  ~Estimator() = default;
};

/// The density estimator: splats the moments of the samples of every occupied finest cell into a density
/// tree at every depth and answers a query at p by blending those moments at the fractional depth where
/// the normalised sample count around p reaches `target`.
///
/// Built once on the calling thread; afterwards the queries run concurrently on worker threads, each
/// with the looking key of its own thread number, and allocate nothing.
/// @code
///   TreeEstimator<3, 2> estimator(dRadius, depth, SampleFunctor<3>(samples), sampler, 2.0);
///   double level = estimator.depth(p, thread);         // p: a sample position
///   double weight = noiseToWeight(estimator.noise(p, thread));
/// @endcode
/// @tparam D the dimension, 3 or 4
/// @tparam MomentOrder the highest moment splatted, always 2
template <unsigned int D, unsigned int MomentOrder>
class TreeEstimator final : public Estimator<D>, public TreeSplatter<D, DensityAndNoiseInfo<D>> {
  static_assert(D == 3 || D == 4, "the estimator exists for D = 3 and D = 4");
  static_assert(MomentOrder == 2, "the estimator splats the moments up to the second");

public:
  using Info = DensityAndNoiseInfo<D>;
  using Splatter = TreeSplatter<D, Info>;
  using typename Splatter::LookingKey;
  using typename Splatter::Node;
  /// The highest kernel radius.
  static constexpr unsigned int MaxRadius = MaxKernelRadius;

  /// The normalised sample count a neighbourhood must reach (the driver passes 2^(D-2)).
  double target;

  /// Builds the density tree from the samples of every cell of the sampler (built with res = 2^depth).
  /// A radius outside 0 .. 4 ends the process before anything is computed from it; so does a depth
  /// beyond 15.
  /// @param radius kernel radius of the splats
  /// @param depth the finest level; the tree's finest depth is depth + 1
  TreeEstimator(unsigned int radius, unsigned int depth, const SampleFunctor<D>& samples,
                const OrderedSampler<D>& sampler, double target);
  /// Releases the tree (through the splatter).
  ~TreeEstimator();

  /// The moments at p blended at p's fractional depth. Ends the process with "Couldn't find node: "
  /// when p's finest cell was never created (a region without samples nearby).
  Info operator()(Point<double, D> p, unsigned int thread) const;
  double inverseDensity(Point<double, D> p, unsigned int thread) const override;
  /// D (l_0 + l_1) / (2 (l_0 + ... + l_(D-1))) for the ascending eigenvalues l of the moments'
  /// covariance; 0 when the covariance has no positive trace (all samples around p at one point, or no
  /// weight), where the quotient would be 0/0.
  double noise(Point<double, D> p, unsigned int thread) const override;
  /// The fractional depth at p as a level, scanned from the depth of p's leaf (which need not be the
  /// finest).
  double depth(Point<double, D> p, unsigned int thread) const override;

  /// The fractional tree depth at p, key having been filled for the leaf at depth K that holds p. With
  /// c(e) the weight read at depth e divided by 2^((D-2)(e-1)), the scan from K upward stops at the
  /// first depth e where c(e) >= target and interpolates log-linearly between e and e + 1; above K it
  /// extrapolates by log2(c(K) / target), and below 1 by log2(c(1) / target).
  double fractionalDepth(const LookingKey& key, unsigned int K, const Point<double, D>& p) const;

  /// The density tree's construction pass for kernel radius Radius: every cell's summed moments,
  /// splatted at the cell's mean position at every depth j, weighted by s[j - 1].
  template <unsigned int Radius>
  void splatCells(const SampleFunctor<D>& samples, const OrderedSampler<D>& sampler, const double* s);

  /// Appends the raw image of the density tree (from the root) and then `target` as an 8-byte double.
  void write(BinaryStream& stream) const;

  /// The multilinear read at depth e of the window key holds for p's leaf (no range test).
  Info _sample(const LookingKey& key, unsigned int e, const Point<double, D>& p) const;

private:
  /// The weight alone of `_sample`.
  double _sampleWeight(const LookingKey& key, unsigned int e, const Point<double, D>& p) const;
  /// The function name messages print: "Orvel::GridSamples::TreeEstimator<3,2>::" followed by name.
  static std::string _functionName(const char* name);
};

extern template class TreeEstimator<3, 2>;
extern template class TreeEstimator<4, 2>;

} // namespace GridSamples
} // namespace Orvel
