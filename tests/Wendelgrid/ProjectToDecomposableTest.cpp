#include "Wendelgrid/ProjectToDecomposable.h"

#include "Tamber/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

using Orvel::Point;
using Orvel::RandomGenerator;
using Orvel::Wendel::ProjectToDecomposable;

namespace {

template <unsigned int D>
using Form = Orvel::Hat::SquareMatrix<double, D, 0>;

template <unsigned int D>
Form<D> F(std::initializer_list<double> values) {
  Form<D> m;
  unsigned int i = 0;
  for (double v : values) m[i++] = v;
  return m;
}

/// The 2-form (b_j a_k - a_j b_k) / 2 of the two vectors, as the target field composes it.
template <unsigned int D>
Form<D> Wedge(const Point<double, D>& a, const Point<double, D>& b) {
  Form<D> m;
  for (unsigned int i = 0; i < Form<D>::Size; i++) {
    const auto& pair = Form<D>::IndexPairs[i];
    m[i] = (b[pair.j] * a[pair.k] - a[pair.j] * b[pair.k]) * 0.5;
  }
  return m;
}

/// The first start vector a generator seeded with seed gives, after `earlier` start vectors drawn
/// before it: coordinates 1 - k / 2^29 for k = r1 * 32767 + r2, redrawn until inside the unit ball,
/// normalised twice.
template <unsigned int D>
Point<double, D> FirstStartVector(uint32_t seed, unsigned int earlier = 0) {
  RandomGenerator random(seed);
  Point<double, D> x;
  for (unsigned int n = 0; n <= earlier; n++) {
    do {
      for (unsigned int d = 0; d < D; d++) {
        const double k = random.draw() * 32767.0;
        x[d] = 1 - (k + random.draw()) / 536870912.0;
      }
    } while (x.squareNorm() > 1);
    x /= std::sqrt(x.squareNorm());
    x /= std::sqrt(x.squareNorm());
  }
  return x;
}

/// The 2-form of D = 3 whose G has x in its kernel exactly: every row of G x is a sum of two products
/// that cancel exactly, so a step from x would divide zero by zero.
Form<3> FormWithKernel(const Point<double, 3>& x) {
  return F<3>({x[2], -x[1], x[0]});
}

template <unsigned int D>
Form<D> Project(const Form<D>& m, uint32_t seed, unsigned int& cap) {
  RandomGenerator random(seed);
  const auto [a, b] = ProjectToDecomposable<D>(m, cap, 1e-10, random);
  return Wedge<D>(a, b);
}

template <unsigned int D>
void ExpectForm(const Form<D>& actual, const Form<D>& expected, double tolerance) {
  for (unsigned int i = 0; i < Form<D>::Size; i++) {
    EXPECT_TRUE(std::isfinite(actual[i])) << i;
    EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
  }
}

} // namespace

TEST(ProjectToDecomposableTest, EveryThreeDimensionalFormComesBackAsMinusItsHalfRootTwo) {
  const std::vector<Form<3>> forms = {F<3>({1, 0, 0}), F<3>({0, 0, -2.5}), F<3>({0.3, -0.7, 1.1}),
                                      F<3>({1e-3, 4, 2})};
  for (uint32_t seed : {1u, 7u, 123456u})
    for (const Form<3>& m : forms) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", form " + std::to_string(m[0]));
      unsigned int cap = 1000;
      ExpectForm<3>(Project<3>(m, seed, cap), m * (-1 / std::sqrt(2.0)), 1e-12 * std::sqrt(m.squareNorm()));
      EXPECT_LT(cap, 1000u);
    }
}

