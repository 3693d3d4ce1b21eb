#pragma once

#include "Include/SquareMatrix.h"
#include "Tamber/Point.h"

#include <cstddef>
#include <utility>
#include <vector>

/// One input sample: its position (mapped into the unit cube in place by the set-up) and the skew part of
/// the matrix read with it, as a 2-form.
template <unsigned int D>
using Sample = std::pair<Orvel::Point<double, D>, Orvel::Hat::SquareMatrix<double, D, 0>>;

/// The callable through which the samples reach their consumers: it refers to the run's sample vector,
/// which outlives every holder of the functor, and returns sample i for i below the count.
template <unsigned int D>
class SampleFunctor {
public:
  explicit SampleFunctor(const std::vector<Sample<D>>& samples) : samples(&samples) {}
  const Sample<D>& operator()(size_t i) const { return (*samples)[i]; }
  size_t size() const { return samples->size(); }

private:
  const std::vector<Sample<D>>* samples;
};
