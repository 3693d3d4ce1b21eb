/*
 * Generates the scalar hat basis code for D = 3 and D = 4 in one place, matching the extern
 * template declarations that keep including files from instantiating it again.
 */
#include "Include/Hat.scalars.inl"
#include "Include/Systems.h"

namespace Orvel::Hat {

template struct ScalarFunctions<3>;
template struct ScalarFunctions<4>;
// Instantiating ScalarFunctions does not instantiate its member templates, so the stencil needs
// its own lines.
template struct ScalarFunctions<3>::FullIntegrationStencil<double, 0>;
template struct ScalarFunctions<4>::FullIntegrationStencil<double, 0>;

// The scalar operator and the prolongation for one hierarchical indexer type HI of dimension D.
#define WENDELGRID_SCALAR_FUNCTIONS_FOR(PREFIX, D, HI)                                                       \
  PREFIX template double ScalarFunctions<D>::operator()<HI>(const Indexer<D, HI>&, const ScalarStencil&,     \
                                                            const Eigen::VectorXd&, const Eigen::VectorXd&,  \
                                                            unsigned int) const;                             \
  PREFIX template Eigen::SparseMatrix<double> ScalarFunctions<D>::prolongation<HI>(                          \
      const Indexer<D, HI>&, size_t, unsigned int) const;

// The empty last argument fills PREFIX, which makes these instantiation definitions; extern there
// would only declare them.
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_SCALAR_FUNCTIONS_FOR, )

#undef WENDELGRID_SCALAR_FUNCTIONS_FOR

} // namespace Orvel::Hat
