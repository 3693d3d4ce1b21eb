/*
 * Tests a multilevel energy of two coefficient vectors x and y whose value is a pair: a term
 * measuring the wedge of their gradients against a target skew field, and a term made of a
 * screening matrix and a weighted part. FinestEnergy builds a level from a fixed target and a
 * seeded matrix, and restrict derives each coarser level from the next finer one. Values are
 * checked against quadrature of the definition, polynomial fits against differences of energies,
 * and coarse levels against the fine energy of prolonged vectors. Refusals end the process, so
 * they run as death tests.
 */
#include "Include/SystemEnergy.inl" // the energy for it
#include "Include/Hat.products.inl" // the wedge operator for the staircase test indexer
#include "Include/Hat.scalars.inl"  // the Dirichlet operator and the prolongation for it

#include "HatTestGrid.h"
#include "Include/HierarchicalRegularIndexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvel::Internal {
// A specialisation must be declared before the first use that would instantiate the primary
// template, so this stands ahead of the explicit instantiations below.
template <unsigned int D>
struct HierarchicalIndexerName<HatTest::StaircaseIndexer<D>> {
  static constexpr const char* value = "StaircaseIndexer";
};
} // namespace Orvel::Internal

// Explicit instantiation compiles every member for this indexer, also those that no test calls,
// and therefore needs the definitions from the .inl files above.
template class Orvel::SingleCycleCascadicSystemEnergy<3,
                                                      Orvel::Hat::Indexer<3, HatTest::StaircaseIndexer<3>>>;
template class Orvel::SingleCycleCascadicSystemEnergy<4,
                                                      Orvel::Hat::Indexer<4, HatTest::StaircaseIndexer<4>>>;

using Orvel::BivariatePolynomial;
using Orvel::Point;
using Orvel::Hat::CornerCount;
using Orvel::Hat::HierarchicalRegularIndexer;
using Orvel::Hat::Indexer;
using Orvel::Hat::NeighborCount;

