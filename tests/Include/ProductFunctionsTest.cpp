/*
 * Tests a four-argument integral operator built from wedge products of hat function gradients, in
 * the order its data is built. A table of integrals over one cell feeds a stencil, which holds for
 * each position class of a function the neighbours and the weighted pairs they couple to. The
 * operator then applies the stencil to coefficient vectors of one grid level. Each stage is
 * compared with an independent reference: Gauss quadrature, direct enumeration of pairs, or the
 * same operator on a full grid. The stencil's resolution has to match the level it is applied to.
 */
#include "Include/Hat.products.inl" // the operator for the staircase test indexer

#include "HatTestGrid.h"
#include "Include/HierarchicalRegularIndexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using HatTest::P;
using Orvel::Point;
using Orvel::Hat::CornerCount;
using Orvel::Hat::HierarchicalRegularIndexer;
using Orvel::Hat::Indexer;
using Orvel::Hat::NeighborCount;
using Orvel::Hat::ProductFunctions;

namespace {

template <unsigned int D>
using Stencil = typename ProductFunctions<D, 0>::template FullIntegrationStencil<double>;

template <unsigned int D>
Stencil<D> BuildStencil(unsigned int res) {
  // The resolution is needed twice: it scales the integrals, and it fixes the grid offsets, which
  // count in base res + 1. Both uses must get the same value.
  return Stencil<D>(ProductFunctions<D, 0>::ElementIntegrals(res), res);
}

/// The entry of a class list whose neighbour is at offset o from the representative.
template <unsigned int D>
const typename Stencil<D>::Entry& EntryAt(const std::vector<typename Stencil<D>::Entry>& list,
                                          const Point<int, D>& o) {
  const unsigned int slot = Orvel::Hat::Internal::NeighborSlot<D>(o);
  auto found =
      std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.neighbor == slot; });
  EXPECT_NE(found, list.end()) << o;
  return *found;
}

/// integral over the unit cube of |1/2 (grad x grad y^T - grad y grad x^T)|_F^2 for the hat expansions x
/// and y of a regular level, by tensor Gauss quadrature per cell (the integrand has degree at most 4 per
/// coordinate, so three points per coordinate are exact).
template <unsigned int D>
double WedgeSquareNormByQuadrature(const HierarchicalRegularIndexer<D>& indexer, unsigned int level,
                                   const Eigen::VectorXd& x, const Eigen::VectorXd& y) {
  const unsigned int res = unsigned(indexer.resolution(level));
  // The quadrature runs over a unit reference cell, so its weights are scaled by the volume of a
  // real cell, res^-D.
  const double cellVolume = std::pow(double(res), -double(D));
  double total = 0;
  for (size_t e = 0; e < indexer.elementCount(level); e++) {
    int64_t corners[CornerCount<D>];
    // A full regular grid has a function at every cell corner, so the indices are used below
    // without a test for -1.
    indexer.elementFunctions(corners, level, e, 0);
    HatTest::ForEachQuadraturePoint<D>([&](const std::array<double, D>& t, double w) {
      // Both gradients are sums over the corners and must start from zero at every quadrature
      // point.
      std::array<double, D> gx{}, gy{};
      for (unsigned int c = 0; c < CornerCount<D>; c++) {
        const std::array<double, D> g = HatTest::HatGradient<D>(c, t, res);
        for (unsigned int d = 0; d < D; d++) {
          gx[d] += x[corners[c]] * g[d];
          gy[d] += y[corners[c]] * g[d];
        }
      }
      double norm = 0;
      for (unsigned int j = 0; j < D; j++)
        for (unsigned int k = 0; k < D; k++) {
          // One entry of the skew matrix. The diagonal vanishes and each off-diagonal value
          // appears twice with opposite sign: unit gradients along the first two axes give entries
          // 0.5 and -0.5, so the squared norm is 0.5.
          const double m = 0.5 * (gx[j] * gy[k] - gy[j] * gx[k]);
          norm += m * m;
        }
      total += w * cellVolume * norm;
    });
  }
  return total;
}

template <typename DimensionType>
class ProductFunctionsTest : public ::testing::Test {};
TYPED_TEST_SUITE(ProductFunctionsTest, HatTest::Dimensions);

} // namespace

