#include "Include/Hat.h"

#include "HatTestGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using HatTest::P;
using Orvel::Point;
using Orvel::Hat::ElementFunction;

namespace {

/// The value of an element function at local coordinates x (the derivative counts do not change it).
template <unsigned int D>
double Evaluate(const ElementFunction<D>& f, const std::array<double, D>& x) {
  double value = f.coefficient;
  for (unsigned int d = 0; d < D; d++)
    value *= std::pow(x[d], f.xPower[d]) * std::pow(1.0 - x[d], f.oneMinusXPower[d]);
  return value;
}

/// integral over [0,1] of x^a (1 - x)^b by Gauss-Legendre quadrature with enough points to be exact.
double BetaByQuadrature(int a, int b) {
  // Four points integrate degree 7 exactly; the cases below stay within that.
  const double u = std::sqrt(3.0 / 7 - 2.0 / 7 * std::sqrt(6.0 / 5)),
               v = std::sqrt(3.0 / 7 + 2.0 / 7 * std::sqrt(6.0 / 5));
  const double wu = (18 + std::sqrt(30.0)) / 36, wv = (18 - std::sqrt(30.0)) / 36;
  const double nodes[4] = {-v, -u, u, v}, weights[4] = {wv, wu, wu, wv};
  double sum = 0;
  for (int i = 0; i < 4; i++) {
    const double x = 0.5 * (nodes[i] + 1);
    sum += 0.5 * weights[i] * std::pow(x, a) * std::pow(1 - x, b);
  }
  return sum;
}

template <typename DimensionType>
class ElementFunctionTest : public ::testing::Test {};
TYPED_TEST_SUITE(ElementFunctionTest, HatTest::Dimensions);

} // namespace

TYPED_TEST(ElementFunctionTest, RestrictionToACell) {
  constexpr unsigned int D = TypeParam::value;
  const Point<int, D> cell = HatTest::Constant<D>(2);
  // The vertex at the cell's lower corner in coordinate 0 and at its upper corner elsewhere.
  Point<int, D> vertex = HatTest::Constant<D>(3);
  vertex[0] = 2;
  const ElementFunction<D> phi(cell, vertex);
  EXPECT_EQ(phi.coefficient, 1.0);
  EXPECT_EQ(phi.oneMinusXPower[0], 1);
  EXPECT_EQ(phi.xPower[0], 0);
  for (unsigned int d = 1; d < D; d++) {
    EXPECT_EQ(phi.xPower[d], 1);
    EXPECT_EQ(phi.oneMinusXPower[d], 0);
  }
  for (unsigned int d = 0; d < D; d++) EXPECT_EQ(phi.derivative[d], 0);

  // Vertices that are not corners of the cell restrict to the zero function: its gradient is zero and
  // every integral of it vanishes.
  for (int away : {-1, 2, 4}) {
    Point<int, D> far = vertex;
    far[D - 1] = 2 + away;
    if (away == -1) far[D - 1] = 1;
    const ElementFunction<D> zero(cell, far);
    SCOPED_TRACE(far);
    EXPECT_EQ(zero.coefficient, 0.0);
    for (const ElementFunction<D>& partial : zero.d()) {
      EXPECT_EQ(partial.coefficient, 0.0);
      EXPECT_EQ(partial.integral(4), 0.0);
      for (unsigned int d = 0; d < D; d++)
        EXPECT_EQ(partial.xPower[d] + partial.oneMinusXPower[d] + partial.derivative[d], 0);
    }
  }
}

TYPED_TEST(ElementFunctionTest, GradientMatchesTheHatSlopes) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int res = 4;
  // For every corner of a cell, the local derivative of each gradient entry (times res once integrated)
  // is the slope of the hat: compare the entries' values with the independent reference gradient.
  for (unsigned int c = 0; c < Orvel::Hat::CornerCount<D>; c++) {
    Point<int, D> vertex;
    for (unsigned int d = 0; d < D; d++) vertex[d] = 1 + int((c >> (D - 1 - d)) & 1);
    const auto gradient = ElementFunction<D>(HatTest::Constant<D>(1), vertex).d();
    HatTest::ForEachQuadraturePoint<D>([&](const std::array<double, D>& t, double) {
      const std::array<double, D> reference = HatTest::HatGradient<D>(c, t, res);
      for (unsigned int d = 0; d < D; d++) {
        EXPECT_NEAR(Evaluate<D>(gradient[d], t) * res, reference[d], 1e-14);
        EXPECT_EQ(gradient[d].derivative[d], 1);
      }
    });
  }
}

