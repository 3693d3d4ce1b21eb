/*
 * Instantiates the product tables, the stencils and the quartic form for the supported dimensions
 * and indexers.
 */
#include "Include/Hat.products.inl"
#include "Include/Systems.h"

namespace Orvel::Hat {

template struct ProductFunctions<3, 0>;
template struct ProductFunctions<4, 0>;
// Instantiating the enclosing struct leaves its member templates out, so the stencil needs its own
// lines.
template struct ProductFunctions<3, 0>::FullIntegrationStencil<double>;
template struct ProductFunctions<4, 0>::FullIntegrationStencil<double>;

// The wedge operator for one hierarchical indexer type HI of dimension D.
#define WENDELGRID_PRODUCT_FUNCTIONS_FOR(PREFIX, D, HI)                                                      \
  PREFIX template double ProductFunctions<D, 0>::operator()<HI>(                                             \
      const Indexer<D, HI>&, const ProductStencil&, const Eigen::VectorXd&, const Eigen::VectorXd&,          \
      const Eigen::VectorXd&, const Eigen::VectorXd&, unsigned int) const;

// The empty prefix makes these definitions; the operator is a template over HI, so each system's
// indexer needs one.
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_PRODUCT_FUNCTIONS_FOR, )

#undef WENDELGRID_PRODUCT_FUNCTIONS_FOR

} // namespace Orvel::Hat
