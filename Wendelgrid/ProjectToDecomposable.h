#pragma once

#include "Include/SquareMatrix.h"
#include "Tamber/Point.h"
#include "Tamber/Random.h"

#include <utility>

namespace Orvel::Wendel {

/// The decomposable 2-form nearest in direction to M, as two vectors (a, b) whose wedge it is: a power
/// iteration with the full skew-symmetric matrix G of M (x' = -step(step(x)), step(w) being G w made
/// perpendicular to w and normalised) turns a random start vector x into the plane of G's largest
/// singular value; then a = s x and b = s step(x) with s = |M|_F^(1/2). The 2-form with entries
/// (b_j a_k - a_j b_k) / 2 then has the Frobenius norm |M|_F / sqrt(2); for D = 3, where every 2-form is
/// decomposable, it is -M / sqrt(2).
///
/// The start vector takes 2 D draws of random per attempt (x_d = 1 - 2 (r1 32767 + r2) 2^-30, redrawn
/// until 0 < |x|^2 <= 1), so the result is a function of M and the generator's state. A start vector or
/// iterate in G's kernel, where step would divide by zero, is replaced by a fresh start vector (this
/// takes one iteration of the cap; when it took the last one, b is s step(x) of the fresh vector, not a
/// left-over of an earlier one); forms so small or so large that the squares in the norms would underflow
/// or overflow are iterated on a copy rescaled by an exact power of two. The zero form gives a = b = 0
/// without drawing.
/// @param cap the iteration cap; on convergence it receives the number (from 0) of the iteration that
///   converged, else it is left unchanged
/// @param tolerance convergence when tolerance > |x - x'|^2
template <unsigned int D>
std::pair<Point<double, D>, Point<double, D>> ProjectToDecomposable(const Hat::SquareMatrix<double, D, 0>& M,
                                                                    unsigned int& cap, double tolerance,
                                                                    RandomGenerator& random);

extern template std::pair<Point<double, 3>, Point<double, 3>>
ProjectToDecomposable<3>(const Hat::SquareMatrix<double, 3, 0>&, unsigned int&, double, RandomGenerator&);
extern template std::pair<Point<double, 4>, Point<double, 4>>
ProjectToDecomposable<4>(const Hat::SquareMatrix<double, 4, 0>&, unsigned int&, double, RandomGenerator&);

} // namespace Orvel::Wendel