TEST(ElementFunctionTest, IntegralIsExactBetaTimesResolutionPowers) {
  struct Case {
    int a, b, derivative;
    unsigned int res;
  };
  const std::vector<Case> cases = {{0, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 1, 2},  {1, 1, 0, 1}, {2, 1, 2, 4},
                                   {2, 2, 1, 8}, {3, 1, 0, 2}, {0, 4, 2, 16}, {3, 4, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "a " << c.a << " b " << c.b << " derivative " << c.derivative << " res " << c.res);
    ElementFunction<3> f;
    f.coefficient = -1.5;
    f.xPower[1] = c.a;
    f.oneMinusXPower[1] = c.b;
    f.derivative[1] = c.derivative;
    // The other two coordinates contribute 1/res each (constant factor over a cell of width 1/res).
    const double expected = -1.5 * BetaByQuadrature(c.a, c.b) * std::pow(double(c.res), c.derivative - 3);
    EXPECT_NEAR(f.integral(c.res), expected, 1e-15 * std::abs(expected));
  }

  // The integral is formed in one fixed way (per coordinate a!b!/(a+b+1)! as a quotient of integer
  // products, times pow(res, derivative), divided by res), so the tables are the same on every build;
  // check that bit for bit, also beyond the exponents the tables meet and at large resolutions.
  auto product = [](int m, int n) {
    double p = 1;
    for (int i = m; i <= n; i++) p *= i;
    return p;
  };
  for (unsigned int res : {1u, 3u, 1024u, 100000000u})
    for (int a = 0; a <= 6; a++)
      for (int b = 0; b <= 6; b++)
        for (int derivative = 0; derivative <= 3; derivative++) {
          ElementFunction<4> f;
          f.coefficient = 0.75;
          f.xPower[2] = a;
          f.oneMinusXPower[2] = b;
          f.derivative[2] = derivative;
          f.xPower[0] = 1;
          f.derivative[3] = 1;
          const double r = res;
          const double factors[4] = {product(1, 0) / product(2, 2) * std::pow(r, 0.0) / r,
                                     product(1, 0) / product(1, 1) * std::pow(r, 0.0) / r,
                                     product(1, std::min(a, b)) / product(std::max(a, b) + 1, a + b + 1) *
                                         std::pow(r, double(derivative)) / r,
                                     product(1, 0) / product(1, 1) * std::pow(r, 1.0) / r};
          double expected = 0.75;
          for (double factor : factors) expected *= factor;
          ASSERT_EQ(f.integral(res), expected) << res << ' ' << a << ' ' << b << ' ' << derivative;
        }
}

TYPED_TEST(ElementFunctionTest, WedgeIsHalfTheSkewProduct) {
  constexpr unsigned int D = TypeParam::value;
  const auto g = ElementFunction<D>(HatTest::Constant<D>(0), HatTest::Constant<D>(0)).d();
  const auto h = ElementFunction<D>(HatTest::Constant<D>(0), P<D>({1, 0, 1, 1})).d();
  const auto terms = ElementFunction<D>::Wedge(g, h);
  const std::array<double, D> x = [] {
    std::array<double, D> x;
    for (unsigned int d = 0; d < D; d++) x[d] = 0.15 + 0.2 * d;
    return x;
  }();
  unsigned int i = 0;
  for (int j = 0; j < int(D); j++)
    for (int k = 0; k < j; k++, i++) {
      const double expected =
          0.5 * (Evaluate<D>(g[k], x) * Evaluate<D>(h[j], x) - Evaluate<D>(g[j], x) * Evaluate<D>(h[k], x));
      EXPECT_NEAR(Evaluate<D>(terms[0][i], x) + Evaluate<D>(terms[1][i], x), expected, 1e-15) << j << k;
      EXPECT_EQ(terms[0][i].derivative[j] + terms[0][i].derivative[k], 2);
    }
}

TEST(ElementFunctionDeathTest, SecondDerivativesAreRefused) {
  const ElementFunction<3> phi(P<3>({0, 0, 0}), P<3>({0, 1, 0}));
  EXPECT_EXIT(
      phi.d()[1].d(), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] Include/Hat \\(Line 152\\)\n +Orvel::Hat::ElementFunction<3>::d\n +Cannot compute "
      "second derivative\n$");
  // x_d (1 - x_d) along one coordinate has no monomial derivative of this form.
  const ElementFunction<4> lower(P<4>({0, 0, 0, 0}), P<4>({0, 0, 0, 0}));
  const ElementFunction<4> upper(P<4>({0, 0, 0, 0}), P<4>({1, 1, 1, 1}));
  EXPECT_EXIT(
      (lower * upper).d(), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] Include/Hat \\(Line 153\\)\n +Orvel::Hat::ElementFunction<4>::d\n +Derivative is not "
      "an ElementFunction\n$");
}
