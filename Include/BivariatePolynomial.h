#pragma once

#include "Tamber/Matrix.h"
#include "Tamber/Point.h"

namespace Orvel {

/// A polynomial P(s, t) of total degree at most N in two variables: the local model of the energy along
/// one or two directions. The coefficient c[i][j] of s^i t^j is stored at position i * (N + 1) + j (the
/// first index is the power of s), (N + 1)^2 doubles in all; every coefficient starts at 0. The level
/// energies return degree 2 (the change of the energy when one coefficient of each function moves) and
/// degree 4 (the energy along two directions); lower degrees arise as derivatives. A plain value that
/// lives on the stack: nothing allocates.
/// @code
///   BivariatePolynomial<2> p;
///   p[1][0] = 2; p[2][0] = 1; p[0][2] = 1;   // 2 s + s^2 + t^2
///   Point<double, 2> g = p.gradient(0, 0);    // (2, 0)
///   Matrix<double, 2, 2> H = p.hessian(0, 0); // [[2, 0], [0, 2]]
/// @endcode
/// @tparam N the total degree bound, at most 4
template <unsigned int N>
struct BivariatePolynomial {
  static_assert(N <= 4, "the energies use bivariate polynomials of degree at most 4");

  static constexpr unsigned int Degree = N;
  static constexpr unsigned int Size = (N + 1) * (N + 1);

  double coefficients[Size];

  /// The zero polynomial.
  BivariatePolynomial() : coefficients{} {}

  /// Row i of the coefficients, so that p[i][j] is c[i][j], the coefficient of s^i t^j.
  double* operator[](unsigned int i) { return coefficients + i * (N + 1); }
  const double* operator[](unsigned int i) const { return coefficients + i * (N + 1); }

  /// P(s, t) = sum over i, j of c[i][j] s^i t^j, by Horner's scheme in s over Horner's schemes in t.
  double operator()(double s, double t) const {
    double value = 0;
    for (unsigned int i = N + 1; i-- > 0;) {
      double row = 0;
      for (unsigned int j = N + 1; j-- > 0;) row = row * t + (*this)[i][j];
      value = value * s + row;
    }
    return value;
  }

  /// dP/ds: the coefficient (a, b) is (a + 1) c[a + 1][b].
  BivariatePolynomial<(N > 0 ? N - 1 : 0)> ds() const {
    BivariatePolynomial<(N > 0 ? N - 1 : 0)> derivative;
    if constexpr (N > 0)
      for (unsigned int a = 0; a < N; a++)
        for (unsigned int b = 0; b + a < N; b++) derivative[a][b] = (a + 1) * (*this)[a + 1][b];
    return derivative;
  }

  /// dP/dt: the coefficient (a, b) is (b + 1) c[a][b + 1].
  BivariatePolynomial<(N > 0 ? N - 1 : 0)> dt() const {
    BivariatePolynomial<(N > 0 ? N - 1 : 0)> derivative;
    if constexpr (N > 0)
      for (unsigned int a = 0; a < N; a++)
        for (unsigned int b = 0; b + a < N; b++) derivative[a][b] = (b + 1) * (*this)[a][b + 1];
    return derivative;
  }

  /// (dP/ds, dP/dt) at (s, t), from the two derivative polynomials; (c[1][0], c[0][1]) at (0, 0).
  Point<double, 2> gradient(double s, double t) const {
    Point<double, 2> g;
    if constexpr (N > 0) {
      g[0] = ds()(s, t);
      g[1] = dt()(s, t);
    }
    return g;
  }

  /// The symmetric Hessian at (s, t): column k holds the gradient of the k-th derivative polynomial
  /// (k = 0: d/ds, k = 1: d/dt), and both off-diagonal entries are then replaced by their mean, so that
  /// rounding in the two mixed derivatives never makes the matrix unsymmetric. At (0, 0) of a degree-2
  /// polynomial it is [[2 c[2][0], c[1][1]], [c[1][1], 2 c[0][2]]].
  Matrix<double, 2, 2> hessian(double s, double t) const {
    Matrix<double, 2, 2> H;
    if constexpr (N > 0) {
      const Point<double, 2> column0 = ds().gradient(s, t), column1 = dt().gradient(s, t);
      H(0, 0) = column0[0];
      H(1, 0) = column0[1];
      H(0, 1) = column1[0];
      H(1, 1) = column1[1];
      const double mixed = (H(1, 0) + H(0, 1)) / 2;
      H(1, 0) = H(0, 1) = mixed;
    }
    return H;
  }
};

} // namespace Orvel
