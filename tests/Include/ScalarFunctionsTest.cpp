/*
 * Checks the stiffness form of the hat functions from its smallest part upwards: the table of
 * corner integrals on one cell, the stencils built from that table, and the operator that applies
 * a stencil to two coefficient vectors. The table is held against products of one-dimensional
 * integrals. The dense reference matrix for the operator is then assembled from the same table, so
 * it is only as good as the table tests. A stencil belongs to one resolution, and the operator
 * tests build it for 2^level to match the view they pass with it.
 */
#include "Include/Hat.scalars.inl" // the operator for the staircase test indexer

#include "HatTestGrid.h"
#include "Include/HierarchicalRegularIndexer.h"

#include <gtest/gtest.h>

#include <vector>

using HatTest::P;
using Orvel::Point;
using Orvel::Hat::CornerCount;
using Orvel::Hat::HierarchicalRegularIndexer;
using Orvel::Hat::Indexer;
using Orvel::Hat::NeighborCount;
using Orvel::Hat::ScalarFunctions;

namespace {

template <unsigned int D>
using Stencil = typename ScalarFunctions<D>::template FullIntegrationStencil<double, 0>;

// Table and stencil must be made for the same resolution, since the integrals scale with it: in
// three dimensions they shrink as 1/res, from 1/3 on the diagonal at res 1 to 1/6 at res 2.
template <unsigned int D>
Stencil<D> BuildStencil(unsigned int res) {
  return Stencil<D>(ScalarFunctions<D>::ElementIntegrals(res), res);
}

/// integral over one cell of side 1/res of grad phi_a . grad phi_b, from the 1-D factors: along the
/// derivative's coordinate the stiffness +-res, along the others the mass 1/(3 res) or 1/(6 res).
template <unsigned int D>
double ReferenceCellIntegral(unsigned int a, unsigned int b, unsigned int res) {
  // Adds one term per derivative direction d. For D = 3, res = 1, equal corners give 3 * (1/3 *
  // 1/3) = 1/3, and opposite corners give 3 * (-1/6 * 1/6) = -1/12.
  double sum = 0;
  for (unsigned int d = 0; d < D; d++) {
    double term = 1;
    for (unsigned int e = 0; e < D; e++) {
      // Coordinate 0 sits in the highest bit of a corner number, so in three dimensions corners 0
      // and 1 differ along the last coordinate only.
      const bool same = ((a >> (D - 1 - e)) & 1) == ((b >> (D - 1 - e)) & 1);
      term *= e == d ? (same ? 1.0 : -1.0) * res : (same ? 1.0 / 3 : 1.0 / 6) / res;
    }
    sum += term;
  }
  return sum;
}

/// The stiffness matrix of a regular level, assembled by brute force from E over all cells.
template <unsigned int D>
Eigen::MatrixXd DenseStiffness(const HierarchicalRegularIndexer<D>& indexer, unsigned int level) {
  const unsigned int res = unsigned(indexer.resolution(level));
  const auto E = ScalarFunctions<D>::ElementIntegrals(res);
  const Eigen::Index n = Eigen::Index(indexer.functionCount(level));
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, n);
  for (size_t e = 0; e < indexer.elementCount(level); e++) {
    int64_t corners[CornerCount<D>];
    // The corners must come in the order that E uses for its rows and columns. A regular level has
    // a function at each corner, so the indices go straight into the matrix, and += gathers the
    // shares of all cells that meet at a function.
    indexer.elementFunctions(corners, level, e, 0);
    for (unsigned int a = 0; a < CornerCount<D>; a++)
      for (unsigned int b = 0; b < CornerCount<D>; b++) A(corners[a], corners[b]) += E[a][b];
  }
  return A;
}

template <typename DimensionType>
class ScalarFunctionsTest : public ::testing::Test {};
TYPED_TEST_SUITE(ScalarFunctionsTest, HatTest::Dimensions);

} // namespace