TEST(ProductFunctionsTest, ElementTableValues) {
  const auto T3 = ProductFunctions<3, 0>::ElementIntegrals(1);
  // Corners 0 and 1 differ along one axis, so the wedge reduces to u grad u with that axis, where
  // u is the product of the other linear factors. Half the integral of u^2 |grad u|^2 is 1/2 * 2 *
  // (1/3 * 1/5) = 1/15. In four dimensions u has three factors, giving 1/2 * 3 * (1/3 * 1/5 * 1/5)
  // = 1/50.
  EXPECT_NEAR(T3[0][1][0][1], 1.0 / 15, 1e-15);
  EXPECT_NEAR(T3[0][1][0][2], -1.0 / 40, 1e-15);
  EXPECT_NEAR(T3[0][1][1][0], -1.0 / 15, 1e-15);
  EXPECT_NEAR(T3[1][2][1][2], 1.0 / 36, 1e-15);
  const auto T4 = ProductFunctions<4, 0>::ElementIntegrals(1);
  EXPECT_NEAR(T4[0][1][0][1], 1.0 / 50, 1e-15);
  EXPECT_NEAR(T4[0][1][0][2], -1.0 / 200, 1e-15);
  EXPECT_NEAR(T4[1][2][1][2], 7.0 / 900, 1e-15);
}

TYPED_TEST(ProductFunctionsTest, ElementTableMatchesQuadratureAndItsSymmetries) {
  constexpr unsigned int D = TypeParam::value;
  constexpr unsigned int C = CornerCount<D>;
  for (unsigned int res : {1u, 2u}) {
    SCOPED_TRACE(res);
    const auto T = ProductFunctions<D, 0>::ElementIntegrals(res);
    // Reference: the Frobenius inner product of the skew matrices grad a grad b^T - grad b grad a^T
    // (each halved) integrated by quadrature over one cell of side 1/res.
    std::vector<double> reference(size_t(C) * C * C * C, 0.0);
    const double cellVolume = std::pow(double(res), -double(D));
    HatTest::ForEachQuadraturePoint<D>([&](const std::array<double, D>& t, double w) {
      std::vector<std::array<double, D>> g(C);
      for (unsigned int c = 0; c < C; c++) g[c] = HatTest::HatGradient<D>(c, t, res);
      // Holds the skew matrix of every corner pair, flattened as ((a * C + b) * D + j) * D + k.
      // The pair loops below address the same layout through ab = a * C + b and jk = j * D + k.
      std::vector<double> wedge(size_t(C) * C * D * D);
      for (unsigned int a = 0; a < C; a++)
        for (unsigned int b = 0; b < C; b++)
          for (unsigned int j = 0; j < D; j++)
            for (unsigned int k = 0; k < D; k++)
              wedge[((a * C + b) * D + j) * D + k] = 0.5 * (g[a][j] * g[b][k] - g[b][j] * g[a][k]);
      for (size_t ab = 0; ab < size_t(C) * C; ab++)
        for (size_t pq = 0; pq < size_t(C) * C; pq++) {
          double inner = 0;
          for (unsigned int jk = 0; jk < D * D; jk++)
            inner += wedge[ab * D * D + jk] * wedge[pq * D * D + jk];
          reference[ab * C * C + pq] += w * cellVolume * inner;
        }
    });
    // An entry multiplies four gradients, each proportional to res, and integrates over a volume
    // of res^-D. Its size therefore goes as res^(4 - D), and the tolerance follows it.
    const double tolerance = 1e-14 * std::pow(double(res), 4.0 - D);
    for (unsigned int a = 0; a < C; a++)
      for (unsigned int b = 0; b < C; b++)
        for (unsigned int p = 0; p < C; p++)
          for (unsigned int q = 0; q < C; q++) {
            const double value = T[a][b][p][q];
            ASSERT_NEAR(value, reference[((a * C + b) * C + p) * C + q], tolerance) << a << b << p << q;
            // Together with the exchange of the two pairs checked next, this also gives
            // antisymmetry in p and q: T[a][b][p][q] = T[p][q][a][b] = -T[q][p][a][b] =
            // -T[a][b][q][p].
            ASSERT_NEAR(value, -T[b][a][p][q], tolerance);
            ASSERT_NEAR(value, T[p][q][a][b], tolerance);
          }
    // A function wedged with itself is zero, which is why sub-entries need only pairs of distinct
    // functions.
    for (unsigned int a = 0; a < C; a++)
      for (unsigned int p = 0; p < C; p++)
        for (unsigned int q = 0; q < C; q++) ASSERT_NEAR(T[a][a][p][q], 0.0, tolerance);
  }
  // T scales as res^(4-D): doubles for D = 3 from res 1 to res 2, unchanged for D = 4.
  const double fine = ProductFunctions<D, 0>::ElementIntegrals(2)[0][1][0][1];
  const double coarse = ProductFunctions<D, 0>::ElementIntegrals(1)[0][1][0][1];
  EXPECT_NEAR(fine, coarse * (D == 3 ? 2.0 : 1.0), 1e-15);
}

