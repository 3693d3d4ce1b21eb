/*
 * Compiles the density-tree code for D = 3 and D = 4: selected splatter members, then the whole
 * estimators, then the splatter kernels over the list of radii. Info3 and Info4 are declared at
 * file scope, so the kernel macros expanded after the namespace closes can name them too.
 */
#include "Include/TreeEstimator.inl"

namespace {
using Info3 = Orvel::GridSamples::DensityAndNoiseInfo<3>;
using Info4 = Orvel::GridSamples::DensityAndNoiseInfo<4>;
} // namespace

// The density trees use the splatter's construction, queries and kernels; `splat` and `evaluate` belong
// to the 2-form trees only.
namespace Orvel::GridSamples {
// Instantiated member by member, because instantiating the whole class would also compile splat
// and evaluate.
template TreeSplatter<3, Info3>::TreeSplatter(int);
template TreeSplatter<4, Info4>::TreeSplatter(int);
template TreeSplatter<3, Info3>::~TreeSplatter();
template TreeSplatter<4, Info4>::~TreeSplatter();
template const TreeSplatter<3, Info3>::Node*
TreeSplatter<3, Info3>::_queryLeaf(const Point<double, 3>&) const;
template const TreeSplatter<4, Info4>::Node*
TreeSplatter<4, Info4>::_queryLeaf(const Point<double, 4>&) const;
// The array bound is 2^D, one weight per corner: 8 for D = 3, 16 for D = 4.
template void TreeSplatter<3, Info3>::_cornerWeights(const unsigned short*, unsigned int,
                                                     const Point<double, 3>&, double (&)[8]);
template void TreeSplatter<4, Info4>::_cornerWeights(const unsigned short*, unsigned int,
                                                     const Point<double, 4>&, double (&)[16]);

template class TreeEstimator<3, 2>;
template class TreeEstimator<4, 2>;
} // namespace Orvel::GridSamples

#define WENDELGRID_DENSITY_KERNELS(R)                                                                        \
  WENDELGRID_SPLATTER_KERNEL(3, Info3, R)                                                                    \
  WENDELGRID_SPLATTER_KERNEL(4, Info4, R)

WENDELGRID_FOR_EACH_KERNEL_RADIUS(WENDELGRID_DENSITY_KERNELS)
