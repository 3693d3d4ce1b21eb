#include "Include/WendelSolvers.inl" // the solvers for the model energy below

#include "Tamber/Random.h"
#include "Tamber/StageMeter.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using Orvel::BivariatePolynomial;
using Orvel::WendelSolvers::ColorClasses;
using Orvel::WendelSolvers::PairedStep;
using Orvel::WendelSolvers::SeparateStep;

namespace {

using Vector = Eigen::VectorXd;

/// The local model c10 s + c01 t + c20 s^2 + c11 s t + c02 t^2.
BivariatePolynomial<2> Model(double c10, double c01, double c20, double c11, double c02) {
  BivariatePolynomial<2> P;
  P[1][0] = c10;
  P[0][1] = c01;
  P[2][0] = c20;
  P[1][1] = c11;
  P[0][2] = c02;
  return P;
}

/// A quadratic energy of n coefficient pairs, E(z) = z^T Q z + b . z + c with z = (x_0, y_0, x_1, y_1,
/// ...): each pair couples with itself and with its two neighbours on a chain, so the even and the odd
/// indices make independent colour classes. Q is diagonally dominant, hence positive definite, and the
/// minimiser z* = -Q^-1 b / 2 is the reference the sweeps must reach. quadraticFit is the exact change.
struct ChainEnergy {
  Eigen::MatrixXd Q;
  Vector b;
  double c = 3;

  explicit ChainEnergy(unsigned int n) : Q(Eigen::MatrixXd::Zero(2 * n, 2 * n)), b(2 * n) {
    Orvel::RandomGenerator random(11);
    auto uniform = [&](double low, double high) { return low + (high - low) * random.draw() / 32767.0; };
    for (unsigned int i = 0; i < n; i++) {
      Q(2 * i, 2 * i) = uniform(2, 3);
      Q(2 * i + 1, 2 * i + 1) = uniform(2, 3);
      Q(2 * i, 2 * i + 1) = Q(2 * i + 1, 2 * i) = uniform(-0.6, 0.6);
      if (i + 1 < n)
        for (unsigned int a = 0; a < 2; a++)
          for (unsigned int e = 0; e < 2; e++)
            Q(2 * i + a, 2 * (i + 1) + e) = Q(2 * (i + 1) + e, 2 * i + a) = uniform(-0.3, 0.3);
    }
    for (Eigen::Index k = 0; k < b.size(); k++) b[k] = uniform(-2, 2);
  }

  static Vector Interleave(const Vector& x, const Vector& y) {
    Vector z(2 * x.size());
    for (Eigen::Index i = 0; i < x.size(); i++) {
      z[2 * i] = x[i];
      z[2 * i + 1] = y[i];
    }
    return z;
  }

  std::pair<double, double> energy(const Vector& x, const Vector& y) const {
    const Vector z = Interleave(x, y);
    return {z.dot(Q * z) + b.dot(z), c};
  }

