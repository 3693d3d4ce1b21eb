#include "Include/TreeSplatter.inl"

namespace Orvel::GridSamples {

template class TreeSplatter<3, Hat::SquareMatrix<double, 3, 0>>;
template class TreeSplatter<4, Hat::SquareMatrix<double, 4, 0>>;

} // namespace Orvel::GridSamples

namespace {
using Form3 = Orvel::Hat::SquareMatrix<double, 3, 0>;
using Form4 = Orvel::Hat::SquareMatrix<double, 4, 0>;
} // namespace

#define WENDELGRID_FORM_KERNELS(R)                                                                           \
  WENDELGRID_SPLATTER_KERNEL(3, Form3, R)                                                                    \
  WENDELGRID_SPLATTER_KERNEL(4, Form4, R)                                                                    \
  WENDELGRID_SPLATTER_SPLAT(3, Form3, R)                                                                     \
  WENDELGRID_SPLATTER_SPLAT(4, Form4, R)

WENDELGRID_FORM_KERNELS(0)
WENDELGRID_FORM_KERNELS(1)
WENDELGRID_FORM_KERNELS(2)
WENDELGRID_FORM_KERNELS(3)
WENDELGRID_FORM_KERNELS(4)
