/*
 * Emits the adapted indexer's code once for both dimensions the header declares extern.
 */
#include "Include/Hat.adaptive.inl"

namespace Orvel::Hat {
template class HierarchicalAdaptedIndexer<3>;
template class HierarchicalAdaptedIndexer<4>;
} // namespace Orvel::Hat