  BivariatePolynomial<2> quadraticFit(const Vector& x, const Vector& y, unsigned int index, bool,
                                      unsigned int) const {
    const Eigen::Index i = 2 * Eigen::Index(index);
    double gx = b[i], gy = b[i + 1];
    // Only the chain neighbours couple to index: reading any other coefficient would race with the
    // updates of the same colour class running beside this one.
    const Eigen::Index first = index > 0 ? Eigen::Index(index) - 1 : 0;
    const Eigen::Index last = std::min<Eigen::Index>(x.size() - 1, Eigen::Index(index) + 1);
    for (Eigen::Index k = first; k <= last; k++) {
      gx += 2 * (Q(i, 2 * k) * x[k] + Q(i, 2 * k + 1) * y[k]);
      gy += 2 * (Q(i + 1, 2 * k) * x[k] + Q(i + 1, 2 * k + 1) * y[k]);
    }
    return Model(gx, gy, Q(i, i), 2 * Q(i, i + 1), Q(i + 1, i + 1));
  }
};

/// An energy whose local model is the same polynomial at every index and every point.
struct ConstantModelEnergy {
  BivariatePolynomial<2> model;
  std::pair<double, double> energy(const Vector& x, const Vector& y) const { return {x.sum(), y.sum()}; }
  BivariatePolynomial<2> quadraticFit(const Vector&, const Vector&, unsigned int, bool, unsigned int) const {
    return model;
  }
};

/// Even and odd indices below n, then two empty classes (an empty class is skipped).
ColorClasses ChainClasses(unsigned int n) {
  ColorClasses classes(4);
  for (unsigned int i = 0; i < n; i++) classes[i % 2].push_back(i);
  return classes;
}

using Solver = void (*)(unsigned int, const ColorClasses&, const ChainEnergy&, Vector&, Vector&, unsigned int,
                        bool);
using ModelSolver = void (*)(unsigned int, const ColorClasses&, const ConstantModelEnergy&, Vector&, Vector&,
                             unsigned int, bool);

struct Variant {
  const char* name;
  Solver chain;
  ModelSolver model;
};

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"separate", Orvel::WendelSolvers::SeparateGaussSeidelSolve<3, ChainEnergy>,
       Orvel::WendelSolvers::SeparateGaussSeidelSolve<4, ConstantModelEnergy>},
      {"paired", Orvel::WendelSolvers::PairedGaussSeidelSolve<4, ChainEnergy>,
       Orvel::WendelSolvers::PairedGaussSeidelSolve<3, ConstantModelEnergy>},
  };
  return variants;
}

} // namespace

TEST(WendelSolversTest, StepsOfHandModels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    BivariatePolynomial<2> P;
    std::pair<double, double> separate, paired;
  };
  const std::vector<Case> cases = {
      // g = (2, 0), H = 2 I: half the Newton step -1 in x.
      {"known minimiser", Model(2, 0, 1, 0, 1), {-0.5, 0}, {-0.5, 0}},
      // H = [[2, 1], [1, 2]], g = (1, 0): separate dx = -1/4, then dy = -(2 dx) / 4 = 1/8; paired
      // -0.5 H^-1 g = (-1/3, 1/6).
      {"coupled", Model(1, 0, 1, 1, 1), {-0.25, 0.125}, {-1.0 / 3, 1.0 / 6}},
      // H(0,0) = 0: x stays, y still moves by -g1 / (2 H(1,1)); det = 0 moves neither.
      {"flat in x", Model(3, 2, 0, 0, 1), {0, -0.5}, {0, 0}},
      // Diagonal and determinant exactly at the threshold do not pass the strict comparison.
      {"at the threshold", Model(1, 1, 0.5e-20, 0, 0.5), {0, -0.5}, {0, 0}},
      {"negative curvature", Model(1, 1, -1, 0, -1), {0, 0}, {-0.5 * -0.5, -0.5 * -0.5}},
      {"zero model", Model(0, 0, 0, 0, 0), {0, 0}, {0, 0}},
      {"NaN curvature", Model(1, 1, nan, 0, nan), {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<double, double> separate = SeparateStep(c.P), paired = PairedStep(c.P);
    EXPECT_DOUBLE_EQ(separate.first, c.separate.first);
    EXPECT_DOUBLE_EQ(separate.second, c.separate.second);
    EXPECT_DOUBLE_EQ(paired.first, c.paired.first);
    EXPECT_DOUBLE_EQ(paired.second, c.paired.second);
  }
}

TEST(WendelSolversTest, PairedStepMinimisesTheHalfModel) {
  // The paired step v solves g + 2 H v = 0, the stationary point of g.v + v^T H v.
  Orvel::RandomGenerator random(5);
  auto uniform = [&] { return 2.0 * random.draw() / 32767.0 - 1.0; };
  for (int trial = 0; trial < 50; trial++) {
    const BivariatePolynomial<2> P = Model(uniform(), uniform(), 1 + uniform(), uniform(), 1 + uniform());
    const std::pair<double, double> v = PairedStep(P);
    const double g0 = P[1][0], g1 = P[0][1], h00 = 2 * P[2][0], h01 = P[1][1], h11 = 2 * P[0][2];
    EXPECT_NEAR(g0 + 2 * (h00 * v.first + h01 * v.second), 0, 1e-12);
    EXPECT_NEAR(g1 + 2 * (h01 * v.first + h11 * v.second), 0, 1e-12);
  }
}

TEST(WendelSolversTest, SweepsReachTheMinimiserOfAQuadraticEnergy) {
  const unsigned int n = 300; // more than one block of 128 per class, so the classes run in parallel
  const ChainEnergy energy(n);
  const Vector zStar = -0.5 * energy.Q.ldlt().solve(energy.b);
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.name);
    Vector x = Vector::Zero(n), y = Vector::Zero(n);
    variant.chain(2, ChainClasses(n), energy, x, y, 200, false);
    EXPECT_LT((ChainEnergy::Interleave(x, y) - zStar).lpNorm<Eigen::Infinity>(), 1e-10);
  }
}