namespace {

template <unsigned int D, typename HI>
using Energy = Orvel::SingleCycleCascadicSystemEnergy<D, Indexer<D, HI>>;
template <unsigned int D>
using Form = Orvel::Hat::SquareMatrix<double, D, 0>;
using Vector = Eigen::VectorXd;

// Each typed test runs once per entry of HatTest::Dimensions and reads its dimension D from
// TypeParam::value.
template <typename DimensionType>
class SystemEnergyTest : public ::testing::Test {};
TYPED_TEST_SUITE(SystemEnergyTest, HatTest::Dimensions);

/// The target field: smooth-looking values per element, zero on the elements whose coordinates sum to
/// 1 modulo 4.
template <unsigned int D>
Form<D> TargetForm(const Point<int, D>& e) {
  Form<D> omega;
  int sum = 0, phase = 0;
  for (unsigned int d = 0; d < D; d++) {
    sum += e[d];
    // Weighting each axis differently tells permuted positions apart: (2, 0, 0) has phase 2 and
    // (0, 2, 0) has phase 4, so swapped axes change the target.
    phase += int(d + 1) * e[d];
  }
  // The default-constructed form is zero, so these elements contribute nothing to the target. For
  // example, (1, 0, 0) and (2, 2, 1) are zero elements, with sums 1 and 5.
  if (sum % 4 == 1) return omega;
  for (unsigned int i = 0; i < Form<D>::Size; i++) omega.v[i] = 0.8 * std::sin(1.3 * i + phase);
  return omega;
}

template <unsigned int D>
Orvel::Hat::ConstraintFunctor<D> Target() {
  // The functor captures nothing and ignores its second argument, so the target depends on the
  // element position alone.
  return [](const Point<int, D>& e, unsigned int) { return TargetForm<D>(e); };
}

/// A symmetric screening matrix coupling some neighbours of the view, with a positive diagonal.
template <unsigned int D, typename HI>
Eigen::SparseMatrix<double> RandomScreening(const Indexer<D, HI>& view, unsigned int seed) {
  Orvel::RandomGenerator random(seed);
  std::vector<Eigen::Triplet<double>> entries;
  for (size_t f = 0; f < view.functionCount(); f++) {
    int64_t window[NeighborCount<D>];
    view.functionNeighbors(window, f, 0);
    for (int64_t g : window) {
      // Each pair is handled from its smaller index, so it is drawn once. The comparison is signed
      // so that a negative slot would be skipped too, rather than turn into a huge unsigned index.
      if (g < int64_t(f)) continue;
      // One value is drawn for every remaining slot before the branch, and off the diagonal a
      // second one decides whether the pair is coupled, so a seed reproduces the matrix only for
      // the same view.
      const double u = random.draw() / 32767.0;
      if (g == int64_t(f))
        entries.emplace_back(f, f, 1 + u);
      else if (random.draw() % 3 == 0) {
        entries.emplace_back(f, g, 0.1 * u - 0.05);
        // The mirrored entry reuses u instead of drawing again, which keeps M exactly symmetric.
        entries.emplace_back(g, f, 0.1 * u - 0.05);
      }
    }
  }
  const Eigen::Index n = Eigen::Index(view.functionCount());
  Eigen::SparseMatrix<double> M(n, n);
  M.setFromTriplets(entries.begin(), entries.end());
  return M;
}

/// The finest energy of a level with the target field, a random screening matrix and the weight w.
template <unsigned int D, typename HI>
Energy<D, HI> FinestEnergy(const HI& hierarchical, unsigned int level, double w) {
  const Indexer<D, HI> view(&hierarchical, level);
  // The resolution follows from the level, 1, 2 or 4 cells per axis for levels 0, 1 and 2. The
  // seed also depends on the level, so repeated calls for one level give the same matrix.
  return Energy<D, HI>(view, 1u << level, Target<D>(), w, RandomScreening(view, 7 + level));
}

// The polynomial fits describe both parts of the energy together, so they are compared with this
// sum and not with either part.
double Total(const std::pair<double, double>& e) {
  return e.first + e.second;
}

/// Regex-escapes the characters of a message that ERE reads as operators.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::string("()[]*+?.^$|\\{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

/// The full report of an energy error, as a regex for the death tests.
template <unsigned int D>
std::string Report(const char* energyClass, const char* operation, int line, const std::string& message) {
  const std::string d = std::to_string(D);
  // The name spells out the regular indexer, so the report fits only energies built on that one.
  const std::string name = std::string("Orvel::") + energyClass + "<" + d + ",struct Orvel::Hat::Indexer<" +
                           d + ",struct Orvel::Hat::HierarchicalRegularIndexer<" + d + "> > >::" + operation;
  // The pattern is anchored at both ends, so further output on stderr fails the match, while " +"
  // accepts any indentation of at least one space. The line number is part of the text, so the
  // literals passed below must follow the number that is printed.
  return "^" + Escaped("[ERROR] Include/SystemEnergy (Line " + std::to_string(line) + ")") + "\n +" +
         Escaped(name) + "\n +" + Escaped(message) + "\n$";
}

/// The fitting term from its definition: 1/2 sum over j > k of the integral over the unit cube of
/// (d_j x d_k y - d_k x d_j y + 2 omega_jk)^2, by Gauss quadrature per cell (degree 4 per coordinate).
template <unsigned int D>
double FittingTermByQuadrature(const HierarchicalRegularIndexer<D>& indexer, unsigned int level,
                               const Vector& x, const Vector& y) {
  double total = 0;
  HatTest::ForEachGradientSample<D>(
      indexer, level, x, y,
      [&](size_t e, const std::array<double, D>& gx, const std::array<double, D>& gy, double weight) {
        // The target is constant on an element, so it depends on e and not on the sample point
        // within the cell.
        const Form<D> omega = TargetForm<D>(indexer.elementPosition(level, e));
        double integrand = 0;
        for (unsigned int i = 0; i < Form<D>::Size; i++) {
          const auto [j, k] = Form<D>::IndexPairs[i];
          const double r = gx[j] * gy[k] - gx[k] * gy[j] + 2 * omega.v[i];
          // With x = y = 0, r is 2 omega_jk and the pair adds 2 omega_jk^2, exactly its share of
          // the squared Frobenius norm. Values 1, 2, 3 add up to 28.
          integrand += 0.5 * r * r;
        }
        total += integrand * weight;
      });
  return total;
}

/// quadraticFit at several indices against the change of `energy` when (x_i, y_i) moves by (s, t).
template <unsigned int D, typename HI>
void CheckQuadraticFit(const HI& hierarchical, unsigned int level) {
  // A weight of 0 removes the weighted term, so an error there shows only in the second pass.
  for (double w : {0.0, 0.7}) {
    SCOPED_TRACE(::testing::Message() << "w " << w);
    const Energy<D, HI> energy = FinestEnergy<D>(hierarchical, level, w);
    using Base = Orvel::SystemEnergy<D, Indexer<D, HI>>;
    // Through this reference the qualified call base.Base::quadraticFit below runs the interface's
    // own version, bypassing the override.
    const Base& base = energy;
    const size_t n = energy.levelView().functionCount();
    // Different seeds keep x and y apart. With x = y the wedge of the gradients would vanish and
    // leave the fitting term nearly untested.
    const Vector x = HatTest::RandomVector(n, 31), y = HatTest::RandomVector(n, 32);
    const double e0 = Total(energy.energy(x, y));
    // The fit from the table of windows a run of sweeps uses is the same, bit for bit, at every core
    // function, whatever the order of the sweep, and the table holds the view's windows.
    const size_t core = energy.levelView().coreFunctionCount();
    std::vector<std::vector<unsigned int>> order(2);
    // The loop counts down to 0 without wrapping the unsigned index. With core = 5 the first list
    // becomes 3, 2, 0 and the second 4, 1.
    for (size_t f = core; f-- > 0;) order[f % 3 == 1].push_back(unsigned(f));
    const auto windows = energy.sweepWindows(order);
    ASSERT_EQ(windows.functions.size(), core * NeighborCount<D>);
    // Rows are numbered on through both lists, not restarted: for lists 3, 2, 0 and 4, 1, function
    // 4 has row 3.
    size_t row = 0;
    for (const std::vector<unsigned int>& list : order)
      for (unsigned int f : list) {
        int64_t window[NeighborCount<D>];
        energy.levelView().functionNeighbors(window, f, 0);
        for (unsigned int slot = 0; slot < NeighborCount<D>; slot++)
          ASSERT_EQ(windows.functions[row * NeighborCount<D> + slot], window[slot]) << f << " " << slot;
        const BivariatePolynomial<2> walked = energy.quadraticFit(x, y, f, false, 0);
        // The row advances only here, after the window comparison above has used it. Moving the
        // increment would pair a function with another function's window.
        const BivariatePolynomial<2> read = energy.quadraticFit(x, y, f, windows, row++);
        for (unsigned int k = 0; k < BivariatePolynomial<2>::Size; k++)
          ASSERT_EQ(read.coefficients[k], walked.coefficients[k]) << f << " " << k;
      }
    for (size_t i : {size_t(0), size_t(1), n / 3, n / 2, n / 2 + 1, n - 2, n - 1}) {
      SCOPED_TRACE(::testing::Message() << "index " << i << " at " << energy.levelView().functionPosition(i));
      const BivariatePolynomial<2> fit = energy.quadraticFit(x, y, unsigned(i), false, 0);
      // The fit describes the change of the energy, so its constant is 0. Moving x_i by s and y_i
      // by t adds s dphi ^ dy + t dx ^ dphi to the wedge, while the s t term holds dphi ^ dphi =
      // 0. The wedge is thus linear in (s, t), and its square has no term above total degree 2.
      EXPECT_EQ(fit[0][0], 0.0);
      EXPECT_EQ(fit[1][2], 0.0);
      EXPECT_EQ(fit[2][1], 0.0);
      EXPECT_EQ(fit[2][2], 0.0);
      for (const auto& [s, t] :
           std::vector<std::pair<double, double>>{{0.3, 0}, {0, -0.6}, {0.5, 0.25}, {-1.1, 0.8}}) {
        // Fresh copies for each step keep the moves from adding up. The first two steps move one
        // vector alone, the other two also reach the mixed term.
        Vector xs = x, yt = y;
        xs[Eigen::Index(i)] += s;
        yt[Eigen::Index(i)] += t;
        const double change = Total(energy.energy(xs, yt)) - e0;
        // The change is a difference of two energies of about the size of e0, so its rounding
        // error grows with e0 and the tolerance scales with it.
        EXPECT_NEAR(fit(s, t), change, 1e-11 * (1 + std::abs(e0))) << "(s, t) = (" << s << ", " << t << ")";
      }
      // The interface's generic fit, the energy along the unit vector cut to degree 2, agrees but for its
      // constant, which is the energy itself.
      const BivariatePolynomial<2> generic = base.Base::quadraticFit(x, y, unsigned(i), false, 0);
      EXPECT_NEAR(generic[0][0], e0, 1e-12 * (1 + std::abs(e0)));
      for (unsigned int k = 1; k < BivariatePolynomial<2>::Size; k++)
        EXPECT_NEAR(generic.coefficients[k], fit.coefficients[k], 1e-11 * (1 + std::abs(e0))) << k;
    }
  }
}

} // namespace

