/*
 * Generates the grouping of samples by grid cell for D = 3 and D = 4.
 */
#include "Include/OrderedSampler.inl"

namespace Orvel {

template class OrderedSampler<3>;
template class OrderedSampler<4>;

} // namespace Orvel
