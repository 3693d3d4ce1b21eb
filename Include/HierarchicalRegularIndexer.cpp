/*
 * Generates the complete-grid indexer for the two dimensions declared extern in its header.
 */
#include "Include/HierarchicalRegularIndexer.inl"

namespace Orvel::Hat {
template class HierarchicalRegularIndexer<3>;
template class HierarchicalRegularIndexer<4>;
} // namespace Orvel::Hat
