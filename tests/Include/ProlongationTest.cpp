/*
 * Checks the sparse matrix that carries hat-function coefficients from one level to the next finer
 * one, with a row per fine function and a column per coarse one. The tests build an indexer
 * reaching one level past the coarse one, view it at the coarse level, and pass that view with the
 * fine function count to prolongation. Columns are read back as maps and compared with weights
 * worked out from grid positions or with a reference matrix. Regular grids give the full pattern,
 * while the staircase and adapted indexers show which rows drop out when fine functions are
 * absent.
 */
#include "Include/Hat.scalars.inl" // the prolongation for the staircase test indexer

#include "HatTestGrid.h"
#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using HatTest::P;
using Orvel::Point;
using Orvel::Hat::HierarchicalAdaptedIndexer;
using Orvel::Hat::HierarchicalRegularIndexer;
using Orvel::Hat::Indexer;
using Orvel::Hat::NeighborCount;
using Orvel::Hat::ScalarFunctions;

namespace {

template <unsigned int D>
using RegularView = Indexer<D, HierarchicalRegularIndexer<D>>;

/// The stored entries of column c, row -> value.
std::map<int, double> Column(const Eigen::SparseMatrix<double>& matrix, Eigen::Index c) {
  std::map<int, double> column;
  // An explicitly stored zero still becomes a key, so comparing two maps checks the pattern as
  // well as the values. A row stored twice would collapse into one key, which is why some tests
  // also compare the stored entry count.
  for (Eigen::SparseMatrix<double>::InnerIterator it(matrix, c); it; ++it) column[int(it.row())] = it.value();
  return column;
}

template <typename DimensionType>
class ProlongationTest : public ::testing::Test {};
TYPED_TEST_SUITE(ProlongationTest, HatTest::Dimensions);

} // namespace

TEST(ProlongationTest, FromResolutionOne) {
  const HierarchicalRegularIndexer<3> indexer(1);
  // One cell per axis has 2^3 = 8 corner functions; halving it gives 3^3 = 27 fine ones, the row
  // count passed in.
  const Eigen::SparseMatrix<double> prolongation =
      ScalarFunctions<3>(1).prolongation(RegularView<3>(&indexer, 0), 27);
  ASSERT_EQ(prolongation.rows(), 27);
  ASSERT_EQ(prolongation.cols(), 8);
  EXPECT_TRUE(prolongation.isCompressed());

  // Column of the coarse origin: 1 at the origin, 1/2 per coordinate that is 1.
  std::map<int, double> expected;
  for (int a = 0; a < 2; a++)
    for (int b = 0; b < 2; b++)
      for (int c = 0; c < 2; c++)
        expected[int(indexer.functionIndex(1, P<3>({a, b, c})))] = 1.0 / (1 << (a + b + c));
  EXPECT_EQ(Column(prolongation, 0), expected);

  // The coarse vertex (1,1,1) holds the mirror image around fine (2,2,2).
  std::map<int, double> mirrored;
  // For example a = b = 0, c = 1 names fine position (2,2,1) with weight 1/2. Powers of two are
  // exact in binary, so the maps can be compared without a tolerance.
  for (int a = 0; a < 2; a++)
    for (int b = 0; b < 2; b++)
      for (int c = 0; c < 2; c++)
        mirrored[int(indexer.functionIndex(1, P<3>({2 - a, 2 - b, 2 - c})))] = 1.0 / (1 << (a + b + c));
  EXPECT_EQ(Column(prolongation, Eigen::Index(indexer.functionIndex(0, P<3>({1, 1, 1})))), mirrored);
}