TEST(ProductFunctionsTest, StencilOfTheOriginAtResolutionOne) {
  const Stencil<3> S = BuildStencil<3>(1);
  EXPECT_EQ(S.res, 1u);
  const auto& origin = S.stencils[0];
  ASSERT_EQ(origin.size(), 7u);
  for (unsigned int i = 0; i < 7; i++) {
    const auto& entry = origin[i];
    // With two vertices per axis an offset is read in base 2, so the seven other corners have grid
    // offsets 4 * o0 + 2 * o1 + o2, from 1 to 7.
    EXPECT_EQ(entry.gridOffset, int64_t(i + 1)); // (res + 1)-ary offsets 1 .. 7, in construction order
    // The pairs are unordered and distinct: 8 * 7 / 2 = 28.
    EXPECT_EQ(entry.subEntryCount(), 28u);       // all pairs of the 8 corners
    // The stored offset is shifted by one per coordinate, so 1 is taken off to get back the range
    // -1 to 1.
    const Point<int, 3> o = entry.shiftedOffset - HatTest::Constant<3>(1);
    EXPECT_EQ(entry.neighbor, Orvel::Hat::Internal::NeighborSlot<3>(o));
  }
  const auto first = S.subEntries(0, EntryAt<3>(origin, P<3>({0, 0, 1})));
  ASSERT_EQ(first.size(), 28u);
  EXPECT_EQ(first[0].offset1, P<3>({0, 0, 0}));
  EXPECT_EQ(first[0].offset2, P<3>({0, 0, 1}));
  // Only one cell is shared at this resolution, so the stencil value is a single table entry, here
  // T[0][1][0][1]; the next sub-entry is T[0][1][0][2].
  EXPECT_NEAR(first[0].value, 1.0 / 15, 1e-15);
  EXPECT_EQ(first[1].offset1, P<3>({0, 0, 0}));
  EXPECT_EQ(first[1].offset2, P<3>({0, 1, 0}));
  EXPECT_NEAR(first[1].value, -1.0 / 40, 1e-15);

  // At resolution 1 every corner of the cell has its list and the classes with a digit 1 stay empty.
  for (unsigned int c = 0; c < 27; c++) {
    // The base 3 digits of a class tell where a function lies on each axis: 0 at the lower end, 1
    // inside, 2 at the upper end. Resolution 1 has no inner vertices, so class 5, with digits 0,
    // 1, 2, has no entries.
    const bool corner = c / 9 != 1 && c / 3 % 3 != 1 && c % 3 != 1;
    EXPECT_EQ(S.stencils[c].size(), corner ? 7u : 0u) << c;
  }
}