TEST(ScalarFunctionsTest, ElementTableValues) {
  struct Case {
    unsigned int dimension, res, a, b;
    double expected;
  };
  // In four dimensions E[0][1] is one term of -1/27 along the differing axis plus three of 1/6 *
  // 1/9 = 1/54, which leaves 1/54. In three dimensions the same sum, -1/9 + 2/18, cancels to 0.
  const std::vector<Case> cases = {{3, 1, 0, 0, 1.0 / 3},  {3, 1, 0, 7, -1.0 / 12}, {3, 1, 0, 1, 0.0},
                                   {3, 2, 0, 0, 1.0 / 6},  {4, 1, 0, 0, 4.0 / 27},  {4, 1, 0, 15, -1.0 / 54},
                                   {4, 1, 0, 1, 1.0 / 54}, {4, 2, 0, 0, 1.0 / 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "D " << c.dimension << " res " << c.res << " E[" << c.a << "][" << c.b << "]");
    // The dimension is a template argument, so the run-time field has to pick between two
    // instantiations.
    const double value = c.dimension == 3 ? ScalarFunctions<3>::ElementIntegrals(c.res)[c.a][c.b]
                                          : ScalarFunctions<4>::ElementIntegrals(c.res)[c.a][c.b];
    EXPECT_NEAR(value, c.expected, 1e-15);
  }
}

TYPED_TEST(ScalarFunctionsTest, ElementTableMatchesTheTensorProductFormula) {
  constexpr unsigned int D = TypeParam::value;
  for (unsigned int res : {1u, 2u, 8u}) {
    const auto E = ScalarFunctions<D>::ElementIntegrals(res);
    for (unsigned int a = 0; a < CornerCount<D>; a++) {
      // The corner functions of a cell add up to 1, whose gradient is zero, so each row of the
      // table must cancel.
      double row = 0;
      for (unsigned int b = 0; b < CornerCount<D>; b++) {
        EXPECT_NEAR(E[a][b], ReferenceCellIntegral<D>(a, b, res), 1e-14) << res << ' ' << a << ' ' << b;
        row += E[a][b];
      }
      EXPECT_NEAR(row, 0.0, 1e-14) << res << ' ' << a;
    }
  }
}

TEST(ScalarFunctionsTest, StencilIndexOfPositions) {
  using S3 = Stencil<3>;
  // Each coordinate becomes a base-3 digit, 0 on the lower boundary, 1 inside and 2 on the upper
  // boundary, with the first coordinate most significant: (0,2,1) at res 2 gives 0 * 9 + 2 * 3 + 1
  // = 7.
  EXPECT_EQ(S3::StencilIndex(P<3>({0, 2, 1}), 2), 7u);
  EXPECT_EQ(S3::StencilIndex(P<3>({1, 1, 1}), 2), 13u);
  EXPECT_EQ(S3::StencilIndex(P<3>({2, 2, 2}), 2), 26u);
  EXPECT_EQ(S3::StencilIndex(P<3>({0, 0, 0}), 2), 0u);
  EXPECT_EQ(S3::StencilIndex(P<3>({1, 1, 0}), 1), 24u); // at res 1 a coordinate 1 is the upper boundary
  EXPECT_EQ(Stencil<4>::StencilIndex(P<4>({3, 0, 8, 5}), 8), 1u * 27 + 0 + 2 * 3 + 1);
}

TEST(ScalarFunctionsDeathTest, StencilIndexRefusesPositionsOutsideTheGrid) {
  // EXPECT_EXIT runs the call in a child process and matches its error output. Here the 5 exceeds
  // resolution 4. The pattern covers the whole message, including where it is reported from, so
  // moving that check changes the expected text.
  EXPECT_EXIT(
      Stencil<3>::StencilIndex(P<3>({3, 0, 5}), 4), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] Include/Hat.scalars \\(Line 302\\)\n +Orvel::Hat::ScalarFunctions<3>::"
      "FullIntegrationStencil<double,0>::StencilIndex\n +Bad function index: \\( 3 , 0 , 5 \\) / 4\n$");
  EXPECT_EXIT(Stencil<4>::StencilIndex(P<4>({-1, 0, 0, 0}), 2), ::testing::ExitedWithCode(1),
              "ScalarFunctions<4>::FullIntegrationStencil<double,0>::StencilIndex\n +Bad function index: "
              "\\( -1 , 0 , 0 , 0 \\) / 2\n$");
}