TYPED_TEST(SystemEnergyTest, FittingTermIsThePerfectSquare) {
  constexpr unsigned int D = TypeParam::value;
  for (unsigned int level : {0u, 1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const HierarchicalRegularIndexer<D> indexer(level);
    const Energy<D, HierarchicalRegularIndexer<D>> energy = FinestEnergy<D>(indexer, level, 0.5);
    const size_t n = indexer.functionCount(level);
    const Vector x = HatTest::RandomVector(n, 11 + level), y = HatTest::RandomVector(n, 12 + level);
    const double expected = FittingTermByQuadrature(indexer, level, x, y);
    // The quadrature knows neither the weight 0.5 nor the screening matrix, so this also checks
    // that both stay out of the first part of the pair.
    EXPECT_NEAR(energy.energy(x, y).first, expected, 1e-12 * (1 + expected));
    // At x = y = 0 only the target's square norm is left: s = integral of |omega|_F^2.
    const Vector zero = Vector::Zero(Eigen::Index(n));
    const double s = FittingTermByQuadrature(indexer, level, zero, zero);
    EXPECT_NEAR(energy.constraintSquareNorm(), s, 1e-13 * (1 + s));
    EXPECT_EQ(energy.energy(zero, zero).first, energy.constraintSquareNorm());
    EXPECT_EQ(energy.energy(zero, zero).second, 0.0);
  }
}

TYPED_TEST(SystemEnergyTest, ZeroTargetLeavesWedgeAndRegularisation) {
  constexpr unsigned int D = TypeParam::value;
  const HierarchicalRegularIndexer<D> indexer(1);
  const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, 1);
  const Eigen::SparseMatrix<double> M = RandomScreening(view, 3);
  const Energy<D, HierarchicalRegularIndexer<D>> energy(
      view, 2, [](const Point<int, D>&, unsigned int) { return Form<D>(); }, 0.0, M);
  EXPECT_EQ(energy.constraintSquareNorm(), 0.0);
  // nonZeros() counts stored entries, explicit zeros included, so a zero target must leave no
  // entries at all.
  EXPECT_EQ(energy.constraintMatrix().nonZeros(), 0);
  const Vector x = HatTest::RandomVector(view.functionCount(), 4),
               y = HatTest::RandomVector(view.functionCount(), 5);
  const std::pair<double, double> e = energy.energy(x, y);
  // The two are compared without a factor, so wedgeSquareNorm has to include the 1/2 of the
  // definition.
  EXPECT_NEAR(e.first, energy.wedgeSquareNorm(x, y), 1e-14 * (1 + e.first)); // parallel sums: last bits vary
  // The weight is 0 here, which leaves only the screening matrix, applied to x and to y, in the
  // second part.
  EXPECT_NEAR(e.second, x.dot(M * x) + y.dot(M * y), 1e-14 * (1 + e.second));
}

