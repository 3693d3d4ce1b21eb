#include "Include/ConstraintMatrix.inl" // the assembly for the staircase test indexer

#include "HatTestGrid.h"
#include "Include/HierarchicalRegularIndexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using Orvel::Point;
using Orvel::Hat::ConstraintFunctor;
using Orvel::Hat::CornerCount;
using Orvel::Hat::HierarchicalRegularIndexer;
using Orvel::Hat::Indexer;
using Orvel::Hat::ScalarFunctions;

namespace {

template <unsigned int D>
using Form = Orvel::Hat::SquareMatrix<double, D, 0>;

template <typename DimensionType>
class ConstraintMatrixTest : public ::testing::Test {};
TYPED_TEST_SUITE(ConstraintMatrixTest, HatTest::Dimensions);

/// A 2-form per element with components in [-1, 1] drawn from the element's position, zero on the
/// elements whose coordinates sum to a multiple of 3 (so that the field has holes of every shape).
template <unsigned int D>
Form<D> PatchyForm(const Point<int, D>& e) {
  int sum = 0;
  uint32_t seed = 17;
  for (unsigned int d = 0; d < D; d++) {
    sum += e[d];
    seed = seed * 31 + uint32_t(e[d]);
  }
  Form<D> omega;
  if (sum % 3 == 0) return omega;
  Orvel::RandomGenerator random(seed);
  for (double& v : omega.v) v = 2.0 * random.draw() / 32767.0 - 1.0;
  return omega;
}

/// A named constraint field.
template <unsigned int D>
struct Field {
  std::string name;
  std::function<Form<D>(const Point<int, D>&)> omega;
};

template <unsigned int D>
std::vector<Field<D>> Fields() {
  Form<D> unit;
  for (unsigned int i = 0; i < Form<D>::Size; i++) unit.v[i] = 0.25 * (i + 1);
  return {{"patchy", PatchyForm<D>},
          {"one element",
           [unit](const Point<int, D>& e) { return e == HatTest::Constant<D>(0) ? unit : Form<D>(); }},
          {"zero", [](const Point<int, D>&) { return Form<D>(); }}};
}

template <unsigned int D>
ConstraintFunctor<D> Functor(const Field<D>& field) {
  return [omega = field.omega](const Point<int, D>& e, unsigned int) { return omega(e); };
}

/// The constraint matrix of a regular level straight from its definition, by Gauss quadrature per cell
/// (the integrand has degree 2 per coordinate):
///   A[g][f] = sum_e sum_{j>k} omega_jk(e) integral_e (d_k phi_f d_j phi_g - d_j phi_f d_k phi_g).
/// `coupled` marks the pairs that share an element with a non-zero form.
template <unsigned int D>
Eigen::MatrixXd ReferenceConstraint(const HierarchicalRegularIndexer<D>& indexer, unsigned int level,
                                    const Field<D>& field, Eigen::MatrixXi& coupled) {
  const unsigned int res = unsigned(indexer.resolution(level));
  const Eigen::Index n = Eigen::Index(indexer.functionCount(level));
  const double cellVolume = std::pow(double(res), -double(D));
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, n);
  coupled = Eigen::MatrixXi::Zero(n, n);
  for (size_t e = 0; e < indexer.elementCount(level); e++) {
    const Form<D> omega = field.omega(indexer.elementPosition(level, e));
    bool nonZero = false;
    for (double v : omega.v) nonZero |= v != 0;
    if (!nonZero) continue;
    int64_t corners[CornerCount<D>];
    indexer.elementFunctions(corners, level, e, 0);
    HatTest::ForEachQuadraturePoint<D>([&](const std::array<double, D>& t, double weight) {
      for (unsigned int a = 0; a < CornerCount<D>; a++)
        for (unsigned int b = 0; b < CornerCount<D>; b++) {
          const std::array<double, D> gf = HatTest::HatGradient<D>(a, t, res),
                                      gg = HatTest::HatGradient<D>(b, t, res);
          double value = 0;
          for (unsigned int i = 0; i < Form<D>::Size; i++) {
            const auto [j, k] = Form<D>::IndexPairs[i];
            value += omega.v[i] * (gf[k] * gg[j] - gf[j] * gg[k]);
          }
          A(corners[b], corners[a]) += value * weight * cellVolume;
          coupled(corners[b], corners[a]) = 1;
        }
    });
  }
  return A;
}

} // namespace

