#pragma once

#include "Include/SquareMatrix.h"
#include "Include/TreeSplatter.h"
#include "Tamber/Point.h"
#include "Tamber/Random.h"
#include "Wendelgrid/ProjectToDecomposable.h"

#include <cstdint>

namespace Orvel::Wendel {

/// The target 2-form of every element of the finest level: the splatted 2-form field at the element's
/// centre, or, with the projection switched on (a cap above 0), the decomposable 2-form that
/// ProjectToDecomposable makes of it. The reconstructor's finest energy calls it from parallel loops.
///
/// The projection's start vectors come from a generator private to the call, seeded from the element's
/// integer position, so a target depends on neither the thread nor the order in which elements are
/// visited, and the run's main generator is never drawn from a worker thread.
/// @code
///   FinestConstraint<3> finestConstraint(resolution, splatter, projectionCap, projectionTolerance);
///   Hat::SquareMatrix<double, 3, 0> target = finestConstraint(element, thread);
/// @endcode
/// Holds references only: the resolution, the splatter, the cap and the tolerance must outlive it.
template <unsigned int D>
class FinestConstraint {
  static_assert(D == 3 || D == 4, "targets exist for D = 3 and D = 4");

public:
  using Form = Hat::SquareMatrix<double, D, 0>;
  using Splatter = GridSamples::TreeSplatter<D, Form>;

  /// @param resolution the finest resolution 2^depth
  /// @param tree the splatted and rescaled 2-form tree
  /// @param projectionCap the projection's iteration cap; 0 switches the projection off
  /// @param projectionTolerance the projection's convergence threshold
  FinestConstraint(const unsigned int& resolution, const Splatter& tree, const unsigned int& projectionCap,
                   const double& projectionTolerance)
      : resolution(resolution), tree(tree), projectionCap(projectionCap),
        projectionTolerance(projectionTolerance) {}

  /// The target of the element at integer position e (each coordinate in 0 .. resolution - 1).
  /// @param thread the calling worker's number, below Orvel::ThreadPool::DefaultThreadCount
  Form operator()(const Point<int, D>& e, unsigned int thread) const {
    Point<double, D> center;
    for (unsigned int d = 0; d < D; d++) center[d] = (e[d] + 0.5) / double(resolution);
    const Form value = tree.evaluate(center, thread);
    if (projectionCap == 0) return value;

    unsigned int cap = projectionCap; // the converged iteration written back is not used
    RandomGenerator random(ElementSeed(e));
    const auto [a, b] = ProjectToDecomposable<D>(value, cap, projectionTolerance, random);
    Form target;
    for (unsigned int i = 0; i < Form::Size; i++) {
      const Hat::IndexPair& pair = Form::IndexPairs[i];
      target[i] = (b[pair.j] * a[pair.k] - a[pair.j] * b[pair.k]) * 0.5;
    }
    return target;
  }

  /// The seed of an element's generator: its coordinates mixed one after another (multiply-xorshift
  /// steps), so that neighbouring elements start from unrelated states.
  static uint32_t ElementSeed(const Point<int, D>& e) {
    uint32_t h = 0x9E3779B9u;
    for (unsigned int d = 0; d < D; d++) {
      h ^= uint32_t(e[d]);
      h *= 0x85EBCA6Bu;
      h ^= h >> 13;
      h *= 0xC2B2AE35u;
      h ^= h >> 16;
    }
    return h;
  }

private:
  const unsigned int& resolution;
  const Splatter& tree;
  const unsigned int& projectionCap;
  const double& projectionTolerance;
};

} // namespace Orvel::Wendel
