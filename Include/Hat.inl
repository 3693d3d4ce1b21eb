#include "Include/Hat.h"

#include "Include/SquareMatrix.h"
#include "Tamber/Message.h"

#include <cmath>

namespace Orvel::Hat {

namespace Internal {
/// The qualified name of ElementFunction<D>::d, as its messages print it.
template <unsigned int D>
constexpr const char* ElementFunctionDName =
    D == 3 ? "Orvel::Hat::ElementFunction<3>::d" : "Orvel::Hat::ElementFunction<4>::d";

/// The product of the integers m .. n as a double; 1 when n < m.
constexpr double IntegerProduct(int m, int n) {
  double product = 1.0;
  for (int i = m; i <= n; i++) product *= double(i);
  return product;
}

/// The Beta integral of x^a (1 - x)^b on [0,1], a! b! / (a + b + 1)!, formed as
/// (1 * ... * min(a, b)) / ((max(a, b) + 1) * ... * (a + b + 1)).
constexpr double BetaIntegral(int a, int b) {
  return IntegerProduct(1, a < b ? a : b) / IntegerProduct((a > b ? a : b) + 1, a + b + 1);
}

/// The Beta integrals of the exponents the cell tables meet (up to 4: products of four gradient
/// entries), computed once at compile time with the same operations, hence the same doubles.
constexpr int BetaTableSize = 5;
struct BetaTable {
  double value[BetaTableSize][BetaTableSize];
  constexpr BetaTable() : value{} {
    for (int a = 0; a < BetaTableSize; a++)
      for (int b = 0; b < BetaTableSize; b++) value[a][b] = BetaIntegral(a, b);
  }
};
inline constexpr BetaTable Betas{};

/// res^k as the C library's pow gives it. For k <= 2 and res below 2^26 the power is an integer below
/// 2^52, which pow returns exactly, so the products give the same double without the call.
inline double ResolutionPower(double r, unsigned int res, int k) {
  if (k == 0) return 1.0;
  if (k == 1) return r;
  if (k == 2 && res < (1u << 26)) return r * r;
  return std::pow(r, double(k));
}
} // namespace Internal

template <unsigned int D>
ElementFunction<D>::ElementFunction() : coefficient(0.0), xPower{}, oneMinusXPower{}, derivative{} {}

template <unsigned int D>
ElementFunction<D>::ElementFunction(const Point<int, D>& cell, const Point<int, D>& vertex)
    : ElementFunction() {
  // In 64 bits, so that vertex +- 1 cannot overflow for any position.
  for (unsigned int d = 0; d < D; d++)
    if (int64_t(cell[d]) < int64_t(vertex[d]) - 1 || int64_t(cell[d]) >= int64_t(vertex[d]) + 1) return;
  coefficient = 1.0;
  for (unsigned int d = 0; d < D; d++) {
    if (vertex[d] == cell[d]) oneMinusXPower[d] = 1; // the vertex is the lower corner along d
    if (vertex[d] == cell[d] + 1) xPower[d] = 1;     // the vertex is the upper corner along d
  }
}

template <unsigned int D>
typename ElementFunction<D>::Gradient ElementFunction<D>::d() const {
  Gradient gradient;
  for (unsigned int i = 0; i < D; i++) {
    if (derivative[i] != 0)
      ExitWithError(Internal::kHatFile, 152, Internal::ElementFunctionDName<D>,
                    "Cannot compute second derivative");
    ElementFunction& partial = gradient[i];
    if (xPower[i] > 0) {
      if (oneMinusXPower[i] > 0)
        ExitWithError(Internal::kHatFile, 153, Internal::ElementFunctionDName<D>,
                      "Derivative is not an ElementFunction");
      partial = *this;
      partial.coefficient *= partial.xPower[i];
      partial.xPower[i]--;
      partial.derivative[i] = 1;
    } else if (oneMinusXPower[i] > 0) {
      partial = *this;
      partial.coefficient *= -partial.oneMinusXPower[i];
      partial.oneMinusXPower[i]--;
      partial.derivative[i] = 1;
    }
    // Otherwise (only the zero function) the entry stays the zero function.
  }
  return gradient;
}

template <unsigned int D>
double ElementFunction<D>::integral(unsigned int res) const {
  const double r = double(res);
  double value = coefficient;
  for (unsigned int d = 0; d < D; d++) {
    const int a = xPower[d], b = oneMinusXPower[d];
    const bool tabulated = a >= 0 && b >= 0 && a < Internal::BetaTableSize && b < Internal::BetaTableSize;
    const double beta = tabulated ? Internal::Betas.value[a][b] : Internal::BetaIntegral(a, b);
    value *= beta * Internal::ResolutionPower(r, res, derivative[d]) / r;
  }
  return value;
}

template <unsigned int D>
ElementFunction<D> ElementFunction<D>::operator*(const ElementFunction& other) const {
  ElementFunction product;
  product.coefficient = coefficient * other.coefficient;
  for (unsigned int d = 0; d < D; d++) {
    product.xPower[d] = xPower[d] + other.xPower[d];
    product.oneMinusXPower[d] = oneMinusXPower[d] + other.oneMinusXPower[d];
    product.derivative[d] = derivative[d] + other.derivative[d];
  }
  return product;
}

template <unsigned int D>
typename ElementFunction<D>::WedgeTerms ElementFunction<D>::Wedge(const Gradient& g, const Gradient& h) {
  WedgeTerms terms;
  for (unsigned int i = 0; i < PairCount; i++) {
    const IndexPair& pair = SquareMatrix<double, D, 0>::IndexPairs[i];
    terms[0][i] = g[pair.k] * h[pair.j];
    terms[0][i].coefficient *= 0.5;
    terms[1][i] = g[pair.j] * h[pair.k];
    terms[1][i].coefficient *= -1.0;
    terms[1][i].coefficient *= 0.5;
  }
  return terms;
}

} // namespace Orvel::Hat