TYPED_TEST(SystemEnergyTest, QuadraticFitIsTheChangeOfTheEnergy) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = 2; // res 4: every boundary class has its own representative
  {
    SCOPED_TRACE("regular");
    // The temporary indexer lives until the end of this full expression, so it outlasts the
    // energies built on it inside the check.
    CheckQuadraticFit<D>(HierarchicalRegularIndexer<D>(level), level);
  }
  {
    SCOPED_TRACE("staircase");
    CheckQuadraticFit<D>(HatTest::StaircaseIndexer<D>(level), level);
  }
  {
    // The adapted indexer around two samples with radius 0: its finest level lacks most functions.
    SCOPED_TRACE("adapted");
    std::vector<Sample<D>> samples(2);
    for (unsigned int d = 0; d < D; d++) {
      samples[0].first[d] = 0.3;
      // On the grid of 4 cells per axis the samples fall into cells 1 and 2 along axis 0 and into
      // cell 1 along the others, so they occupy adjacent cells.
      samples[1].first[d] = d == 0 ? 0.6 : 0.3;
    }
    const Orvel::Hat::HierarchicalAdaptedIndexer<D> adapted(samples.size(), SampleFunctor<D>(samples), 0,
                                                            level);
    // Confirms that functions are really missing. On a full level this case would only repeat the
    // regular one.
    ASSERT_LT(adapted.functionCount(level), HierarchicalRegularIndexer<D>(level).functionCount(level));
    CheckQuadraticFit<D>(adapted, level);
  }
}