TYPED_TEST(ScalarFunctionsTest, StencilAtResolutionOne) {
  constexpr unsigned int D = TypeParam::value;
  const Stencil<D> S = BuildStencil<D>(1);
  EXPECT_EQ(S.res, 1u);
  for (unsigned int c = 0; c < Orvel::Hat::ClassCount<D>; c++) {
    bool hasInterior = false;
    // Reads c digit by digit in base 3; a digit 1 means an interior coordinate. At resolution 1
    // the only coordinates are 0 and 1, both on the boundary, so such classes cannot occur and
    // stay empty.
    for (unsigned int rest = c, d = 0; d < D; d++, rest /= 3) hasInterior |= rest % 3 == 1;
    EXPECT_EQ(S.stencils[c].size(), hasInterior ? 0u : CornerCount<D>) << c;
  }
  const auto& origin = S.stencils[0];
  ASSERT_EQ(origin.size(), CornerCount<D>);
  EXPECT_EQ(origin.front().offset, HatTest::Constant<D>(0));
  EXPECT_EQ(origin.back().offset, HatTest::Constant<D>(1));
  EXPECT_NEAR(origin.front().value, D == 3 ? 1.0 / 3 : 4.0 / 27, 1e-15);
  EXPECT_NEAR(origin.back().value, D == 3 ? -1.0 / 12 : -1.0 / 54, 1e-15);
}

TYPED_TEST(ScalarFunctionsTest, InteriorStencilAtResolutionTwo) {
  constexpr unsigned int D = TypeParam::value;
  const Stencil<D> S = BuildStencil<D>(2);
  // The middle index has all base-3 digits equal to 1, for example 13 = 9 + 3 + 1, which is the
  // class of functions away from the boundary.
  const auto& interior = S.stencils[(NeighborCount<D> - 1) / 2];
  ASSERT_EQ(interior.size(), NeighborCount<D>);
  for (unsigned int s = 0; s < NeighborCount<D>; s++) {
    const auto& entry = interior[s];
    EXPECT_EQ(entry.neighbor, s); // ascending offsets are ascending slots, and every slot is present
    EXPECT_EQ(Orvel::Hat::Internal::NeighborSlot<D>(entry.offset), s);
    int nonZero = 0;
    for (unsigned int d = 0; d < D; d++) nonZero += entry.offset[d] != 0;
    if (nonZero == 0) {
      // All 2^D cells around the function contribute their diagonal entry: 8 * 1/6 = 4/3, or 16 *
      // 1/27 = 16/27 in four dimensions. A full diagonal neighbour shares just one cell.
      EXPECT_NEAR(entry.value, D == 3 ? 4.0 / 3 : 16.0 / 27, 1e-15);
    } else if (nonZero == 1) {
      EXPECT_NEAR(entry.value, D == 3 ? 0.0 : 1.0 / 27, 1e-15); // present even where it is 0
    } else if (nonZero == int(D)) {
      EXPECT_NEAR(entry.value, D == 3 ? -1.0 / 24 : -1.0 / 216, 1e-15);
    }
  }
}