TEST(ProductFunctionsTest, InteriorStencilAtResolutionTwo) {
  const Stencil<3> S = BuildStencil<3>(2);
  const auto& interior = S.stencils[13];
  ASSERT_EQ(interior.size(), 26u);
  // Class 13 has digits 1, 1, 1 and so all 26 neighbours. The entries with a positive grid offset
  // fill the first half of the list and the negative ones the second half.
  for (unsigned int i = 0; i < 26; i++) EXPECT_EQ(interior[i].gridOffset > 0, i < 13) << i;

  struct Case {
    Point<int, 3> offset;
    size_t subEntries;
    double sum;
  };
  // The counts follow from the vertices of the cells shared with the neighbour. Three vertices on
  // an axis form 7 ordered pairs at most one apart, and two form 4. Offset (0, 0, 1) shares 3 x 3
  // x 2 vertices, so (7 * 7 * 4 - 18) / 2 = 89. Likewise (0, 1, 1) gives (7 * 4 * 4 - 12) / 2 =
  // 50, and (1, 1, 1) gives (64 - 8) / 2 = 28.
  const std::vector<Case> cases = {{P<3>({0, 0, 1}), 89, 0.0},
                                   {P<3>({0, 1, 1}), 50, 0.0},
                                   {P<3>({1, 1, 1}), 28, -11.0 / 180},
                                   {P<3>({-1, -1, -1}), 28, 11.0 / 180}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto& entry = EntryAt<3>(interior, c.offset);
    EXPECT_EQ(entry.gridOffset, int64_t(c.offset[0] * 9 + c.offset[1] * 3 + c.offset[2]));
    const auto subEntries = S.subEntries(13, entry);
    EXPECT_EQ(subEntries.size(), c.subEntries);
    double sum = 0;
    for (size_t s = 0; s < subEntries.size(); s++) {
      const auto& sub = subEntries[s];
      sum += sub.value;
      EXPECT_LT(sub.offset1, sub.offset2);
      EXPECT_EQ(sub.neighbor1, Orvel::Hat::Internal::NeighborSlot<3>(sub.offset1));
      EXPECT_EQ(sub.gridOffset2, int64_t(sub.offset2[0] * 9 + sub.offset2[1] * 3 + sub.offset2[2]));
      // Strict lexicographic order also rules out duplicate pairs.
      if (s > 0) {
        const auto& previous = subEntries[s - 1];
        EXPECT_TRUE(previous.offset1 < sub.offset1 ||
                    (previous.offset1 == sub.offset1 && previous.offset2 < sub.offset2));
      }
    }
    if (c.sum != 0) {
      EXPECT_NEAR(sum, c.sum, 1e-15);
    }
  }
}

// The window pairs: every pair of distinct window slots whose offsets differ by at most 1 in every
// coordinate, exactly once, in ascending (first, second) order.
TYPED_TEST(ProductFunctionsTest, WindowPairsAreTheClosePairsInOrder) {
  constexpr unsigned int D = TypeParam::value;
  const auto& pairs = Orvel::Hat::Internal::WindowPairTable<D>;
  std::vector<std::pair<unsigned int, unsigned int>> expected;
  for (unsigned int a = 0; a < NeighborCount<D>; a++)
    for (unsigned int b = a + 1; b < NeighborCount<D>; b++) {
      const Point<int, D> oa = Orvel::Hat::Internal::NeighborOffset<D>(a),
                          ob = Orvel::Hat::Internal::NeighborOffset<D>(b);
      bool close = true;
      // Hat functions whose vertices are further apart than one step on some axis share no cell,
      // so their gradients never overlap.
      for (unsigned int d = 0; d < D; d++) close = close && std::abs(oa[d] - ob[d]) <= 1;
      if (close) expected.emplace_back(a, b);
    }
  // Each axis of the window has 7 ordered pairs at most one apart. Removing the equal pairs and
  // halving gives (7^3 - 27) / 2 = 158 and (7^4 - 81) / 2 = 1160.
  EXPECT_EQ(expected.size(), D == 3 ? 158u : 1160u);
  ASSERT_EQ(size_t(ProductFunctions<D, 0>::PairCount), expected.size());
  for (size_t k = 0; k < expected.size(); k++) {
    EXPECT_EQ(pairs.first[k], expected[k].first) << k;
    EXPECT_EQ(pairs.second[k], expected[k].second) << k;
  }
}

