#include "Include/SparseProduct.h"

#include "Tamber/Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Orvel::SparseProduct;
using SparseMatrix = Eigen::SparseMatrix<double>;

namespace {

/// A rows x cols matrix with about `density` of its entries set, from the generator `seed`. Values span
/// several orders of magnitude, so that a different order of summation shows in the last bits, and each
/// one is paired with its negation in the next column half the time, so that some product entries cancel
/// to exactly 0. With `compressed` false the matrix is left as insert() leaves it.
SparseMatrix RandomMatrix(Eigen::Index rows, Eigen::Index cols, double density, unsigned int seed,
                          bool compressed = true) {
  Orvel::RandomGenerator random(seed);
  SparseMatrix matrix(rows, cols);
  // Eigen cannot compress a matrix without columns after a reservation.
  if (cols > 0) matrix.reserve(Eigen::VectorXi::Constant(cols, int(double(rows) * density) + 2));
  for (Eigen::Index c = 0; c < cols; c++)
    for (Eigen::Index r = 0; r < rows; r++) {
      if (random.draw() >= int(32768 * density)) continue;
      const double magnitude = std::ldexp(1.0 + random.draw() / 32768.0, random.draw() % 40 - 20);
      const double value = random.draw() % 2 ? magnitude : -magnitude;
      if (matrix.coeff(r, c) == 0) matrix.insert(r, c) = value;
      if (c + 1 < cols && random.draw() % 2 && matrix.coeff(r, c + 1) == 0) matrix.insert(r, c + 1) = -value;
    }
  if (compressed) matrix.makeCompressed();
  return matrix;
}

/// Expects the same shape, the same pattern (explicit zeros included) and the same bits in every value.
void ExpectIdentical(const SparseMatrix& actual, const SparseMatrix& expected) {
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.cols(), expected.cols());
  ASSERT_EQ(actual.nonZeros(), expected.nonZeros());
  ASSERT_TRUE(actual.isCompressed());
  for (Eigen::Index c = 0; c < expected.cols(); c++) {
    SparseMatrix::InnerIterator a(actual, c), e(expected, c);
    for (; a && e; ++a, ++e) {
      ASSERT_EQ(a.index(), e.index()) << "column " << c;
      ASSERT_EQ(std::memcmp(&a.valueRef(), &e.valueRef(), sizeof(double)), 0)
          << "entry (" << e.index() << ", " << c << "): " << a.value() << " != " << e.value();
    }
    ASSERT_FALSE(a || e) << "column " << c;
  }
}

} // namespace

TEST(SparseProductTest, BitIdenticalToEigensProduct) {
  struct Case {
    const char* name;
    Eigen::Index rows, inner, cols;
    double densityL, densityR;
    bool compressed;
  };
  const std::vector<Case> cases = {
      {"square", 60, 60, 60, 0.1, 0.1, true},          {"wide result", 7, 90, 300, 0.2, 0.05, true},
      {"tall result", 300, 40, 9, 0.05, 0.3, true},    {"dense columns", 50, 30, 40, 0.6, 0.5, true},
      {"mostly empty", 80, 80, 80, 0.005, 0.01, true}, {"uncompressed inputs", 45, 35, 55, 0.15, 0.15, false},
      {"no inner dimension", 5, 0, 6, 0.5, 0.5, true}, {"no columns", 5, 4, 0, 0.5, 0.5, true},
  };
  unsigned int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ", seeds " << seed << " and " << seed + 1);
    const SparseMatrix L = RandomMatrix(c.rows, c.inner, c.densityL, seed++, c.compressed);
    const SparseMatrix R = RandomMatrix(c.inner, c.cols, c.densityR, seed++, c.compressed);
    const SparseMatrix expected = L * R;
    for (unsigned int threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      const SparseMatrix product = SparseProduct(L, R, threads);
      ExpectIdentical(product, expected);
      // No room beyond the entries is kept.
      EXPECT_EQ(product.data().allocatedSize(), product.nonZeros());
    }
  }
}

TEST(SparseProductTest, GalerkinProductInEigensOrderOfEvaluation) {
  // Eigen forms P^T M P as (P^T M) P; the nested products must give the same bits.
  const SparseMatrix P = RandomMatrix(120, 30, 0.08, 31);
  const SparseMatrix M = RandomMatrix(120, 120, 0.06, 32);
  const SparseMatrix Pt = P.transpose();
  const SparseMatrix expected = Pt * M * P;
  ExpectIdentical(SparseProduct(SparseProduct(Pt, M), P), expected);
}

TEST(SparseProductTest, MismatchedSizesEndTheRun) {
  const SparseMatrix L(3, 4), R(5, 2);
  EXPECT_EXIT(SparseProduct(L, R), ::testing::ExitedWithCode(1),
              "^\\[ERROR\\] Include/SparseProduct \\(Line [0-9]+\\)\n +Orvel::SparseProduct\n +Sizes do not "
              "match: 3 x 4 times 5 x 2\n$");
}