TEST(ProjectToDecomposableTest, FourDimensionalFormsTurnIntoTheirDominantPlane) {
  struct Case {
    Form<4> m, expected;
  };
  const double r2 = std::sqrt(2.0);
  const std::vector<Case> cases = {
      {F<4>({2, 0, 0, 0, 0, 0}), F<4>({-2 / r2, 0, 0, 0, 0, 0})},
      {F<4>({0, 0, 0, 0, 0, -1.5}), F<4>({0, 0, 0, 0, 0, 1.5 / r2})},
      // Singular values 3 and 1: the whole norm sqrt(20) / sqrt(2) goes to the plane of e0, e1.
      {F<4>({3, 0, 0, 0, 0, 1}), F<4>({-std::sqrt(5.0), 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases)
    for (uint32_t seed : {3u, 99u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      unsigned int cap = 1000;
      ExpectForm<4>(Project<4>(c.m, seed, cap), c.expected, 1e-4);
    }
}

TEST(ProjectToDecomposableTest, TheZeroFormStaysZeroWithoutDrawing) {
  RandomGenerator random(42);
  unsigned int cap = 1000;
  const auto [a, b] = ProjectToDecomposable<4>(Form<4>(), cap, 1e-10, random);
  for (unsigned int d = 0; d < 4; d++) {
    EXPECT_EQ(a[d], 0.0);
    EXPECT_EQ(b[d], 0.0);
  }
  EXPECT_EQ(cap, 1000u);
  EXPECT_EQ(random.draw(), RandomGenerator(42).draw());
}

TEST(ProjectToDecomposableTest, AStartVectorInThePlaneConvergesAtOnce) {
  const uint32_t seed = 2024;
  const Point<double, 3> x = FirstStartVector<3>(seed);
  // A unit vector perpendicular to x; the plane of x and y is the form's plane.
  Point<double, 3> y;
  y[0] = -x[1];
  y[1] = x[0];
  y /= std::sqrt(y.squareNorm());
  const Form<3> m = Wedge<3>(x, y) * 4.0;
  unsigned int cap = 1;
  RandomGenerator random(seed);
  const auto [a, b] = ProjectToDecomposable<3>(m, cap, 1e-10, random);
  EXPECT_EQ(cap, 0u);
  const double s = std::sqrt(std::sqrt(m.squareNorm()));
  for (unsigned int d = 0; d < 3; d++) EXPECT_EQ(a[d], s * x[d]) << d; // x itself, not the iterate
  (void)b;
}

TEST(ProjectToDecomposableTest, EqualSingularValuesKeepTheStartVector) {
  const uint32_t seed = 77;
  const Form<4> m = F<4>({1, 0, 0, 0, 0, 1});
  unsigned int cap = 1000;
  RandomGenerator random(seed);
  const auto [a, b] = ProjectToDecomposable<4>(m, cap, 1e-10, random);
  EXPECT_EQ(cap, 0u);
  const Point<double, 4> x = FirstStartVector<4>(seed);
  const double s = std::sqrt(std::sqrt(m.squareNorm()));
  for (unsigned int d = 0; d < 4; d++) EXPECT_NEAR(a[d] / s, x[d], 1e-15) << d;
  const Form<4> result = Wedge<4>(a, b);
  EXPECT_NEAR(result.squareNorm(), m.squareNorm() / 2, 1e-12);
}

TEST(ProjectToDecomposableTest, ACapThatIsNotReachedStaysUnchanged) {
  unsigned int cap = 3;
  Project<4>(F<4>({1.01, 0, 0, 0, 0, 1}), 5, cap);
  EXPECT_EQ(cap, 3u);
}

TEST(ProjectToDecomposableTest, AStartVectorInTheKernelIsDrawnAgain) {
  // G x = 0 for the first start vector x: the first step would divide zero by zero.
  for (uint32_t seed : {1u, 8u, 31337u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Form<3> m = FormWithKernel(FirstStartVector<3>(seed));
    unsigned int cap = 1000;
    ExpectForm<3>(Project<3>(m, seed, cap), m * (-1 / std::sqrt(2.0)), 1e-12);
  }
}

TEST(ProjectToDecomposableTest, FormsFarFromUnitSizeStayFinite) {
  for (double scale : {1e-160, 1e-300, 1e160, 1e300}) {
    SCOPED_TRACE(scale);
    const Form<3> m3 = F<3>({0.3, -0.7, 1.1}) * scale;
    unsigned int cap = 1000;
    ExpectForm<3>(Project<3>(m3, 9, cap), m3 * (-1 / std::sqrt(2.0)), 1e-12 * scale);
    const Form<4> m4 = F<4>({2, 0, 0, 0, 0, 0}) * scale;
    cap = 1000;
    ExpectForm<4>(Project<4>(m4, 9, cap), m4 * (-1 / std::sqrt(2.0)), 1e-12 * scale);
  }
}

TEST(ProjectToDecomposableTest, ARedrawInTheLastIterationPairsTheNewStartVectorWithItsStep) {
  // Cap 1 and a first start vector in G's kernel: the only iteration draws a second start vector and
  // the cap runs out. The pair must still be that vector and its own step, not a zero b.
  for (uint32_t seed : {1u, 8u, 31337u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Form<3> m = FormWithKernel(FirstStartVector<3>(seed));
    unsigned int cap = 1;
    RandomGenerator random(seed);
    const auto [a, b] = ProjectToDecomposable<3>(m, cap, 1e-10, random);
    EXPECT_EQ(cap, 1u);
    const double s = std::sqrt(std::sqrt(m.squareNorm()));
    const Point<double, 3> x = FirstStartVector<3>(seed, 1);
    const Point<double, 3> y = m.toMatrix() * x;
    const double length = std::sqrt(y.squareNorm());
    for (unsigned int d = 0; d < 3; d++) {
      EXPECT_NEAR(a[d], s * x[d], 1e-15) << d;
      EXPECT_NEAR(b[d], s * y[d] / length, 1e-12) << d;
    }
    // a and b are perpendicular and of one length, so their form keeps half the squared norm.
    EXPECT_NEAR(Wedge<3>(a, b).squareNorm(), m.squareNorm() / 2, 1e-12);
  }
}