// The hot loops read a class's sub-entries from its flat arrays through the entries' ranges, and the
// sub-entries with f itself as h1 or h2 from the centre lists: the ranges must tile the arrays in list
// order, the rebuilt sub-entries must be consistent in their slots, offsets and grid offsets, and the
// centre lists must hold exactly the sub-entries containing f, with the other slot and the value negated
// where f is h2. Every class at resolutions 1, 2 and 4, boundary classes included.
TYPED_TEST(ProductFunctionsTest, CouplingListsHoldEverySubEntryOnce) {
  constexpr unsigned int D = TypeParam::value;
  // The slot of offset zero, the function itself: 13 of 27 in three dimensions and 40 of 81 in
  // four.
  constexpr unsigned int Centre = (NeighborCount<D> - 1) / 2;
  for (unsigned int res : {1u, 2u, 4u}) {
    SCOPED_TRACE(res);
    const Stencil<D> S = BuildStencil<D>(res);
    // Evaluates the offset as a number in base res + 1, which is the distance between two function
    // indices. At res 4 in three dimensions, (1, 0, -1) gives (1 * 5 + 0) * 5 - 1 = 24.
    auto gridOffset = [res](const Point<int, D>& o) {
      int64_t offset = 0;
      for (unsigned int d = 0; d < D; d++) offset = offset * (int64_t(res) + 1) + o[d];
      return offset;
    };
    for (unsigned int c = 0; c < NeighborCount<D>; c++) {
      SCOPED_TRACE(c);
      const auto& couplings = S.couplings[c];
      ASSERT_EQ(couplings.values.size(), couplings.pairs.size());
      ASSERT_EQ(couplings.centreValues.size(), couplings.centreSlots.size());
      // These track where the next range has to begin. Each entry must start exactly where the
      // previous one ended, and after the loop both must have reached the array ends, so there is
      // neither a gap, an overlap nor an unused tail.
      uint32_t next = 0, nextCentre = 0;
      for (const auto& entry : S.stencils[c]) {
        ASSERT_EQ(entry.begin, next);
        ASSERT_EQ(entry.centreBegin, nextCentre);
        const auto subEntries = S.subEntries(c, entry);
        ASSERT_EQ(subEntries.size(), entry.subEntryCount());
        std::vector<std::pair<double, unsigned int>> centre;
        for (size_t k = 0; k < subEntries.size(); k++) {
          const auto& sub = subEntries[k];
          // Exact comparison is right here, because the sub-entry is read from the array and
          // involves no new arithmetic.
          EXPECT_EQ(sub.value, couplings.values[entry.begin + k]);
          EXPECT_EQ(sub.neighbor1, Orvel::Hat::Internal::NeighborSlot<D>(sub.offset1));
          EXPECT_EQ(sub.neighbor2, Orvel::Hat::Internal::NeighborSlot<D>(sub.offset2));
          EXPECT_EQ(sub.gridOffset1, gridOffset(sub.offset1));
          EXPECT_EQ(sub.gridOffset2, gridOffset(sub.offset2));
          EXPECT_LT(sub.offset1, sub.offset2);
          if (k > 0) {
            const auto& previous = subEntries[k - 1];
            EXPECT_TRUE(previous.offset1 < sub.offset1 ||
                        (previous.offset1 == sub.offset1 && previous.offset2 < sub.offset2));
          }
          if (sub.neighbor1 == Centre) centre.emplace_back(sub.value, sub.neighbor2);
          // Swapping the two functions of a pair flips the sign, so storing the negated value lets
          // the centre list treat f as the first function throughout. Since offset1 is less than
          // offset2, at most one of the two conditions holds.
          if (sub.neighbor2 == Centre) centre.emplace_back(-sub.value, sub.neighbor1);
        }
        ASSERT_EQ(entry.centreEnd - entry.centreBegin, centre.size());
        for (size_t k = 0; k < centre.size(); k++) {
          EXPECT_EQ(couplings.centreValues[entry.centreBegin + k], centre[k].first);
          EXPECT_EQ(couplings.centreSlots[entry.centreBegin + k], centre[k].second);
        }
        // Every entry couples f with g, so some sub-entries contain f.
        EXPECT_FALSE(centre.empty());
        next = entry.end;
        nextCentre = entry.centreEnd;
      }
      EXPECT_EQ(next, couplings.values.size());
      EXPECT_EQ(nextCentre, couplings.centreValues.size());
    }
  }
}

