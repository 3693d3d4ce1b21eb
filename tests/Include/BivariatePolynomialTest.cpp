#include "Include/BivariatePolynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Orvel::BivariatePolynomial;

namespace {

/// A degree-4 polynomial with distinct coefficients c[i][j] = (i + 1) / (j + 2) - j on i + j <= 4.
BivariatePolynomial<4> Quartic() {
  BivariatePolynomial<4> p;
  for (unsigned int i = 0; i <= 4; i++)
    for (unsigned int j = 0; i + j <= 4; j++) p[i][j] = double(i + 1) / (j + 2) - j;
  return p;
}

/// sum c[i][j] s^i t^j, the definition.
template <unsigned int N>
double DirectValue(const BivariatePolynomial<N>& p, double s, double t) {
  double value = 0;
  for (unsigned int i = 0; i <= N; i++)
    for (unsigned int j = 0; j <= N; j++) value += p[i][j] * std::pow(s, i) * std::pow(t, j);
  return value;
}

} // namespace

TEST(BivariatePolynomialTest, LayoutAndEvaluation) {
  BivariatePolynomial<2> p;
  for (double c : p.coefficients) EXPECT_EQ(c, 0.0);
  p[1][2] = 7;
  EXPECT_EQ(p.coefficients[1 * 3 + 2], 7.0); // c[i][j] at i (N + 1) + j
  EXPECT_EQ(sizeof(BivariatePolynomial<2>), 9 * sizeof(double));
  EXPECT_EQ(sizeof(BivariatePolynomial<4>), 25 * sizeof(double));

  const BivariatePolynomial<4> q = Quartic();
  for (const auto& [s, t] : std::vector<std::pair<double, double>>{{0, 0}, {1, -1}, {0.3, 2.5}, {-1.7, 0.4}})
    EXPECT_NEAR(q(s, t), DirectValue(q, s, t), 1e-12 * (1 + std::abs(DirectValue(q, s, t)))) << s << " " << t;
}

TEST(BivariatePolynomialTest, GradientAndHessianAgainstDifferences) {
  // Central differences of a quartic: the step error is O(h^2) times the fourth derivatives.
  const BivariatePolynomial<4> p = Quartic();
  const double h = 1e-4;
  for (const auto& [s, t] : std::vector<std::pair<double, double>>{{0, 0}, {0.5, -0.25}, {-1.2, 0.8}}) {
    SCOPED_TRACE(::testing::Message() << "at (" << s << ", " << t << ")");
    const Orvel::Point<double, 2> g = p.gradient(s, t);
    EXPECT_NEAR(g[0], (p(s + h, t) - p(s - h, t)) / (2 * h), 1e-6);
    EXPECT_NEAR(g[1], (p(s, t + h) - p(s, t - h)) / (2 * h), 1e-6);
    const Orvel::Matrix<double, 2, 2> H = p.hessian(s, t);
    EXPECT_NEAR(H(0, 0), (p(s + h, t) - 2 * p(s, t) + p(s - h, t)) / (h * h), 1e-4);
    EXPECT_NEAR(H(1, 1), (p(s, t + h) - 2 * p(s, t) + p(s, t - h)) / (h * h), 1e-4);
    const double mixed =
        (p(s + h, t + h) - p(s + h, t - h) - p(s - h, t + h) + p(s - h, t - h)) / (4 * h * h);
    EXPECT_NEAR(H(1, 0), mixed, 1e-4);
    EXPECT_EQ(H(1, 0), H(0, 1));
  }
}

TEST(BivariatePolynomialTest, QuadraticModelAtTheOrigin) {
  // The model the solvers read: g = (c10, c01), H = [[2 c20, c11], [c11, 2 c02]].
  BivariatePolynomial<2> p;
  p[0][0] = 5; // the constant plays no part
  p[1][0] = 2;
  p[0][1] = -3;
  p[2][0] = 1;
  p[1][1] = 0.5;
  p[0][2] = 4;
  const Orvel::Point<double, 2> g = p.gradient(0, 0);
  EXPECT_EQ(g[0], 2.0);
  EXPECT_EQ(g[1], -3.0);
  const Orvel::Matrix<double, 2, 2> H = p.hessian(0, 0);
  EXPECT_EQ(H(0, 0), 2.0);
  EXPECT_EQ(H(1, 0), 0.5);
  EXPECT_EQ(H(0, 1), 0.5);
  EXPECT_EQ(H(1, 1), 8.0);
  // Away from the origin the gradient moves along the Hessian.
  const Orvel::Point<double, 2> moved = p.gradient(1, 2);
  EXPECT_EQ(moved[0], 2.0 + 2 * 1 + 0.5 * 2);
  EXPECT_EQ(moved[1], -3.0 + 0.5 * 1 + 8 * 2);
}