TEST(WendelSolversTest, OnlyClassMembersMoveOncePerSweep) {
  // A constant model moves every class member by the same step per sweep; index 5 is in no class.
  ConstantModelEnergy energy{Model(2, 0, 1, 0, 1)};
  ColorClasses classes = {{0, 2, 4}, {}, {1, 3}};
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.name);
    Vector x = Vector::Constant(6, 1.0), y = Vector::Constant(6, 2.0);
    variant.model(0, classes, energy, x, y, 3, false);
    for (Eigen::Index i = 0; i < 6; i++) {
      EXPECT_DOUBLE_EQ(x[i], i == 5 ? 1.0 : 1.0 - 3 * 0.5);
      EXPECT_DOUBLE_EQ(y[i], 2.0);
    }
  }
}

TEST(WendelSolversTest, VerboseLineAndZeroIterations) {
  const ChainEnergy energy(10);
  const std::regex line(
      "^ *Error\\[ 8\\]: +(-?[0-9.]+) -> (-?[0-9.]+) = (-?[0-9.]+) \\+ (-?[0-9.]+): [0-9]+\\.[0-9]{2} "
      "\\(s\\), [0-9]+ \\(MB\\)\n$");
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.name);
    const int depth = Orvel::StageMeter::Depth;
    Vector x = Vector::Constant(10, 0.5), y = Vector::Constant(10, -0.5);
    const Vector x0 = x, y0 = y;

    testing::internal::CaptureStdout();
    variant.chain(3, ChainClasses(10), energy, x, y, 0, true);
    std::string output = testing::internal::GetCapturedStdout();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(output, match, line)) << output;
    EXPECT_EQ(match[1].str(), match[2].str()); // nothing moved: before equals after
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(Orvel::StageMeter::Depth, depth);

    // Quiet: nothing printed; the meter's nesting is given back as well.
    testing::internal::CaptureStdout();
    variant.chain(3, ChainClasses(10), energy, x, y, 2, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Orvel::StageMeter::Depth, depth);
  }
}

TEST(WendelSolversTest, LabelAndSublabel) {
  const std::vector<std::pair<unsigned int, const char*>> labels = {
      {0, "Error[ 1]"}, {3, "Error[ 8]"}, {7, "Error[128]"}, {10, "Error[1024]"}};
  for (const auto& [level, label] : labels) EXPECT_EQ(Orvel::WendelSolvers::ErrorLabel(level), label);
  EXPECT_EQ(Orvel::WendelSolvers::ErrorSublabel(1.5, 0.25, 0.125),
            "  1.50000 -> 0.37500 = 0.25000 + 0.12500");
  EXPECT_EQ(Orvel::WendelSolvers::ErrorSublabel(12345.678, 1, 2),
            "12345.67800 -> 3.00000 = 1.00000 + 2.00000");
}