TYPED_TEST(ScalarFunctionsTest, EveryStencilRowSumsToZero) {
  constexpr unsigned int D = TypeParam::value;
  for (unsigned int res : {1u, 2u, 4u, 16u}) {
    const Stencil<D> S = BuildStencil<D>(res);
    for (unsigned int c = 0; c < Orvel::Hat::ClassCount<D>; c++) {
      double sum = 0, scale = 0;
      for (const auto& entry : S.stencils[c]) {
        sum += entry.value;
        scale += std::abs(entry.value);
      }
      // The tolerance follows the size of the entries, which shrink as res grows. The empty
      // classes at res 1 compare 0 with 0 at tolerance 0, which passes.
      EXPECT_NEAR(sum, 0.0, 1e-14 * scale) << res << ' ' << c;
    }
  }
}

TYPED_TEST(ScalarFunctionsTest, OperatorEqualsTheDenseStiffnessForm) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = D == 3 ? 3 : 2;
  const HierarchicalRegularIndexer<D> indexer(depth);
  // Made for resolution 1 yet applied at every level, so the result must come from the view and
  // the stencil alone.
  const ScalarFunctions<D> functions(1);
  for (unsigned int level = 0; level <= depth; level++) {
    const unsigned int res = 1u << level;
    const unsigned int seed = 11 + level;
    SCOPED_TRACE(::testing::Message() << "level " << level << " seed " << seed);
    const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, level);
    const Eigen::MatrixXd A = DenseStiffness(indexer, level);
    const Eigen::VectorXd x = HatTest::RandomVector(view.functionCount(), seed);
    const Eigen::VectorXd y = HatTest::RandomVector(view.functionCount(), seed + 100);
    const Stencil<D> S = BuildStencil<D>(res);
    const double expected = x.dot(A * y);
    EXPECT_NEAR(functions(view, S, x, y), expected, 1e-12 * (1 + std::abs(expected)));
    // The stiffness form annihilates constants.
    const Eigen::VectorXd one = Eigen::VectorXd::Constant(x.size(), 1.0);
    EXPECT_NEAR(functions(view, S, x, one), 0.0, 1e-12);
  }
}

TYPED_TEST(ScalarFunctionsTest, OperatorSkipsAbsentFunctions) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = 2;
  const HatTest::StaircaseIndexer<D> staircase(level);
  const HierarchicalRegularIndexer<D> regular(level);
  const Indexer<D, HatTest::StaircaseIndexer<D>> view(&staircase, level);
  const Indexer<D, HierarchicalRegularIndexer<D>> full(&regular, level);
  const Eigen::VectorXd x = HatTest::RandomVector(view.functionCount(), 5);
  const Eigen::VectorXd y = HatTest::RandomVector(view.functionCount(), 6);
  // The same functions on the full grid, with zero coefficients everywhere else.
  const Eigen::VectorXd xFull = staircase.onRegularGrid(level, x), yFull = staircase.onRegularGrid(level, y);
  const ScalarFunctions<D> functions(4);
  const Stencil<D> S = BuildStencil<D>(4);
  // A zero coefficient contributes nothing to the sum, so leaving a function out and keeping it
  // with coefficient 0 must agree.
  EXPECT_NEAR(functions(view, S, x, y), functions(full, S, xFull, yFull), 1e-12);
}

TYPED_TEST(ScalarFunctionsTest, OperatorDoesNotDependOnTheThreadCount) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = D == 3 ? 4 : 2; // enough functions for several blocks per worker
  const HierarchicalRegularIndexer<D> indexer(level);
  const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, level);
  const ScalarFunctions<D> functions(1u << level);
  const Stencil<D> S = BuildStencil<D>(1u << level);
  const Eigen::VectorXd x = HatTest::RandomVector(view.functionCount(), 21);
  const Eigen::VectorXd y = HatTest::RandomVector(view.functionCount(), 22);
  // Splitting the sum among workers can change the order of addition, so the results are compared
  // up to rounding and not bit for bit.
  const double serial = functions(view, S, x, y, 1);
  for (unsigned int threads : {2u, 7u, 16u})
    EXPECT_NEAR(functions(view, S, x, y, threads), serial, 1e-12 * (1 + std::abs(serial))) << threads;
}
