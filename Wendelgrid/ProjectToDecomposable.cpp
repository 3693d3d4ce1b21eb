#include "Wendelgrid/ProjectToDecomposable.h"

#include "Tamber/Matrix.h"

#include <cfloat>
#include <cmath>

namespace Orvel::Wendel {

namespace {

/// A unit start vector: coordinates 1 - 2 (r1 32767 + r2) 2^-15 2^-15 from two draws each, redrawn until
/// the vector lies in the unit ball (and is not zero, which could not be normalised); then normalised
/// twice, the second pass correcting the first one's rounding.
template <unsigned int D>
Point<double, D> StartVector(RandomGenerator& random) {
  const double scale = std::ldexp(1.0, -15);
  Point<double, D> x;
  double squareNorm;
  do {
    for (unsigned int d = 0; d < D; d++) {
      // Not UnitDraw: this start weights the high draw by 32767, not 32768, and scales by 2^-30, not by
      // 1 / (2^30 - 1). Every projected 2-form, and so every output, depends on the exact start, so the
      // formula stays as it is; it still covers [-1, 1] closely enough for a start redrawn outside the ball.
      const int r1 = random.draw();
      const int r2 = random.draw();
      x[d] = 1 - 2.0 * (r1 * 32767 + r2) * scale * scale;
    }
    squareNorm = x.squareNorm();
  } while (squareNorm > 1 || squareNorm == 0);
  x /= std::sqrt(squareNorm);
  x /= std::sqrt(x.squareNorm());
  return x;
}

/// out = z / |z| for z = G w - (w . G w) w. False, leaving out unchanged, when z is zero (w in G's
/// kernel). A z whose squared norm is subnormal or overflows is first scaled by an exact power of two.
template <unsigned int D>
bool Step(const Matrix<double, D, D>& G, const Point<double, D>& w, Point<double, D>& out) {
  const Point<double, D> y = G * w;
  const double along = Point<double, D>::Dot(w, y);
  Point<double, D> z;
  for (unsigned int r = 0; r < D; r++) z[r] = y[r] - along * w[r];
  const double squareNorm = z.squareNorm();
  if (!(squareNorm >= DBL_MIN && squareNorm <= DBL_MAX)) {
    double largest = 0;
    for (unsigned int r = 0; r < D; r++) largest = std::fmax(largest, std::fabs(z[r]));
    if (largest == 0) return false;
    const int exponent = std::ilogb(largest);
    for (unsigned int r = 0; r < D; r++) z[r] = std::ldexp(z[r], -exponent);
    out = z / std::sqrt(z.squareNorm());
    return true;
  }
  out = z / std::sqrt(squareNorm);
  return true;
}

} // namespace

template <unsigned int D>
std::pair<Point<double, D>, Point<double, D>> ProjectToDecomposable(const Hat::SquareMatrix<double, D, 0>& M,
                                                                    unsigned int& cap, double tolerance,
                                                                    RandomGenerator& random) {
  using Form = Hat::SquareMatrix<double, D, 0>;
  double largest = 0;
  for (unsigned int i = 0; i < Form::Size; i++) largest = std::fmax(largest, std::fabs(M[i]));
  if (largest == 0) return {Point<double, D>(), Point<double, D>()};

  // Forms so far from unit size that |M|_F^2 or the squares in the steps' norms leave the normal range
  // (|M|_F^2 may even round to 0 or overflow) are iterated on the copy M 2^-e, with e even so that the
  // fourth root of the norm scales back exactly by 2^(e/2); all others exactly as given.
  Form form = M;
  double q = M.squareNorm();
  int halfExponent = 0;
  const double safeRange = std::ldexp(1.0, 800);
  if (!(q <= safeRange && q >= 1 / safeRange)) {
    int exponent = std::ilogb(largest);
    if (exponent % 2) exponent--;
    for (unsigned int i = 0; i < Form::Size; i++) form[i] = std::ldexp(M[i], -exponent);
    halfExponent = exponent / 2;
    q = form.squareNorm();
  }
  const Matrix<double, D, D> G = form.toMatrix();

  Point<double, D> x = StartVector<D>(random);
  Point<double, D> u, next;
  bool redrawn = false; // x is a start vector drawn after u was last computed
  for (unsigned int i = 0; i < cap; i++) {
    if (!Step(G, x, u) || !Step(G, u, next)) {
      x = StartVector<D>(random);
      redrawn = true;
      continue;
    }
    redrawn = false;
    next *= -1.0;
    if (tolerance > (x - next).squareNorm()) {
      cap = i;
      break;
    }
    x = next;
  }
  // The cap ran out right after a redraw: u belongs to an earlier vector (or is still zero), so pair the
  // new start vector with its own step. A start vector outside G's kernel always comes, since G is not 0.
  while (redrawn) {
    if (Step(G, x, u))
      redrawn = false;
    else
      x = StartVector<D>(random);
  }
  const double s = std::ldexp(std::sqrt(std::sqrt(q)), halfExponent);
  return {x * s, u * s};
}

template std::pair<Point<double, 3>, Point<double, 3>>
ProjectToDecomposable<3>(const Hat::SquareMatrix<double, 3, 0>&, unsigned int&, double, RandomGenerator&);
template std::pair<Point<double, 4>, Point<double, 4>>
ProjectToDecomposable<4>(const Hat::SquareMatrix<double, 4, 0>&, unsigned int&, double, RandomGenerator&);

} // namespace Orvel::Wendel