TYPED_TEST(SystemEnergyTest, BiQuadraticFitIsTheEnergyAlongTwoDirections) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int level = 2;
  const HierarchicalRegularIndexer<D> indexer(level);
  const size_t n = indexer.functionCount(level);
  const Vector x = HatTest::RandomVector(n, 41), y = HatTest::RandomVector(n, 42);
  const Vector dx = HatTest::RandomVector(n, 43), dy = HatTest::RandomVector(n, 44);
  for (double w : {0.0, 1.5}) {
    SCOPED_TRACE(::testing::Message() << "w " << w);
    const Energy<D, HierarchicalRegularIndexer<D>> energy = FinestEnergy<D>(indexer, level, w);
    const BivariatePolynomial<4> fit = energy.biQuadraticFit(x, y, dx, dy);
    // The wedge of x + s dx and y + t dy is linear in s and in t, so its square has degree at most
    // 2 in each. Unlike in the single-function fit, s^2 t^2 may remain, because dx and dy are
    // different vectors.
    for (unsigned int i = 0; i <= 4; i++)
      for (unsigned int j = 0; j <= 4; j++)
        if (i > 2 || j > 2) {
          EXPECT_EQ(fit[i][j], 0.0) << i << " " << j;
        }
    for (double s : {-0.7, 0.0, 0.4})
      for (double t : {-0.3, 0.0, 0.9}) {
        // The pair s = t = 0 checks the constant, which here is the full energy at (x, y) and not
        // 0 as in quadraticFit.
        const double expected = Total(energy.energy(x + s * dx, y + t * dy));
        EXPECT_NEAR(fit(s, t), expected, 1e-11 * (1 + std::abs(expected))) << s << " " << t;
      }
  }
}

