#include "Include/Hat.products.inl"
#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"

namespace Orvel::Hat {

template struct ProductFunctions<3, 0>;
template struct ProductFunctions<4, 0>;
template struct ProductFunctions<3, 0>::FullIntegrationStencil<double>;
template struct ProductFunctions<4, 0>::FullIntegrationStencil<double>;

// The wedge operator for one hierarchical indexer type HI of dimension D.
#define WENDELGRID_PRODUCT_FUNCTIONS_FOR(D, HI)                                                              \
  template double ProductFunctions<D, 0>::operator()<HI>(                                                    \
      const Indexer<D, HI>&, const ProductStencil&, const Eigen::VectorXd&, const Eigen::VectorXd&,          \
      const Eigen::VectorXd&, const Eigen::VectorXd&, unsigned int) const;

WENDELGRID_PRODUCT_FUNCTIONS_FOR(3, HierarchicalRegularIndexer<3>)
WENDELGRID_PRODUCT_FUNCTIONS_FOR(4, HierarchicalRegularIndexer<4>)
WENDELGRID_PRODUCT_FUNCTIONS_FOR(3, HierarchicalAdaptedIndexer<3>)
WENDELGRID_PRODUCT_FUNCTIONS_FOR(4, HierarchicalAdaptedIndexer<4>)

#undef WENDELGRID_PRODUCT_FUNCTIONS_FOR

} // namespace Orvel::Hat