TYPED_TEST(ProlongationTest, ColumnsRowsAndLinearFunctions) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int coarseLevel = 2, res = 4;
  const HierarchicalRegularIndexer<D> indexer(coarseLevel + 1);
  const RegularView<D> coarse(&indexer, coarseLevel);
  const Eigen::SparseMatrix<double> prolongation =
      ScalarFunctions<D>(res).prolongation(coarse, indexer.functionCount(coarseLevel + 1));
  ASSERT_EQ(size_t(prolongation.rows()), indexer.functionCount(coarseLevel + 1));
  ASSERT_EQ(size_t(prolongation.cols()), coarse.functionCount());

  // A coarse function with k coordinates on the boundary has 2^k 3^(D-k) entries, whose weights sum to
  // the product of 3/2 per boundary coordinate and 2 per interior one.
  for (size_t f = 0; f < coarse.functionCount(); f++) {
    // With D = 3 and p = (0,2,4), the first and last coordinates lie on the boundary, so count is
    // 2 * 3 * 2 = 12 and weight is 1.5 * 2 * 1.5 = 4.5.
    const Point<int, D> p = coarse.functionPosition(f);
    size_t count = 1;
    double weight = 1;
    for (unsigned int d = 0; d < D; d++) {
      const bool boundary = p[d] == 0 || p[d] == int(res);
      count *= boundary ? 2 : 3;
      weight *= boundary ? 1.5 : 2.0;
    }
    const std::map<int, double> column = Column(prolongation, Eigen::Index(f));
    ASSERT_EQ(column.size(), count) << p;
    double sum = 0;
    for (const auto& [row, value] : column) {
      const Point<int, D> q = indexer.functionPosition(coarseLevel + 1, size_t(row));
      double expected = 1;
      for (unsigned int d = 0; d < D; d++) expected *= q[d] == 2 * p[d] ? 1.0 : 0.5;
      EXPECT_EQ(value, expected) << p << ' ' << q;
      sum += value;
    }
    EXPECT_EQ(sum, weight) << p;
  }

  // Rows sum to 1 (constants are reproduced), and so are linear functions.
  const Eigen::VectorXd rows = prolongation * Eigen::VectorXd::Ones(prolongation.cols());
  for (Eigen::Index n = 0; n < rows.size(); n++) EXPECT_EQ(rows[n], 1.0) << n;
  // Dividing by r turns grid positions into points of the unit cube, so coarse 1 of 4 and fine 2
  // of 8 both stand for 0.25. The slope differs per axis (0.5, 1.5, ...), so mixed-up axes would
  // change the result.
  auto linear = [](const Point<int, D>& p, double r) {
    double value = 0.25;
    for (unsigned int d = 0; d < D; d++) value += (0.5 + d) * p[d] / r;
    return value;
  };
  Eigen::VectorXd coefficients(prolongation.cols());
  for (size_t f = 0; f < coarse.functionCount(); f++)
    coefficients[Eigen::Index(f)] = linear(coarse.functionPosition(f), res);
  const Eigen::VectorXd fine = prolongation * coefficients;
  for (Eigen::Index n = 0; n < fine.size(); n++)
    EXPECT_NEAR(fine[n], linear(indexer.functionPosition(coarseLevel + 1, size_t(n)), 2 * res), 1e-14) << n;
}

TYPED_TEST(ProlongationTest, AbsentFineFunctionsGetNoEntry) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int coarseLevel = 1;
  const HatTest::StaircaseIndexer<D> staircase(coarseLevel + 1);
  const HierarchicalRegularIndexer<D> regular(coarseLevel + 1);
  const Indexer<D, HatTest::StaircaseIndexer<D>> coarse(&staircase, coarseLevel);
  const Eigen::SparseMatrix<double> prolongation =
      ScalarFunctions<D>(2).prolongation(coarse, staircase.functionCount(coarseLevel + 1));
  const Eigen::SparseMatrix<double> full = ScalarFunctions<D>(2).prolongation(
      RegularView<D>(&regular, coarseLevel), regular.functionCount(coarseLevel + 1));
  ASSERT_EQ(size_t(prolongation.cols()), coarse.functionCount());
  for (size_t f = 0; f < coarse.functionCount(); f++) {
    // Column f is the regular column restricted to the fine functions the indexer holds.
    std::map<int, double> expected;
    // The two indexers number their functions differently: regularIndex finds the matching regular
    // column, and subsetIndex turns each regular row into the staircase's own number, or -1 where
    // it holds no such function.
    for (const auto& [row, value] : Column(full, Eigen::Index(staircase.regularIndex(coarseLevel, f)))) {
      const int64_t n = staircase.subsetIndex(coarseLevel + 1, row);
      if (n != -1) expected[int(n)] = value;
    }
    EXPECT_EQ(Column(prolongation, Eigen::Index(f)), expected) << coarse.functionPosition(f);
    // Counts stored slots directly, because a duplicate row would go unnoticed in the map
    // comparison above.
    EXPECT_EQ(prolongation.outerIndexPtr()[f + 1] - prolongation.outerIndexPtr()[f], int(expected.size()));
  }
}