TYPED_TEST(SystemEnergyTest, RestrictionIsTheFineEnergyOfProlongedVectors) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = 2;
  const HierarchicalRegularIndexer<D> indexer(depth);
  using RegularEnergy = Energy<D, HierarchicalRegularIndexer<D>>;
  // As the reconstructor keeps them: coarsest first, each coarser energy inserted at the front.
  std::vector<RegularEnergy> energies;
  energies.push_back(FinestEnergy<D>(indexer, depth, 0.3));
  // Each step restricts the current front: j = 0 makes level 1 and j = 1 makes level 0, so
  // energies[l] ends up holding level l. The new energy is complete before insert shifts the
  // elements, so front() is still valid when it is read.
  for (unsigned int j = 0; j < depth; j++)
    energies.insert(energies.begin(), energies.front().restrict(Indexer<D, HierarchicalRegularIndexer<D>>(
                                          &indexer, depth - 1 - j)));

  // The finest level has nothing finer to prolong to, and prolong answers with an empty vector.
  EXPECT_EQ(energies[depth].prolong(HatTest::RandomVector(indexer.functionCount(depth), 1)).size(), 0);
  // Level 0 is a single cell with one function per corner, 8 for D = 3 and 16 for D = 4.
  EXPECT_EQ(energies[0].levelView().functionCount(), size_t(CornerCount<D>));
  EXPECT_EQ(energies[0].screeningMatrix().rows(), Eigen::Index(CornerCount<D>));
  EXPECT_EQ(energies[0].constraintMatrix().cols(), Eigen::Index(CornerCount<D>));
  for (unsigned int l = 0; l < depth; l++) {
    SCOPED_TRACE(::testing::Message() << "level " << l);
    const RegularEnergy& coarse = energies[l];
    const RegularEnergy& fine = energies[l + 1];
    EXPECT_EQ(coarse.scalarFunctions().resolution(), 1u << l);
    // Restriction passes the constant on unchanged, so it must match the finest level bit for bit.
    EXPECT_EQ(coarse.constraintSquareNorm(), energies[depth].constraintSquareNorm());
    EXPECT_EQ(coarse.weight(), 0.3);
    // The matrix maps coarse coefficients to fine ones: one row per fine function, one column per
    // coarse function.
    EXPECT_EQ(size_t(coarse.prolongationMatrix().rows()), fine.levelView().functionCount());
    EXPECT_EQ(size_t(coarse.prolongationMatrix().cols()), coarse.levelView().functionCount());
    // The coarse hat functions are sums of fine ones, so every term of the energy, the wedge and the
    // Dirichlet terms included, is the fine energy of the prolonged coefficients.
    const size_t n = coarse.levelView().functionCount();
    const Vector x = HatTest::RandomVector(n, 51 + l), y = HatTest::RandomVector(n, 61 + l);
    const std::pair<double, double> e = coarse.energy(x, y);
    const std::pair<double, double> expected = fine.energy(coarse.prolong(x), coarse.prolong(y));
    EXPECT_NEAR(e.first, expected.first, 1e-11 * (1 + std::abs(expected.first)));
    EXPECT_NEAR(e.second, expected.second, 1e-11 * (1 + std::abs(expected.second)));
  }
  // A copy is a full energy of its own.
  const RegularEnergy copy = energies[1];
  const Vector x = HatTest::RandomVector(copy.levelView().functionCount(), 71);
  EXPECT_EQ(copy.energy(x, x), energies[1].energy(x, x));
}

TYPED_TEST(SystemEnergyTest, RestrictionRefusesAnOddResolution) {
  constexpr unsigned int D = TypeParam::value;
  const HierarchicalRegularIndexer<D> indexer(1);
  const Indexer<D, HierarchicalRegularIndexer<D>> view(&indexer, 1);
  // The resolution is passed separately from the view, so a level 1 view can carry an odd value.
  // Halving 3 would give no grid whose cells split into the fine ones.
  const Energy<D, HierarchicalRegularIndexer<D>> odd(view, 3);
  // EXPECT_EXIT runs the statement in a child process, so the test itself continues after the
  // exit.
  EXPECT_EXIT(odd.restrict(Indexer<D, HierarchicalRegularIndexer<D>>(&indexer, 0)),
              ::testing::ExitedWithCode(1),
              Report<D>("SingleCycleCascadicSystemEnergy", "restrict", 469, "Expected even resolution: 3"));
}

