#include "Include/SystemEnergy.inl"

namespace Orvel {

// The energies and the constraint assembly for one hierarchical indexer type HI of dimension D.
#define WENDELGRID_SYSTEM_ENERGY_FOR(D, HI)                                                                  \
  template class SystemEnergy<D, Hat::Indexer<D, HI>>;                                                       \
  template class SingleCycleCascadicSystemEnergy<D, Hat::Indexer<D, HI>>;                                    \
  template Eigen::SparseMatrix<double> Hat::constraintMatrix<D, HI>(                                         \
      const Hat::ScalarFunctions<D>&, const Hat::Indexer<D, HI>&, const Hat::ConstraintFunctor<D>&,          \
      unsigned int);

WENDELGRID_SYSTEM_ENERGY_FOR(3, Hat::HierarchicalRegularIndexer<3>)
WENDELGRID_SYSTEM_ENERGY_FOR(4, Hat::HierarchicalRegularIndexer<4>)
WENDELGRID_SYSTEM_ENERGY_FOR(3, Hat::HierarchicalAdaptedIndexer<3>)
WENDELGRID_SYSTEM_ENERGY_FOR(4, Hat::HierarchicalAdaptedIndexer<4>)

#undef WENDELGRID_SYSTEM_ENERGY_FOR

} // namespace Orvel
