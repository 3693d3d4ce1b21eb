#pragma once

#include "Tamber/Point.h"

#include <array>
#include <cstdint>

namespace Orvel::Hat {

namespace Internal {
/// The source label of the element functions' reports.
inline constexpr const char* kHatFile = "Include/Hat";
} // namespace Internal

/// One monomial on one grid cell, in the cell's local coordinates x in [0,1]^D:
///   coefficient * prod_d x_d^xPower[d] * (1 - x_d)^oneMinusXPower[d],
/// with derivative[d] derivatives along coordinate d already taken in global coordinates. The restriction
/// of a hat function to a cell is such a monomial, and so are its partial derivatives and the products of
/// those; `integral` integrates them exactly, which is how the cell integral tables of the hat basis are
/// built. The zero function has coefficient 0 and all exponents and counts 0. A plain value.
/// @code
///   ElementFunction<3> phi(cell, vertex);              // the hat of `vertex` on `cell`
///   std::array<ElementFunction<3>, 3> grad = phi.d();
///   double e = (grad[0] * grad[0]).integral(res);       // integral of (d phi / dX_0)^2 over one cell
/// @endcode
template <unsigned int D>
struct ElementFunction {
  static_assert(D == 3 || D == 4, "element functions exist for D = 3 and D = 4");

  /// Number of independent components of a 2-form, D(D-1)/2.
  static constexpr unsigned int PairCount = D * (D - 1) / 2;

  using Gradient = std::array<ElementFunction, D>;
  /// The two monomials of each 2-form component: [0][i] and [1][i] sum to component i.
  using WedgeTerms = std::array<std::array<ElementFunction, PairCount>, 2>;

  double coefficient;
  int32_t xPower[D];
  int32_t oneMinusXPower[D];
  /// Derivatives taken along each coordinate: 0 for a restricted hat, 1 after `d`, 2 in a product of two
  /// functions differentiated along the same coordinate.
  int32_t derivative[D];

  /// The zero function.
  ElementFunction();

  /// The restriction to the cell at `cell` of the hat function of the vertex at `vertex` (both integer
  /// grid positions): zero unless vertex_d - 1 <= cell_d < vertex_d + 1 in every coordinate, else the
  /// product over d of (1 - x_d) where the vertex is the cell's lower corner along d and x_d where it is
  /// the upper one.
  ElementFunction(const Point<int, D>& cell, const Point<int, D>& vertex);

  /// The gradient: entry i is the derivative along coordinate i, in global coordinates once `integral`
  /// applies the resolution. Ends the process with "Cannot compute second derivative" if a derivative was
  /// already taken along some coordinate, and with "Derivative is not an ElementFunction" if a coordinate
  /// carries both x and (1 - x); neither happens to a fresh restriction of a hat.
  Gradient d() const;

  /// The exact integral over one cell of a grid of resolution `res`, in global coordinates: per
  /// coordinate the Beta integral a! b! / (a + b + 1)!, times res per derivative (d/dX = res d/dx),
  /// divided by res (the cell's width).
  double integral(unsigned int res) const;

  /// The product: coefficients multiplied, exponents and derivative counts added.
  ElementFunction operator*(const ElementFunction& other) const;

  /// The 2-form of two gradients: component i, for the i-th index pair (j, k), k < j, of the 2-form type,
  /// is 1/2 (g_k h_j - g_j h_k), held as the two monomials [0][i] = 1/2 g_k h_j and [1][i] = -1/2 g_j h_k.
  static WedgeTerms Wedge(const Gradient& g, const Gradient& h);
};

extern template struct ElementFunction<3>;
extern template struct ElementFunction<4>;

} // namespace Orvel::Hat