TYPED_TEST(SystemEnergyTest, MovesHandOverTheStorage) {
  constexpr unsigned int D = TypeParam::value;
  using RegularEnergy = Energy<D, HierarchicalRegularIndexer<D>>;
  // std::vector moves its elements on reallocation only if the move cannot throw, and otherwise
  // copies them when they are copyable. For a vector of energies that would duplicate every
  // matrix.
  static_assert(std::is_nothrow_move_constructible_v<RegularEnergy> &&
                std::is_nothrow_move_assignable_v<RegularEnergy>);
  const HierarchicalRegularIndexer<D> indexer(2);
  const RegularEnergy finest = FinestEnergy<D>(indexer, 2, 0.3);
  // A restricted energy is needed because the finest one has no prolongation, and the check below
  // requires all four pointers to be non-null.
  RegularEnergy source = finest.restrict(Indexer<D, HierarchicalRegularIndexer<D>>(&indexer, 1));
  const Vector x = HatTest::RandomVector(source.levelView().functionCount(), 81),
               y = HatTest::RandomVector(source.levelView().functionCount(), 82);
  const std::pair<double, double> before = source.energy(x, y);
  struct Storage {
    const double* P;
    const double* M;
    const double* A;
    const void* products;
  };
  auto storage = [](const RegularEnergy& e) {
    // Equal addresses after a move show that the buffers changed owner; equal values alone would
    // not rule out a copy.
    return Storage{e.prolongationMatrix().valuePtr(), e.screeningMatrix().valuePtr(),
                   e.constraintMatrix().valuePtr(), e.productStencil().stencils[0].data()};
  };
  const Storage original = storage(source);
  ASSERT_TRUE(original.P && original.M && original.A && original.products);

  auto expectTakenOver = [&](const RegularEnergy& to, RegularEnergy& from) {
    const Storage now = storage(to);
    EXPECT_EQ(now.P, original.P);
    EXPECT_EQ(now.M, original.M);
    EXPECT_EQ(now.A, original.A);
    EXPECT_EQ(now.products, original.products);
    const std::pair<double, double> after = to.energy(x, y); // parallel sums: last bits vary
    EXPECT_NEAR(after.first, before.first, 1e-14 * (1 + std::abs(before.first)));
    EXPECT_NEAR(after.second, before.second, 1e-14 * (1 + std::abs(before.second)));
    // Reading the moved-from energy is intended: its accessors must still work and show empty
    // matrices.
    EXPECT_EQ(from.screeningMatrix().size(), 0);
    EXPECT_EQ(from.constraintMatrix().size(), 0);
    EXPECT_EQ(from.prolongationMatrix().size(), 0);
  };
  RegularEnergy moved(std::move(source));
  expectTakenOver(moved, source);
  // Assignment over a level with storage of its own (the finest, whose matrices are larger).
  RegularEnergy assigned = finest;
  // The same buffers travel from source to moved to assigned, so the addresses recorded at the
  // start remain the reference for both steps.
  assigned = std::move(moved);
  expectTakenOver(assigned, moved);
  // The target of the assignment had resolution 4, so 2 shows that its scalar members were
  // replaced along with the matrices.
  EXPECT_EQ(assigned.scalarFunctions().resolution(), 2u);
  EXPECT_EQ(assigned.weight(), 0.3);
  EXPECT_EQ(assigned.constraintSquareNorm(), finest.constraintSquareNorm());
}

TYPED_TEST(SystemEnergyTest, RestrictedMatricesHoldOnlyTheirEntries) {
  constexpr unsigned int D = TypeParam::value;
  const HierarchicalRegularIndexer<D> indexer(2);
  const Energy<D, HierarchicalRegularIndexer<D>> finest = FinestEnergy<D>(indexer, 2, 0.3);
  const auto coarse = finest.restrict(Indexer<D, HierarchicalRegularIndexer<D>>(&indexer, 1));
  // Pointers are used because a copied matrix would have an allocation of its own. The finest
  // prolongation is left out, since it is empty and would fail the check for entries.
  for (const Eigen::SparseMatrix<double>* m :
       {&coarse.prolongationMatrix(), &coarse.screeningMatrix(), &coarse.constraintMatrix(),
        &finest.screeningMatrix(), &finest.constraintMatrix()}) {
    EXPECT_TRUE(m->isCompressed());
    EXPECT_GT(m->nonZeros(), 0);
    // Equality means no spare capacity is left over from assembling the matrix or forming the
    // product.
    EXPECT_EQ(m->data().allocatedSize(), m->nonZeros());
  }
  // The Galerkin products as Eigen forms them, to the bit.
  const Eigen::SparseMatrix<double>& P = coarse.prolongationMatrix();
  const Eigen::SparseMatrix<double> Pt = P.transpose();
  // The product is evaluated from the left, (Pt * M) * P. Another grouping rounds differently and
  // would break the exact comparison below.
  const Eigen::SparseMatrix<double> M = Pt * finest.screeningMatrix() * P;
  const Eigen::SparseMatrix<double> A = Pt * finest.constraintMatrix() * P;
  EXPECT_EQ(Eigen::MatrixXd(coarse.screeningMatrix()), Eigen::MatrixXd(M));
  EXPECT_EQ(Eigen::MatrixXd(coarse.constraintMatrix()), Eigen::MatrixXd(A));
  // The dense comparison cannot tell a stored zero from an absent entry, so the counts of stored
  // entries are compared as well.
  EXPECT_EQ(coarse.screeningMatrix().nonZeros(), M.nonZeros());
  EXPECT_EQ(coarse.constraintMatrix().nonZeros(), A.nonZeros());
}

