#pragma once

#include "Include/Sample.h"
#include "Tamber/Point.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvel {

/// One occupied cell of the sampler's grid and the samples in it.
template <unsigned int D>
struct OrderedSamplerCell {
  Point<int, D> cell;                ///< integer position, each coordinate in 0 .. res - 1
  std::vector<size_t> sampleIndices; ///< never empty, ascending
};

/// The samples grouped by the cell of a regular grid of res^D cells over the unit cube that holds each
/// sample's position. Only occupied cells are listed, each once, in increasing lexicographic order of
/// `cell` (coordinate 0 most significant); within a cell the sample indices ascend, which fixes the order
/// in which later passes sum over a cell's samples. Built once, then only read (safely from many
/// threads).
///
/// Cell rule, per dimension: floor(p_d * res) clamped to 0 .. res - 1, the clamping done in double before
/// the conversion to int; a coordinate that is NaN lands in cell 0.
/// @code
///   OrderedSampler<3> sampler(SampleFunctor<3>(samples), samples.size(), 1u << depth);
///   for (size_t k = 0; k < sampler.size(); k++)
///     for (size_t i : sampler[k].sampleIndices) visit(sampler[k].cell, samples[i]);
/// @endcode
template <unsigned int D>
class OrderedSampler : public std::vector<OrderedSamplerCell<D>> {
  static_assert(D == 3 || D == 4, "the sampler exists for D = 3 and D = 4");

public:
  using Entry = OrderedSamplerCell<D>;

  /// Groups samples(0) .. samples(count - 1) by cell; res (at least 1) is the number of cells per
  /// dimension. Only the positions are read; neither the samples nor the functor are kept.
  OrderedSampler(const SampleFunctor<D>& samples, size_t count, uint32_t res);

  /// The cell of a position for the given resolution.
  static Point<int, D> CellOf(const Point<double, D>& position, uint32_t res);
};

extern template class OrderedSampler<3>;
extern template class OrderedSampler<4>;

} // namespace Orvel