TYPED_TEST(ConstraintMatrixTest, MatchesTheDefinitionByQuadrature) {
  constexpr unsigned int D = TypeParam::value;
  for (unsigned int level : {0u, 1u, 2u}) {
    const HierarchicalRegularIndexer<D> indexer(level);
    const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, level);
    const ScalarFunctions<D> record(1u << level);
    for (const Field<D>& field : Fields<D>()) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << field.name << " field");
      const Eigen::SparseMatrix<double> A = Orvel::Hat::constraintMatrix(record, view, Functor(field));
      Eigen::MatrixXi coupled;
      const Eigen::MatrixXd reference = ReferenceConstraint(indexer, level, field, coupled);
      ASSERT_EQ(A.rows(), reference.rows());
      ASSERT_EQ(A.cols(), reference.cols());
      EXPECT_TRUE(A.isCompressed());
      const Eigen::MatrixXd dense = Eigen::MatrixXd(A);
      const double scale = 1 + reference.cwiseAbs().maxCoeff();
      EXPECT_LE((dense - reference).cwiseAbs().maxCoeff(), 1e-13 * scale);
      EXPECT_LE((dense + dense.transpose()).cwiseAbs().maxCoeff(), 1e-14 * scale); // antisymmetric
      // Entries only between functions that share an element with a non-zero form, never an exact 0.
      for (Eigen::Index f = 0; f < A.outerSize(); f++)
        for (Eigen::SparseMatrix<double>::InnerIterator it(A, f); it; ++it) {
          EXPECT_TRUE(coupled(it.row(), f)) << it.row() << " " << f;
          EXPECT_NE(it.value(), 0.0);
        }
      if (field.name == "zero") {
        EXPECT_EQ(A.nonZeros(), 0);
      }
      if (field.name == "one element") {
        // Exactly the corners of element 0 (functions at {0,1}^D) have columns.
        for (Eigen::Index f = 0; f < A.outerSize(); f++) {
          const Point<int, D> p = indexer.functionPosition(level, size_t(f));
          bool corner = true;
          for (unsigned int d = 0; d < D; d++) corner &= p[d] <= 1;
          EXPECT_EQ(A.col(f).nonZeros() > 0, corner) << p;
        }
      }
    }
  }
}

TYPED_TEST(ConstraintMatrixTest, DoesNotDependOnTheThreadCount) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = D == 3 ? 3 : 2; // several blocks per worker
  const HierarchicalRegularIndexer<D> indexer(level);
  const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, level);
  const ScalarFunctions<D> record(1u << level);
  const ConstraintFunctor<D> functor = Functor(Fields<D>()[0]);
  const Eigen::SparseMatrix<double> serial = Orvel::Hat::constraintMatrix(record, view, functor, 1);
  for (unsigned int threads : {3u, 16u}) {
    // Every column is summed by one iteration in a fixed order, so the result is bit for bit the same.
    const Eigen::SparseMatrix<double> parallel = Orvel::Hat::constraintMatrix(record, view, functor, threads);
    ASSERT_EQ(parallel.nonZeros(), serial.nonZeros()) << threads;
    EXPECT_EQ(Eigen::MatrixXd(parallel - serial).cwiseAbs().maxCoeff(), 0.0) << threads;
  }
}

TYPED_TEST(ConstraintMatrixTest, SkipsFunctionsTheViewDoesNotHold) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = 2;
  const HatTest::StaircaseIndexer<D> staircase(level);
  const HierarchicalRegularIndexer<D> regular(level);
  const Indexer<D, HatTest::StaircaseIndexer<D>> view(&staircase, level);
  const Indexer<D, HierarchicalRegularIndexer<D>> full(&regular, level);
  const ScalarFunctions<D> record(4);
  const ConstraintFunctor<D> functor = Functor(Fields<D>()[0]);
  const Eigen::SparseMatrix<double> A = Orvel::Hat::constraintMatrix(record, view, functor);
  const Eigen::MatrixXd reference = Eigen::MatrixXd(Orvel::Hat::constraintMatrix(record, full, functor));
  // The couplings among the functions the staircase holds are those of the full grid.
  ASSERT_EQ(size_t(A.rows()), view.functionCount());
  const Eigen::MatrixXd dense = Eigen::MatrixXd(A);
  for (size_t f = 0; f < view.functionCount(); f++)
    for (size_t g = 0; g < view.functionCount(); g++)
      EXPECT_EQ(dense(Eigen::Index(g), Eigen::Index(f)),
                reference(Eigen::Index(staircase.regularIndex(level, g)),
                          Eigen::Index(staircase.regularIndex(level, f))))
          << g << " " << f;
}

TYPED_TEST(ConstraintMatrixTest, NotANumberMarksTheCorners) {
  constexpr unsigned int D = TypeParam::value;
  const HierarchicalRegularIndexer<D> indexer(1);
  const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, 1);
  const ConstraintFunctor<D> functor = [](const Point<int, D>& e, unsigned int) {
    Form<D> omega;
    if (e == HatTest::Constant<D>(1)) omega.v[0] = std::numeric_limits<double>::quiet_NaN();
    return omega;
  };
  const Eigen::SparseMatrix<double> A = Orvel::Hat::constraintMatrix(ScalarFunctions<D>(2), view, functor);
  // The last cell's corners couple with NaN; nothing else is stored.
  int64_t corners[CornerCount<D>];
  indexer.elementFunctions(corners, 1, indexer.elementIndex(1, HatTest::Constant<D>(1)), 0);
  EXPECT_EQ(A.nonZeros(), Eigen::Index(CornerCount<D> * CornerCount<D>));
  for (int64_t f : corners)
    for (int64_t g : corners) EXPECT_TRUE(std::isnan(A.coeff(g, f))) << g << " " << f;
}
