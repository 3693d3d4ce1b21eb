/*
 * Compiles the splatter for the 2-form payload in dimensions 3 and 4, with its radius-dependent
 * members, so that users of the header's extern declarations link to one copy.
 */
#include "Include/TreeSplatter.inl"

namespace Orvel::GridSamples {

template class TreeSplatter<3, Hat::SquareMatrix<double, 3, 0>>;
template class TreeSplatter<4, Hat::SquareMatrix<double, 4, 0>>;

} // namespace Orvel::GridSamples

namespace {
using Form3 = Orvel::Hat::SquareMatrix<double, 3, 0>;
using Form4 = Orvel::Hat::SquareMatrix<double, 4, 0>;
} // namespace

// Instantiating the class leaves out its member templates, hence an entry per radius; the aliases
// keep template commas from splitting macro arguments.
#define WENDELGRID_FORM_KERNELS(R)                                                                           \
  WENDELGRID_SPLATTER_KERNEL(3, Form3, R)                                                                    \
  WENDELGRID_SPLATTER_KERNEL(4, Form4, R)                                                                    \
  WENDELGRID_SPLATTER_SPLAT(3, Form3, R)                                                                     \
  WENDELGRID_SPLATTER_SPLAT(4, Form4, R)

WENDELGRID_FOR_EACH_KERNEL_RADIUS(WENDELGRID_FORM_KERNELS)