TYPED_TEST(ProlongationTest, DoesNotDependOnTheThreadCount) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int coarseLevel = D == 3 ? 3 : 2;
  const HierarchicalRegularIndexer<D> indexer(coarseLevel + 1);
  const RegularView<D> coarse(&indexer, coarseLevel);
  const ScalarFunctions<D> functions(1u << coarseLevel);
  const Eigen::SparseMatrix<double> serial =
      functions.prolongation(coarse, indexer.functionCount(coarseLevel + 1), 1);
  for (unsigned int threads : {3u, 16u}) {
    const Eigen::SparseMatrix<double> parallel =
        functions.prolongation(coarse, indexer.functionCount(coarseLevel + 1), threads);
    // The difference below cannot tell a stored zero from a missing entry, so the entry counts are
    // compared first.
    ASSERT_EQ(parallel.nonZeros(), serial.nonZeros());
    EXPECT_EQ(Eigen::MatrixXd(parallel - serial).cwiseAbs().maxCoeff(), 0.0) << threads;
  }
}

TYPED_TEST(ProlongationTest, AdaptedColumnsHoldTheExistingFineFunctions) {
  // Samples in a few random finest cells; each column must hold exactly the fine functions within one
  // step of 2p that the adapted indexer keeps, with the regular weights, and its size must be the number
  // of those entries.
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = 3, res = 1u << depth;
  Orvel::RandomGenerator random(29);
  std::vector<Sample<D>> samples(5);
  for (Sample<D>& sample : samples)
    for (unsigned int d = 0; d < D; d++) sample.first[d] = random.draw() / 32768.0;
  const HierarchicalAdaptedIndexer<D> indexer(samples.size(), SampleFunctor<D>(samples), 1, depth);
  size_t missing = 0; // fine positions next to some 2p that the indexer does not keep
  // Stops before depth because every pass needs the functions of level + 1.
  for (unsigned int level = 0; level < depth; level++) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Indexer<D, HierarchicalAdaptedIndexer<D>> coarse(&indexer, level);
    const size_t fineCount = indexer.functionCount(level + 1);
    const Eigen::SparseMatrix<double> prolongation =
        ScalarFunctions<D>(1u << level).prolongation(coarse, fineCount);
    ASSERT_EQ(size_t(prolongation.rows()), fineCount);
    ASSERT_EQ(size_t(prolongation.cols()), coarse.functionCount());
    EXPECT_TRUE(prolongation.isCompressed());
    for (size_t f = 0; f < coarse.functionCount(); f++) {
      const Point<int, D> p = coarse.functionPosition(f);
      std::map<int, double> expected;
      // Searches all fine functions by position instead of looking up neighbours. For p[d] = 1,
      // q[d] = 2 gives factor 1, q[d] = 1 or 3 gives 0.5, and q[d] = 4 gives 0, which drops the
      // whole product.
      for (size_t n = 0; n < fineCount; n++) {
        const Point<int, D> q = indexer.functionPosition(level + 1, n);
        double weight = 1;
        for (unsigned int d = 0; d < D; d++)
          weight *= q[d] == 2 * p[d] ? 1.0 : std::abs(q[d] - 2 * p[d]) == 1 ? 0.5 : 0.0;
        if (weight != 0) expected[int(n)] = weight;
      }
      size_t inside = 1;
      // The shift yields the coarse resolution 2^level, for example 8 >> 2 = 2 at level 1. There p
      // = (0,1,2) has 2 * 3 * 2 = 12 fine positions inside the grid, and those not in expected
      // count as missing.
      for (unsigned int d = 0; d < D; d++) inside *= p[d] == 0 || p[d] == int(res >> (depth - level)) ? 2 : 3;
      missing += inside - expected.size();
      EXPECT_EQ(Column(prolongation, Eigen::Index(f)), expected) << p;
      EXPECT_EQ(prolongation.outerIndexPtr()[f + 1] - prolongation.outerIndexPtr()[f], int(expected.size()));
    }
  }
  // If the samples refined every cell, the comparisons above would pass without ever meeting an
  // absent function.
  EXPECT_GT(missing, 0u) << "the case must leave out some fine functions";
}