TYPED_TEST(SystemEnergyTest, UpdateAcceptsOnlyZeroFinerLevels) {
  constexpr unsigned int D = TypeParam::value;
  using RegularEnergy = Energy<D, HierarchicalRegularIndexer<D>>;
  const HierarchicalRegularIndexer<D> indexer(3);
  auto level = [&](unsigned int l) {
    return RegularEnergy(Indexer<D, HierarchicalRegularIndexer<D>>(&indexer, l), 1u << l);
  };
  // The names give the resolutions: levels 1, 2 and 3 have 2, 4 and 8 cells per axis.
  const RegularEnergy two = level(1), four = level(2), eight = level(3);
  const Eigen::Index n = Eigen::Index(indexer.functionCount(2));
  const Vector zero = Vector::Zero(n);
  RegularEnergy::update(two, four, zero, zero);

  const std::string mismatch =
      Report<D>("SingleCycleCascadicSystemEnergy", "update", 482, "Resolutions don't match: 8 != 2 * 2");
  // The vectors have the size of level 3, so the resolutions are the only mismatch: 8 against 2 *
  // 2 = 4.
  EXPECT_EXIT(RegularEnergy::update(two, eight, Vector::Zero(Eigen::Index(indexer.functionCount(3))),
                                    Vector::Zero(Eigen::Index(indexer.functionCount(3)))),
              ::testing::ExitedWithCode(1), mismatch);

  const std::string nonTrivial =
      Report<D>("SingleCycleCascadicSystemEnergy", "update", 483, "Non-trivial restriction not supported");
  struct Case {
    double value;
    bool inX;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limit is inclusive and applies to the magnitude: 1e-12 passes and 1.1e-12 does not, with
  // either sign. Comparisons with NaN are false, so update must require entries to be within the
  // limit; looking for entries above it would let NaN through.
  const std::vector<Case> cases = {{1e-12, true, true},      {-1e-12, false, true}, {1.1e-12, true, false},
                                   {-1.1e-12, false, false}, {nan, true, false},    {nan, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << (c.inX ? " in x" : " in y"));
    Vector v = zero;
    // A single entry in the middle is set, so a check of only the ends of the vector would miss
    // it.
    v[n / 2] = c.value;
    const Vector& x = c.inX ? v : zero;
    const Vector& y = c.inX ? zero : v;
    if (c.accepted)
      RegularEnergy::update(two, four, x, y);
    else
      EXPECT_EXIT(RegularEnergy::update(two, four, x, y), ::testing::ExitedWithCode(1), nonTrivial);
  }
}

TYPED_TEST(SystemEnergyTest, InterfaceRefusesWhatItCannotProvide) {
  constexpr unsigned int D = TypeParam::value;
  using View = Indexer<D, HierarchicalRegularIndexer<D>>;
  using Base = Orvel::SystemEnergy<D, View>;
  const HierarchicalRegularIndexer<D> indexer(0);
  const Energy<D, HierarchicalRegularIndexer<D>> energy(View(&indexer, 0), 1);
  const Base& base = energy;
  const Vector x = Vector::Zero(CornerCount<D>);
  // The derived energy overrides biQuadraticFit, so the qualified call is needed to reach the
  // interface's refusal.
  EXPECT_EXIT(base.Base::biQuadraticFit(x, x, x, x), ::testing::ExitedWithCode(1),
              Report<D>("SystemEnergy", "biQuadraticFit", 317, "Method not supported"));
  EXPECT_EXIT(base.quadraticApproximation1(x, x), ::testing::ExitedWithCode(1),
              Report<D>("SystemEnergy", "quadraticApproximation1", 324, "Method not supported"));
  EXPECT_EXIT(base.quadraticApproximation2(x, x), ::testing::ExitedWithCode(1),
              Report<D>("SystemEnergy", "quadraticApproximation2", 331, "Method not supported"));
  // The report names quadraticApproximation1 because the interface's gradient goes through that
  // method, which ends the process first.
  EXPECT_EXIT(base.gradient(x, x), ::testing::ExitedWithCode(1),
              Report<D>("SystemEnergy", "quadraticApproximation1", 324, "Method not supported"));
}