TYPED_TEST(ProductFunctionsTest, OperatorEqualsTheWedgeSquareNorm) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = D == 3 ? 2 : 1;
  const HierarchicalRegularIndexer<D> indexer(depth);
  const ProductFunctions<D, 0> products;
  for (unsigned int level = 0; level <= depth; level++) {
    const unsigned int seed = 31 + level;
    SCOPED_TRACE(::testing::Message() << "level " << level << " seed " << seed);
    const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, level);
    // Level l has 2^l cells per axis, so the stencil is built for that resolution; a stencil for
    // another one would have wrong values and wrong grid offsets.
    const Stencil<D> S = BuildStencil<D>(1u << level);
    const Eigen::VectorXd x = HatTest::RandomVector(view.functionCount(), seed);
    // A separate seed keeps y from being equal to x, which would make the wedge, and so the
    // expected value, zero.
    const Eigen::VectorXd y = HatTest::RandomVector(view.functionCount(), seed + 100);
    const double expected = WedgeSquareNormByQuadrature(indexer, level, x, y);
    // Passing the same pair twice turns the four-argument form into a squared norm. The result is
    // then positive, and a tolerance relative to it makes sense.
    const double value = products(view, S, x, y, x, y);
    EXPECT_NEAR(value, expected, 1e-12 * expected);
    // Antisymmetric in each pair of arguments.
    EXPECT_NEAR(products(view, S, y, x, x, y), -value, 1e-12 * expected);
    EXPECT_NEAR(products(view, S, x, y, y, x), -value, 1e-12 * expected);
    // The exact result is zero here, so the tolerance has to be absolute.
    EXPECT_NEAR(products(view, S, x, x, x, y), 0.0, 1e-14);
    EXPECT_NEAR(products(view, S, x, y, y, y), 0.0, 1e-14);
  }
}

TYPED_TEST(ProductFunctionsTest, OperatorSkipsAbsentFunctions) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = 2;
  const HatTest::StaircaseIndexer<D> staircase(level);
  const HierarchicalRegularIndexer<D> regular(level);
  const Indexer<D, HatTest::StaircaseIndexer<D>> view(&staircase, level);
  const Indexer<D, HierarchicalRegularIndexer<D>> full(&regular, level);
  // The vectors have one coefficient per function that the staircase view really has, which is
  // fewer than on the full grid.
  const Eigen::VectorXd x = HatTest::RandomVector(view.functionCount(), 7);
  const Eigen::VectorXd y = HatTest::RandomVector(view.functionCount(), 8);
  // The same functions on the full grid, with zero coefficients everywhere else.
  const Eigen::VectorXd xFull = staircase.onRegularGrid(level, x), yFull = staircase.onRegularGrid(level, y);
  const ProductFunctions<D, 0> products;
  // Level 2 has 4 cells per axis. One stencil serves both views, since it depends on the
  // resolution and not on which functions are present.
  const Stencil<D> S = BuildStencil<D>(4);
  // A zero coefficient removes each term it appears in, so the padded full grid gives the value
  // the operator must reach when it skips the absent functions.
  const double expected = products(full, S, xFull, yFull, xFull, yFull);
  EXPECT_NEAR(products(view, S, x, y, x, y), expected, 1e-12 * expected);
}

TYPED_TEST(ProductFunctionsTest, OperatorDoesNotDependOnTheThreadCount) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = D == 3 ? 3 : 2;
  const HierarchicalRegularIndexer<D> indexer(level);
  const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, level);
  const ProductFunctions<D, 0> products;
  const Stencil<D> S = BuildStencil<D>(1u << level);
  const Eigen::VectorXd x = HatTest::RandomVector(view.functionCount(), 41);
  const Eigen::VectorXd y = HatTest::RandomVector(view.functionCount(), 42);
  // The last argument is the number of threads, and one thread gives the reference.
  const double serial = products(view, S, x, y, x, y, 1);
  // Splitting the work changes the order in which floating-point terms are added, so the results
  // may differ in the last digits and are compared with a relative tolerance, not for equality.
  for (unsigned int threads : {2u, 7u, 16u})
    EXPECT_NEAR(products(view, S, x, y, x, y, threads), serial, 1e-12 * serial) << threads;
}
