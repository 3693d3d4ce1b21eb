/*
 * Checks the Reconstructor against results computed a second time in the tests by plainer means.
 * Inputs holds the samples with the indexer, sampler and estimator made for them, and its build()
 * turns them and a set of options into a reconstructor. The first tests look at what construction
 * leaves behind: color classes, the matrices of each level, the splatted target and the screening
 * matrix. The solve tests seed the main generator, capture the printed "Error" line and compare it
 * with the vectors left per level, which are differences that must be decoded from the coarsest
 * level up. The last test runs the whole Pipeline on a circle.
 */
#include "Wendelgrid/Reconstructor.h"

#include "Wendelgrid/Pipeline.h"

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/OrderedSampler.h"
#include "Include/TreeEstimator.h"
#include "Include/TreeSplatter.h"
#include "Tamber/Random.h"
#include "Tamber/StageMeter.h"

#include "SystemTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using Orvel::Point;
using Orvel::Hat::HierarchicalAdaptedIndexer;
using Orvel::Hat::HierarchicalRegularIndexer;

namespace {

using TestSupport::Uniform;

// HI alone decides between the regular and the adapted grid; the energy type follows from it.
template <unsigned int D, typename HI>
using Reconstructor =
    Orvel::Wendel::Reconstructor<D, Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>>>;
template <unsigned int D>
using Form = Orvel::Hat::SquareMatrix<double, D, 0>;
using Vector = Eigen::VectorXd;

constexpr double Pi = 3.14159265358979323846;

/// Constant inverse density and depth, and a noise that grows with the first coordinate, so that every
/// sample has a weight of its own and the exact splat and screening values are known.
template <unsigned int D>
struct FixedEstimator final : Orvel::GridSamples::Estimator<D> {
  // Enters two results as a plain factor: a splatted unit form has the norm 0.5 * 4^depth, and the
  // screening matrix is multiplied by the mean, which is again 0.5.
  double inverse = 0.5;
  // Lies between two levels on purpose of the checks below: the splat records must carry 1.5
  // unrounded, and the hand-made records of TargetIsTheRescaledSplat repeat it.
  double level = 1.5;
  double inverseDensity(Point<double, D>, unsigned int) const override { return inverse; }
  double noise(Point<double, D> p, unsigned int) const override { return p[0]; }
  double depth(Point<double, D>, unsigned int) const override { return level; }
};

/// The weight of a noise value in these tests.
double NoiseToWeight(double noise) {
  // For first coordinates in [0.1, 0.9] the weights run from about 0.90 down to 0.41, so a matrix
  // built with the weight of the wrong sample differs visibly.
  return std::exp(-noise);
}

/// count samples with positions uniform in [0.1, 0.9]^D and 2-forms uniform in [-1, 1].
template <unsigned int D>
std::vector<Sample<D>> RandomSamples(unsigned int count, unsigned int seed) {
  // A generator local to the call makes the samples depend on the seed alone and leaves the main
  // generator, from which the solve draws, untouched.
  Orvel::RandomGenerator random(seed);
  auto uniform = [&](double low, double high) { return low + (high - low) * random.draw() / 32767.0; };
  std::vector<Sample<D>> samples(count);
  for (Sample<D>& s : samples) {
    for (unsigned int d = 0; d < D; d++) s.first[d] = uniform(0.1, 0.9);
    for (unsigned int i = 0; i < Form<D>::Size; i++) s.second[i] = uniform(-1, 1);
  }
  return samples;
}

// The two indexers are constructed from different arguments, the regular one from the depth alone
// and the adapted one from the samples too. The primary template has no definition, so a further
// indexer type fails to compile until it gets a specialisation.
template <typename HI>
struct MakeIndexer;
template <unsigned int D>
struct MakeIndexer<HierarchicalRegularIndexer<D>> {
  static std::unique_ptr<HierarchicalRegularIndexer<D>> Make(const std::vector<Sample<D>>&,
                                                             unsigned int depth) {
    return std::make_unique<HierarchicalRegularIndexer<D>>(depth);
  }
};
template <unsigned int D>
struct MakeIndexer<HierarchicalAdaptedIndexer<D>> {
  static std::unique_ptr<HierarchicalAdaptedIndexer<D>> Make(const std::vector<Sample<D>>& samples,
                                                             unsigned int depth) {
    return std::make_unique<HierarchicalAdaptedIndexer<D>>(samples.size(), SampleFunctor<D>(samples), 1,
                                                           depth);
  }
};

using Options = Orvel::Wendel::ReconstructorOptions;

/// A run's reconstructor options (its defaults) with the given levels.
Options Levels(unsigned int depth, unsigned int min, unsigned int max) {
  Orvel::Wendel::RunOptions run;
  run.depth = depth;
  Options o = Orvel::Wendel::ReconstructorOptionsOf(run);
  // Written after the conversion, so the values reach the constructor as given, past the clamping
  // and the order check in ReconstructorOptionsOf.
  o.minSolveDepth = min;
  o.maxSolveDepth = max;
  return o;
}

/// A run's inputs: the samples, the indexer built on them, the sampler and an estimator.
template <unsigned int D, typename HI>
struct Inputs {
  // Must stay declared ahead of the indexer and the sampler: members are initialised in the order
  // of declaration, and both are built from this vector.
  std::vector<Sample<D>> samples;
  std::unique_ptr<HI> indexer;
  Orvel::OrderedSampler<D> sampler;
  FixedEstimator<D> estimator;

  // The initialisers after the first read the member, not the parameter, which has been moved from
  // by then. The sampler's resolution 2^depth is that of the finest level.
  Inputs(std::vector<Sample<D>> samples_, unsigned int depth)
      : samples(std::move(samples_)), indexer(MakeIndexer<HI>::Make(samples, depth)),
        sampler(SampleFunctor<D>(samples), samples.size(), 1u << depth) {}

  // Leaves the inputs unchanged, so a test can build several reconstructors that differ in their
  // options alone.
  std::unique_ptr<Reconstructor<D, HI>> build(const Options& o) const {
    return std::make_unique<Reconstructor<D, HI>>(*indexer, SampleFunctor<D>(samples), sampler, estimator,
                                                  NoiseToWeight, o);
  }
};

/// The finest hat function at integer position P, at p: the product of the 1-D hats.
template <unsigned int D>
double Hat(const Point<int, D>& P, const Point<double, D>& p, unsigned int res) {
  // Each factor falls from 1 to 0 within one cell. With res 4 the coordinate 0.375 becomes 1.5,
  // giving 0.5 for P = 1 and for P = 2; the coordinate 0.25 becomes 1, giving 1 for P = 1 and 0
  // for the other positions.
  double value = 1;
  for (unsigned int d = 0; d < D; d++) value *= std::max(0.0, 1 - std::fabs(p[d] * res - P[d]));
  return value;
}

/// The start of an error report of the reconstructor from `line` (a regex), for the death tests. The
/// function names hold no regex operators.
template <unsigned int D, typename HI>
std::string ErrorHead(const std::string& member, const std::string& line = "[0-9]+") {
  return "^\\[ERROR\\] Wendelgrid/Wendel \\(Line " + line + "\\)\n +" +
         Reconstructor<D, HI>::FunctionName(member.c_str()) + "\n +";
}

// Instances carry a dimension and an indexer type. The dimension suite below has a bare number as
// its parameter, and its tests use the regular indexer.
template <typename T>
class ReconstructorIndexerTest : public ::testing::Test {};
TYPED_TEST_SUITE(ReconstructorIndexerTest, SystemTypes);

template <typename T>
class ReconstructorDimensionTest : public ::testing::Test {};
TYPED_TEST_SUITE(ReconstructorDimensionTest, Dimensions);

} // namespace

// ---- Construction --------------------------------------------------------------------------------------

TEST(ReconstructorTest, ColorTakesTheFirstCoordinateAsBitZero) {
  using R3 = Reconstructor<3, HierarchicalRegularIndexer<3>>;
  using R4 = Reconstructor<4, HierarchicalRegularIndexer<4>>;
  Point<int, 3> p3;
  p3[0] = 1;
  EXPECT_EQ(R3::Color(p3), 1u);
  // The parities are 0, 1 and 1, so the color is 2 + 4 = 6. Only the parity counts, not the size
  // of a coordinate.
  p3[0] = 2, p3[1] = 3, p3[2] = 5;
  EXPECT_EQ(R3::Color(p3), 6u);
  Point<int, 4> p4;
  // The other coordinates are still 0, so bit 3 alone is set and the color is 8. Setting the first
  // coordinate to 1 adds bit 0 and gives 9, while the even 4 adds nothing.
  p4[3] = 7;
  EXPECT_EQ(R4::Color(p4), 8u);
  p4[0] = 1, p4[1] = 4;
  EXPECT_EQ(R4::Color(p4), 9u);
}

TYPED_TEST(ReconstructorIndexerTest, ColorClassesPartitionTheCoreFunctions) {
  constexpr unsigned int D = TypeParam::D;
  using HI = typename TypeParam::HI;
  const Inputs<D, HI> setup(RandomSamples<D>(30, 4), 2);
  const auto reconstructor = setup.build(Levels(2, 0, 2));

  ASSERT_EQ(reconstructor->energies.size(), 3u);
  ASSERT_EQ(reconstructor->x.size(), 3u);
  ASSERT_EQ(reconstructor->y.size(), 3u);
  ASSERT_EQ(reconstructor->colorClasses.size(), 3u);
  for (unsigned int l = 0; l <= 2; l++) {
    SCOPED_TRACE(l);
    const HI& indexer = *setup.indexer;
    EXPECT_EQ(reconstructor->energies[l].scalarFunctions().res, 1u << l);
    EXPECT_EQ(size_t(reconstructor->x[l].size()), indexer.functionCount(l));
    EXPECT_EQ(size_t(reconstructor->y[l].size()), indexer.functionCount(l));
    EXPECT_TRUE(reconstructor->x[l].isZero(0) && reconstructor->y[l].isZero(0));

    const auto& classes = reconstructor->colorClasses[l];
    ASSERT_EQ(classes.size(), 1u << D);
    // Counts in how many classes each function appears, which tells a function listed twice from
    // one that was left out.
    std::vector<int> seen(indexer.functionCount(l), 0);
    for (unsigned int c = 0; c < classes.size(); c++) {
      EXPECT_TRUE(std::is_sorted(classes[c].begin(), classes[c].end()));
      for (unsigned int j : classes[c]) {
        seen[j]++;
        const Point<int, D> p = indexer.functionPosition(l, j);
        for (unsigned int d = 0; d < D; d++) EXPECT_EQ(unsigned(p[d] % 2), (c >> d) & 1u);
        // No other member lies in j's 3^D window (all coordinates within 1).
        for (unsigned int k : classes[c]) {
          if (k == j) continue;
          const Point<int, D> q = indexer.functionPosition(l, k);
          // Members of one class agree in the parity of each coordinate, so two different ones are
          // at least 2 apart in some coordinate, as (1, 1, 1) and (1, 1, 3) are.
          bool inWindow = true;
          for (unsigned int d = 0; d < D; d++) inWindow = inWindow && std::abs(p[d] - q[d]) <= 1;
          EXPECT_FALSE(inWindow) << j << " and " << k;
        }
      }
    }
    // Core functions come first in the index order and belong to exactly one class. Those after
    // them, which the adapted grid adds around the core, belong to none.
    for (size_t j = 0; j < seen.size(); j++)
      EXPECT_EQ(seen[j], j < indexer.coreFunctionCount(l) ? 1 : 0) << j;
  }
}

TYPED_TEST(ReconstructorIndexerTest, LevelsAreGalerkinProductsHoldingOnlyTheirEntries) {
  constexpr unsigned int D = TypeParam::D;
  using HI = typename TypeParam::HI;
  const unsigned int depth = 3;
  const Inputs<D, HI> setup(RandomSamples<D>(30, 5), depth);
  const auto reconstructor = setup.build(Levels(depth, 0, depth));
  const auto& energies = reconstructor->energies;
  ASSERT_EQ(energies.size(), depth + 1);
  // The finest level has no finer one to prolong to, so its matrix stays empty.
  EXPECT_EQ(energies[depth].prolongationMatrix().size(), 0);
  for (unsigned int l = 0; l <= depth; l++) {
    SCOPED_TRACE(l);
    const size_t n = setup.indexer->functionCount(l);
    EXPECT_EQ(energies[l].levelView().functionCount(), n);
    EXPECT_EQ(size_t(energies[l].screeningMatrix().cols()), n);
    EXPECT_EQ(size_t(energies[l].constraintMatrix().cols()), n);
    // Every matrix is kept for the whole solve, so none keeps room beyond its entries.
    for (const Eigen::SparseMatrix<double>* m :
         {&energies[l].prolongationMatrix(), &energies[l].screeningMatrix(), &energies[l].constraintMatrix()})
      EXPECT_EQ(m->data().allocatedSize(), m->nonZeros());
    // The finest matrices are made from the samples and not by restriction, so there is no product
    // to compare them with.
    if (l == depth) continue;
    // Level l is the restriction of level l + 1, as Eigen's products form it.
    const Eigen::SparseMatrix<double>& P = energies[l].prolongationMatrix();
    ASSERT_EQ(size_t(P.rows()), setup.indexer->functionCount(l + 1));
    ASSERT_EQ(size_t(P.cols()), n);
    const Eigen::SparseMatrix<double> Pt = P.transpose();
    // The comparison below allows no tolerance, so the grouping (Pt * fine) * P matters:
    // multiplying the right-hand pair first could round differently.
    const Eigen::SparseMatrix<double> M = Pt * energies[l + 1].screeningMatrix() * P;
    const Eigen::SparseMatrix<double> A = Pt * energies[l + 1].constraintMatrix() * P;
    EXPECT_EQ(Eigen::MatrixXd(energies[l].screeningMatrix()), Eigen::MatrixXd(M));
    EXPECT_EQ(Eigen::MatrixXd(energies[l].constraintMatrix()), Eigen::MatrixXd(A));
    // The dense copies cannot show zeros that are stored explicitly, so the number of stored
    // entries is compared as well.
    EXPECT_EQ(energies[l].screeningMatrix().nonZeros(), M.nonZeros());
    EXPECT_EQ(energies[l].constraintMatrix().nonZeros(), A.nonZeros());
  }
}

TYPED_TEST(ReconstructorDimensionTest, DepthZeroHasOneCornerPerClass) {
  constexpr unsigned int D = TypeParam::value;
  const Inputs<D, HierarchicalRegularIndexer<D>> setup(RandomSamples<D>(5, 2), 0);
  const auto reconstructor = setup.build(Levels(0, 0, 0));
  ASSERT_EQ(reconstructor->energies.size(), 1u);
  // At depth 0 the functions sit on the corners of the unit cube, with coordinates 0 or 1. For D =
  // 3 these are 8 corners with 8 different parity patterns, one for each class.
  for (const auto& colorClass : reconstructor->colorClasses[0]) EXPECT_EQ(colorClass.size(), 1u);
}

TYPED_TEST(ReconstructorIndexerTest, StageLinesAndScreeningWeight) {
  constexpr unsigned int D = TypeParam::D;
  using HI = typename TypeParam::HI;
  const Inputs<D, HI> setup(RandomSamples<D>(25, 8), 2);
  Options options = Levels(2, 0, 2);
  options.verbose = true;
  // The constructor accepts a negative weight and treats it like 0, although Validate refuses one
  // for a run.
  for (double sWeight : {100.0, 0.0, -1.0}) {
    SCOPED_TRACE(sWeight);
    options.sWeight = sWeight;
    testing::internal::CaptureStdout();
    const auto reconstructor = setup.build(options);
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string line = " [0-9]+\\.[0-9]{2} \\(s\\), [0-9]+ \\(MB\\)\n";
    // regex_match has to cover the whole output, so the four stage lines must come in this order
    // with nothing before, between or after them.
    EXPECT_TRUE(
        std::regex_match(output, std::regex(" *Splatted:" + line + " *Regularization:" + line +
                                            " *Finest constraint:" + line + " *Coarse constraints:" + line)))
        << output;

    // M = (sWeight S) * mean, the mean inverse density being the estimator's constant.
    const Eigen::SparseMatrix<double>& M = reconstructor->energies.back().screeningMatrix();
    // Without a positive weight the matrix must hold no stored entries at all, not entries that
    // happen to be zero.
    if (sWeight <= 0) {
      EXPECT_EQ(M.nonZeros(), 0);
      continue;
    }
    const Orvel::Hat::Indexer<D, HI> finest(setup.indexer.get(), 2);
    // The resolution 4 is 2^2 for the finest level of depth 2. With the weight 100 and the mean
    // 0.5 the expected matrix is 50 S.
    const Eigen::MatrixXd S = Eigen::MatrixXd(Reconstructor<D, HI>::screeningMatrix(
        4, finest, SampleFunctor<D>(setup.samples), setup.sampler, setup.estimator, NoiseToWeight));
    EXPECT_LT((Eigen::MatrixXd(M) - sWeight * setup.estimator.inverse * S).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TYPED_TEST(ReconstructorIndexerTest, KernelRadiusAboveFourEndsTheRun) {
  constexpr unsigned int D = TypeParam::D;
  using HI = typename TypeParam::HI;
  const Inputs<D, HI> setup(RandomSamples<D>(10, 3), 1);
  Options options = Levels(1, 0, 1);
  // One above the upper end of the range that the report names.
  options.tRadius = 5;
  const std::string head = ErrorHead<D, HI>("Reconstructor", "226");
  EXPECT_EXIT(setup.build(options), ::testing::ExitedWithCode(1),
              head + "Kernel radius must be in range \\[0,4\\]: 5\n$");
}

TEST(ReconstructorTest, FunctionNamesOfTheFourInstances) {
  using Regular4 = Reconstructor<4, HierarchicalRegularIndexer<4>>;
  using Adapted3 = Reconstructor<3, HierarchicalAdaptedIndexer<3>>;
  // ErrorHead asks FunctionName for its names as well, so the death tests would follow a change of
  // the spelling. These literals are what pins it down.
  EXPECT_EQ(Regular4::FunctionName("Reconstructor"),
            "Orvel::Wendel::Reconstructor<4,struct Orvel::SingleCycleCascadicSystemEnergy<4,struct "
            "Orvel::Hat::Indexer<4,struct Orvel::Hat::HierarchicalRegularIndexer<4> > > >::Reconstructor");
  EXPECT_EQ(Adapted3::FunctionName("solve"),
            "Orvel::Wendel::Reconstructor<3,struct Orvel::SingleCycleCascadicSystemEnergy<3,struct "
            "Orvel::Hat::Indexer<3,struct Orvel::Hat::HierarchicalAdaptedIndexer<3> > > >::solve");
}

TEST(ReconstructorTest, SolveDepthsOutOfOrderAreRefused) {
  const Inputs<3, HierarchicalRegularIndexer<3>> setup(RandomSamples<3>(10, 3), 2);
  Options options = Levels(2, 0, 2);
  // Set directly on the reconstructor's options, because ReconstructorOptionsOf would itself
  // refuse this order. The report lists minimum, maximum and depth.
  options.minSolveDepth = 2;
  options.maxSolveDepth = 1;
  const std::string head = ErrorHead<3, HierarchicalRegularIndexer<3>>("Reconstructor");
  EXPECT_EXIT(setup.build(options), ::testing::ExitedWithCode(1), head + ".*2 / 1 / 2\n$");
}

TEST(ReconstructorTest, NormalizedFormHasUnitNorm) {
  using R = Reconstructor<3, HierarchicalRegularIndexer<3>>;
  auto form = [](double a, double b, double c) {
    Form<3> f;
    f[0] = a, f[1] = b, f[2] = c;
    return f;
  };
  // (3, 4, 0) has the Frobenius norm sqrt(2 * 25).
  const Form<3> unit = form(3 / std::sqrt(50.0), 4 / std::sqrt(50.0), 0);
  struct Case {
    const char* name;
    Form<3> W;
    double tolerance;
  };
  // The square of 3e-200 is 9e-400, which a double rounds to 0, and that of 3e200 overflows to
  // infinity; a norm taken from the raw entries would fail for both. The value 3e-320 is only
  // about 6000 steps of the smallest subnormal, so it is off by up to nearly 1e-4 of itself before
  // any arithmetic, hence the wider tolerance.
  const std::vector<Case> cases = {{"plain", form(3, 4, 0), 1e-15},
                                   {"squares underflow", form(3e-200, 4e-200, 0), 1e-15},
                                   {"squares overflow", form(3e200, 4e200, 0), 1e-15},
                                   {"subnormal", form(3e-320, 4e-320, 0), 1e-3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Form<3> n = R::NormalizedForm(c.W);
    for (unsigned int i = 0; i < 3; i++) EXPECT_NEAR(n[i], unit[i], c.tolerance);
  }
  // The code multiplies by the reciprocal of the norm, W * (1 / n); for (1, 2, 3), n = sqrt(28), the last
  // entry 3 / n would differ from it in the last bit.
  EXPECT_EQ(R::NormalizedForm(form(3, 4, 0))[0], 3 * (1 / std::sqrt(50.0)));
  EXPECT_EQ(R::NormalizedForm(form(1, 2, 3))[2], 3 * (1 / std::sqrt(28.0)));
  EXPECT_NE(R::NormalizedForm(form(1, 2, 3))[2], 3 / std::sqrt(28.0));
  // The zero form has no direction. It must come back as zeros, not as the NaN that 0 times the
  // reciprocal of a zero norm would give.
  const Form<3> zero = R::NormalizedForm(Form<3>());
  for (unsigned int i = 0; i < 3; i++) EXPECT_EQ(zero[i], 0.0);
}

TYPED_TEST(ReconstructorDimensionTest, SplatRecordsOfACell) {
  constexpr unsigned int D = TypeParam::value;
  using R = Reconstructor<D, HierarchicalRegularIndexer<D>>;
  std::vector<Sample<D>> samples = RandomSamples<D>(3, 6);
  samples[1].second = Form<D>(); // no direction: the zero form
  // One shared position puts the three samples into a single cell, so sampler[0] refers to all of
  // them.
  for (Sample<D>& s : samples) s.first = Uniform<D>(0.3);
  const Orvel::OrderedSampler<D> sampler(SampleFunctor<D>(samples), samples.size(), 8);
  ASSERT_EQ(sampler.size(), 1u);
  const FixedEstimator<D> estimator{};
  // Sized before the call, since the records are filled in place. They are read back by the index
  // of the sample.
  std::vector<typename R::SplatRecord> records(3);
  R::setSplatRecords(records, sampler[0], SampleFunctor<D>(samples), estimator, 3, 0);
  for (unsigned int s = 0; s < 3; s++) {
    SCOPED_TRACE(s);
    EXPECT_EQ(records[s].depth, 1.5);
    EXPECT_EQ(records[s].position, samples[s].first);
    // The norm of the value is inverse density * 4^depth = 0.5 * 64, or 0 for the zero form.
    EXPECT_NEAR(std::sqrt(records[s].value.squareNorm()), s == 1 ? 0 : 32, 1e-12);
    // Multiplying by the norm of the sample's form, where the definition divides by it, lets the
    // zero form go through the same check as 0 = 0.
    for (unsigned int i = 0; i < Form<D>::Size; i++)
      EXPECT_NEAR(records[s].value[i] * std::sqrt(samples[s].second.squareNorm()), samples[s].second[i] * 32,
                  1e-12);
  }
}

TYPED_TEST(ReconstructorDimensionTest, TargetIsTheRescaledSplat) {
  // The finest energy's s against the splat made here: records of NormalizedForm * 0.5 * 4^depth at
  // level 1.5, kernel radius 1, read at every element centre and scaled by 2^(-3 depth) (not 2^(-D
  // depth)). A sample with the zero form adds nothing.
  constexpr unsigned int D = TypeParam::value;
  using R = Reconstructor<D, HierarchicalRegularIndexer<D>>;
  const unsigned int depth = 2, res = 1u << depth;
  std::vector<Sample<D>> samples = RandomSamples<D>(12, 9);
  const Inputs<D, HierarchicalRegularIndexer<D>> setup(samples, depth);
  // Inputs took its own copy, so setup keeps its 12 samples. The added one shares the position of
  // the first and has the zero form, which means that no new cell is occupied and nothing else may
  // change.
  samples.push_back(samples[0]);
  samples.back().second = Form<D>();
  const Inputs<D, HierarchicalRegularIndexer<D>> withZeroForm(samples, depth);

  Orvel::GridSamples::TreeSplatter<D, Form<D>> tree(depth);
  std::vector<typename R::SplatRecord> records(setup.samples.size());
  // At depth 2 the factor 4^depth is res * res = 16, so each record's value has the norm 0.5 * 16
  // = 8.
  for (size_t s = 0; s < records.size(); s++)
    records[s] = {1.5, R::NormalizedForm(setup.samples[s].second) * 0.5 * double(res * res),
                  setup.samples[s].first};
  tree.template splatSamples<1>(records, setup.sampler);
  double expected = 0;
  for (size_t e = 0; e < setup.indexer->elementCount(depth); e++) {
    const Point<int, D> element = setup.indexer->elementPosition(depth, e);
    Point<double, D> centre;
    // Element 1 of 4 has its centre at 1.5 / 4 = 0.375. The scale applied to the value read there
    // is 2^-6 = 1/64, in both dimensions.
    for (unsigned int d = 0; d < D; d++) centre[d] = (element[d] + 0.5) / res;
    expected += (tree.evaluate(centre, 0) * std::ldexp(1.0, -3 * int(depth))).squareNorm();
  }
  // Dividing by the number of cells, 64 for D = 3, weights each centre value with the volume of
  // its cell and turns the sum into an integral over the cube.
  expected /= std::pow(double(res), double(D));

  for (const auto* run : {&setup, &withZeroForm}) {
    const auto reconstructor = run->build(Levels(depth, 0, depth));
    const double s = reconstructor->energies.back().constraintSquareNorm();
    EXPECT_NEAR(s, expected, 1e-12 * expected);
    // Restriction leaves the target's square norm alone, so each level must hold the very same
    // number, compared without tolerance.
    for (const auto& energy : reconstructor->energies) EXPECT_EQ(energy.constraintSquareNorm(), s);
  }
}

// ---- Screening matrix ----------------------------------------------------------------------------------

TYPED_TEST(ReconstructorIndexerTest, ScreeningMatrixIsTheSumOverSamples) {
  // S_ov = sum over s of w_s phi_o(p_s) phi_v(p_s), summed here over every pair of functions.
  constexpr unsigned int D = TypeParam::D;
  using HI = typename TypeParam::HI;
  const unsigned int depth = 2, res = 1u << depth;
  std::vector<Sample<D>> samples = RandomSamples<D>(40, 12);
  samples[0].first = Uniform<D>(0.25);  // a grid vertex
  samples[1].first = Uniform<D>(0.625); // a cell centre
  samples[2].first = samples[3].first = Uniform<D>(0.4);
  // At res 4 the first coordinates become 2 and 1.8, so the samples fall into cells 2 and 1. The
  // functions on the face between them collect contributions from both cells, which a matrix
  // assembled cell by cell has to add up.
  samples[2].first[0] = 0.5, samples[3].first[0] = 0.45; // neighbouring cells sharing a face
  const Inputs<D, HI> setup(samples, depth);
  const Orvel::Hat::Indexer<D, HI> finest(setup.indexer.get(), depth);
  const Eigen::SparseMatrix<double> S = Reconstructor<D, HI>::screeningMatrix(
      res, finest, SampleFunctor<D>(setup.samples), setup.sampler, setup.estimator, NoiseToWeight);

  const size_t n = finest.functionCount();
  ASSERT_EQ(size_t(S.rows()), n);
  ASSERT_EQ(size_t(S.cols()), n);
  // A dense matrix is affordable at depth 2 and needs no sparsity pattern, so entries missing from
  // S show up as differences.
  Eigen::MatrixXd reference = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
  for (const Sample<D>& s : setup.samples) {
    const double w = NoiseToWeight(s.first[0]);
    std::vector<std::pair<size_t, double>> hats;
    // Tries each function instead of looking up the cell, which keeps the reference independent of
    // the sampler and of the neighbour search. At most 2^D hats are non-zero at a point.
    for (size_t f = 0; f < n; f++)
      if (const double h = Hat<D>(finest.functionPosition(f), s.first, res)) hats.emplace_back(f, h);
    for (const auto& [o, ho] : hats)
      for (const auto& [v, hv] : hats) reference(Eigen::Index(o), Eigen::Index(v)) += w * ho * hv;
  }
  EXPECT_LT((Eigen::MatrixXd(S) - reference).cwiseAbs().maxCoeff(), 1e-13);
}

TYPED_TEST(ReconstructorDimensionTest, ScreeningOfCornerAndCentreSamples) {
  constexpr unsigned int D = TypeParam::value;
  using HI = HierarchicalRegularIndexer<D>;
  using R = Reconstructor<D, HI>;
  const unsigned int depth = 2, res = 4;
  const HI indexer(depth);
  const Orvel::Hat::Indexer<D, HI> finest(&indexer, depth);
  const FixedEstimator<D> estimator{};
  // Builds a new sampler on each call, because the sample is moved between the calls and the cells
  // depend on its position.
  auto screening = [&](const std::vector<Sample<D>>& samples) {
    const Orvel::OrderedSampler<D> sampler(SampleFunctor<D>(samples), samples.size(), res);
    return Eigen::MatrixXd(
        R::screeningMatrix(res, finest, SampleFunctor<D>(samples), sampler, estimator, NoiseToWeight));
  };

  // A sample on the vertex (1, ..., 1): only that function's diagonal entry, w_s.
  std::vector<Sample<D>> samples(1);
  samples[0].first = Uniform<D>(0.25);
  Point<int, D> vertex;
  for (unsigned int d = 0; d < D; d++) vertex[d] = 1;
  const Eigen::Index f = Eigen::Index(indexer.functionIndex(depth, vertex));
  Eigen::MatrixXd S = screening(samples);
  const double w = NoiseToWeight(0.25);
  EXPECT_DOUBLE_EQ(S(f, f), w);
  // Checked entries are cleared, so the maximum over what remains proves that the rest of the
  // matrix is zero. The centre case below does the same for its corners.
  S(f, f) = 0;
  EXPECT_EQ(S.cwiseAbs().maxCoeff(), 0.0);

  // A sample at the centre of the cell (1, ..., 1): w_s / 4^D among the cell's corners, 0 elsewhere.
  samples[0].first = Uniform<D>(0.375);
  S = screening(samples);
  std::vector<Eigen::Index> corners;
  for (unsigned int c = 0; c < (1u << D); c++) {
    Point<int, D> corner = vertex;
    // Bit d of c moves the corner by one along axis d: c = 5 leads from (1, 1, 1) to (2, 1, 2).
    for (unsigned int d = 0; d < D; d++) corner[d] += (c >> d) & 1u;
    corners.push_back(Eigen::Index(indexer.functionIndex(depth, corner)));
  }
  // Every hat is 0.5^D at the centre, so the product of two is 1 / 4^D, or 1/64 for D = 3, for
  // diagonal and mixed pairs alike.
  for (Eigen::Index o : corners)
    for (Eigen::Index v : corners) {
      EXPECT_DOUBLE_EQ(S(o, v), NoiseToWeight(0.375) / std::pow(4.0, double(D)));
      S(o, v) = 0;
    }
  EXPECT_EQ(S.cwiseAbs().maxCoeff(), 0.0);

  // No samples: the zero matrix without entries.
  const std::vector<Sample<D>> none;
  const Orvel::OrderedSampler<D> empty(SampleFunctor<D>(none), 0, res);
  EXPECT_EQ(
      R::screeningMatrix(res, finest, SampleFunctor<D>(none), empty, estimator, NoiseToWeight).nonZeros(), 0);
}

// ---- Cascadic solve ------------------------------------------------------------------------------------

namespace {

using Regular3 = Inputs<3, HierarchicalRegularIndexer<3>>;
using Reconstructor3 = Reconstructor<3, HierarchicalRegularIndexer<3>>;

/// The numbers of the solve's "Error" line: S, a + b, a, b and the relative root.
struct ErrorLine {
  double S, total, a, b, root;
};

ErrorLine ParseErrorLine(const std::string& output) {
  std::smatch match;
  // Accepting nan and inf lets the line of a diverged solve be parsed, so that the test fails on
  // its numbers and not on the pattern.
  const std::string number = "([-+0-9.e]+|-?nan|-?inf)";
  const std::regex line(" *Error: " + number + " -> " + number + " = " + number + " \\+ " + number + " => " +
                        number + ": [0-9]+\\.[0-9]{2} \\(s\\), [0-9]+ \\(MB\\)\n$");
  EXPECT_TRUE(std::regex_search(output, match, line)) << output;
  // EXPECT_TRUE records the failure and carries on, so this return is needed: the absent groups
  // would be empty strings, on which std::stod throws.
  if (match.empty()) return {};
  return {std::stod(match[1]), std::stod(match[2]), std::stod(match[3]), std::stod(match[4]),
          std::stod(match[5])};
}

/// Runs the solve with the main generator seeded by `seed` and returns its output.
std::string Solve(Reconstructor3& reconstructor, bool singleLevel, double iMult, unsigned int gsIters,
                  bool separate, unsigned int seed) {
  // The solve draws its start from the main generator. Seeding right before it is what allows
  // RandomStart to repeat the same numbers from the same seed.
  Orvel::Srand(seed);
  testing::internal::CaptureStdout();
  reconstructor.solve(singleLevel, iMult, gsIters, separate, false);
  return testing::internal::GetCapturedStdout();
}

/// The full vectors of every level from the per-level differences the solve leaves.
std::vector<Vector> Decode(const Reconstructor3& reconstructor, const std::vector<Vector>& differences) {
  std::vector<Vector> full(differences.size());
  full[0] = differences[0];
  // Runs from coarse to fine, as each level needs the full vector of the one below it. The matrix
  // that leads from level l - 1 to l is kept with the coarser level.
  for (size_t l = 1; l < full.size(); l++)
    full[l] = differences[l] + reconstructor.energies[l - 1].prolong(full[l - 1]);
  return full;
}

/// The random start of n functions from the generator seeded by `seed`: x[i] (two draws), then y[i].
std::pair<Vector, Vector> RandomStart(Eigen::Index n, unsigned int seed) {
  Orvel::RandomGenerator random(seed);
  Vector x(n), y(n);
  for (Eigen::Index i = 0; i < n; i++) {
    // The order of the draws is part of the result, so each pair has its own statement and y is
    // drawn before the next x. Two draws of 32767 give 1073741823 and thus exactly 1, so the
    // entries lie in [0, 1].
    const int x1 = random.draw(), x2 = random.draw();
    const int y1 = random.draw(), y2 = random.draw();
    x[i] = (x1 * 32768.0 + x2) / 1073741823.0;
    y[i] = (y1 * 32768.0 + y2) / 1073741823.0;
  }
  return {x, y};
}

} // namespace

TEST(CascadicSolveTest, IterationCounts) {
  struct Case {
    double iMult;
    unsigned int depth, level, gsIters, expected;
  };
  // The count is gsIters * iMult^(depth - level), rounded up: 10 * 2^(6 - 2) = 160, and 3 * 1.5 =
  // 4.5 becomes 5. A negative factor is fine as long as the product is not negative: 3 * (-2)^2 =
  // 12, and 0 sweeps remain 0.
  const std::vector<Case> cases = {
      {2, 6, 2, 10, 160}, {2, 6, 3, 10, 80}, {2, 6, 4, 10, 40}, // the exponent counts from depth
      {1.5, 1, 0, 3, 5},                                        // ceil(4.5)
      {7, 5, 5, 12, 12},  {0, 3, 3, 4, 4},                      // iMult^0 = 1
      {2, 6, 0, 0, 0},    {-2, 2, 0, 3, 12}, {-2, 1, 0, 0, 0},  {2, 0, 0, 2147483647u, 2147483647u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iMult << " " << c.depth << " " << c.level << " " << c.gsIters);
    EXPECT_EQ(Reconstructor3::IterationCount(c.iMult, c.depth, c.level, c.gsIters), c.expected);
  }
}

TEST(CascadicSolveTest, IterationCountsOutOfRangeAreRefused) {
  const std::string head = ErrorHead<3, HierarchicalRegularIndexer<3>>("solve") +
                           "Gauss-Seidel iteration count must be in range \\[0,2147483647\\]: ";
  struct Case {
    double iMult;
    unsigned int depth, level, gsIters;
    const char* count;
  };
  // The first product is 10 * -2 = -20, the third (1e10)^5 = 1e50. NaN compares false with both
  // ends of the range, so a check that merely looks for values outside it would let NaN through.
  const std::vector<Case> cases = {{-2, 1, 0, 10, "-20"},
                                   {std::nan(""), 2, 1, 10, "nan"},
                                   {1e10, 5, 0, 1, "1e\\+50"},
                                   {1, 3, 3, 4294967295u, "4\\.29497e\\+09"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The optional minus sign in the pattern also admits a NaN that is printed with its sign bit.
    EXPECT_EXIT(Reconstructor3::IterationCount(c.iMult, c.depth, c.level, c.gsIters),
                ::testing::ExitedWithCode(1), head + "-?" + c.count + " at level");
  }
}

TEST(CascadicSolveTest, RandomStartIsScaledToTheTarget) {
  // min = max = depth without singleLevel and gsIters 0: the level keeps the scaled random start.
  const Regular3 setup(RandomSamples<3>(30, 21), 2);
  const auto reconstructor = setup.build(Levels(2, 2, 2));
  const ErrorLine line = ParseErrorLine(Solve(*reconstructor, false, 2, 0, false, 77));

  const Orvel::SingleCycleCascadicSystemEnergy<3, Orvel::Hat::Indexer<3, HierarchicalRegularIndexer<3>>>&
      finest = reconstructor->energies[2];
  const double S = finest.constraintSquareNorm();
  // The wedge is linear in x and in y, so scaling both by g multiplies its square norm by g^4. A
  // start with 16 times the target's norm is therefore scaled by 0.5.
  EXPECT_NEAR(finest.wedgeSquareNorm(reconstructor->x[2], reconstructor->y[2]), S, 1e-12 * S);
  const auto [x0, y0] = RandomStart(reconstructor->x[2].size(), 77);
  // One entry is enough to recover the factor. The two checks after it show that it applies to all
  // entries of x and equally to y.
  const double g = reconstructor->x[2][0] / x0[0];
  EXPECT_LT((reconstructor->x[2] - g * x0).cwiseAbs().maxCoeff(), 1e-15 * g);
  EXPECT_LT((reconstructor->y[2] - g * y0).cwiseAbs().maxCoeff(), 1e-15 * g);
  for (unsigned int l = 0; l < 2; l++)
    EXPECT_TRUE(reconstructor->x[l].isZero(0) && reconstructor->y[l].isZero(0));

  // The line: S, then the energy of the start, its parts and sqrt((a + b) / S), printed though quiet.
  const std::pair<double, double> e = finest.energy(reconstructor->x[2], reconstructor->y[2]);
  // The printed numbers are rounded decimals, so they can match the computed ones only to the
  // digits shown.
  EXPECT_NEAR(line.S, S, 1e-5 * S);
  EXPECT_NEAR(line.a, e.first, 1e-5 * std::fabs(e.first));
  EXPECT_NEAR(line.b, e.second, 1e-5 * std::fabs(e.second));
  EXPECT_NEAR(line.total, e.first + e.second, 1e-5 * (e.first + e.second));
  EXPECT_NEAR(line.root, std::sqrt((e.first + e.second) / S), 1e-5 * line.root);
}

TEST(CascadicSolveTest, SingleLevelRelaxesOnlyTheFinestSolvedLevel) {
  const Regular3 setup(RandomSamples<3>(30, 22), 3);
  for (unsigned int gsIters : {0u, 4u}) {
    SCOPED_TRACE(gsIters);
    // The maximum solve depth 2 lies below the depth 3, which separates the level that is relaxed
    // from the finest level of the grid.
    const auto reconstructor = setup.build(Levels(3, 0, 2));
    Solve(*reconstructor, true, 2, gsIters, false, 5);
    // Levels 0 and 1 end as zeros; level 2 holds its full vector, level 3 the difference 0.
    for (unsigned int l = 0; l < 2; l++)
      EXPECT_TRUE(reconstructor->x[l].isZero(0) && reconstructor->y[l].isZero(0)) << l;
    EXPECT_LT(reconstructor->x[3].cwiseAbs().maxCoeff(), 1e-15);

    // The start at level 0, scaled there, prolonged twice.
    const auto& energies = reconstructor->energies;
    auto [x, y] = RandomStart(reconstructor->x[0].size(), 5);
    // The fourth root of target over start, because the square norm grows with the fourth power of
    // the factor. The wedge is measured at level 0, where the start is drawn.
    const double g =
        std::sqrt(std::sqrt(energies[2].constraintSquareNorm() / energies[0].wedgeSquareNorm(x, y)));
    x = energies[1].prolong(energies[0].prolong(g * x));
    y = energies[1].prolong(energies[0].prolong(g * y));
    const double difference = std::max((reconstructor->x[2] - x).cwiseAbs().maxCoeff(),
                                       (reconstructor->y[2] - y).cwiseAbs().maxCoeff());
    // Without sweeps level 2 must be the prolonged start itself; with 4 sweeps it must have moved
    // away from it, or no relaxation took place.
    if (gsIters == 0)
      EXPECT_LT(difference, 1e-12 * x.cwiseAbs().maxCoeff());
    else
      EXPECT_GT(difference, 1e-3);
  }
}

TEST(CascadicSolveTest, CascadeLeavesDifferencesThatDecode) {
  const Regular3 setup(RandomSamples<3>(40, 23), 3);
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    // Level 0 lies below the minimum and level 3 above the maximum, so the cascade covers levels 1
    // and 2, and both kinds of skipped level are tested.
    const auto reconstructor = setup.build(Levels(3, 1, 2));
    const ErrorLine line = ParseErrorLine(Solve(*reconstructor, false, 2, 3, separate, 9));
    const std::vector<Vector> x = Decode(*reconstructor, reconstructor->x);
    const std::vector<Vector> y = Decode(*reconstructor, reconstructor->y);
    // Below min nothing is solved; above max the solution is prolonged.
    EXPECT_TRUE(x[0].isZero(0) && y[0].isZero(0));
    EXPECT_LT((x[3] - reconstructor->energies[2].prolong(x[2])).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_LT((y[3] - reconstructor->energies[2].prolong(y[2])).cwiseAbs().maxCoeff(), 1e-14);
    // Level 1's difference is its full vector, and level 2 holds what the line reports.
    EXPECT_EQ(reconstructor->x[1], x[1]);
    // The line reports the finest solved level, here 2, and not the finest level of the grid.
    const std::pair<double, double> e = reconstructor->energies[2].energy(x[2], y[2]);
    EXPECT_NEAR(line.total, e.first + e.second, 1e-5 * (e.first + e.second));
  }
}

TEST(CascadicSolveTest, DepthZeroRelaxesTheOneLevel) {
  // The same random start without and with sweeps: the sweeps lower the energy of level 0.
  const Regular3 setup(RandomSamples<3>(20, 24), 0);
  std::vector<double> energies;
  for (unsigned int gsIters : {0u, 10u}) {
    // The same seed gives both reconstructors the same start, so the sweeps account for the whole
    // difference in energy. With a single level the factor iMult^0 is 1 and exactly gsIters sweeps
    // are run.
    const auto reconstructor = setup.build(Levels(0, 0, 0));
    const ErrorLine line = ParseErrorLine(Solve(*reconstructor, false, 2, gsIters, false, 3));
    const std::pair<double, double> e =
        reconstructor->energies[0].energy(reconstructor->x[0], reconstructor->y[0]);
    EXPECT_NEAR(line.total, e.first + e.second, 1e-5 * (e.first + e.second));
    energies.push_back(e.first + e.second);
  }
  EXPECT_LT(energies[1], 0.5 * energies[0]);
}

TEST(CascadicSolveTest, ATargetWithoutOrientationIsRefused) {
  std::vector<Sample<3>> samples = RandomSamples<3>(10, 25);
  // Zero forms splat to a zero target. Scaling the start to it would wipe out the start, and the
  // relative root in the "Error" line would divide by zero.
  for (Sample<3>& s : samples) s.second = Form<3>();
  const Regular3 setup(samples, 2);
  // Construction accepts the zero target; the refusal belongs to solve(), which alone runs inside
  // the death test.
  const auto reconstructor = setup.build(Levels(2, 0, 2));
  const std::string head = ErrorHead<3, HierarchicalRegularIndexer<3>>("solve");
  EXPECT_EXIT(reconstructor->solve(false, 2, 1, false, false), ::testing::ExitedWithCode(1),
              head + "Target field square norm must be positive and finite: 0");
}

namespace {

/// Samples on a circle of radius 0.3 about the cube's centre in the plane x_2 = 0.5, each with the 2-form
/// of its tangent t (the Hodge dual: omega_(1,0) = t_2, omega_(2,0) = -t_1, omega_(2,1) = t_0).
std::vector<Sample<3>> Circle(unsigned int count) {
  std::vector<Sample<3>> samples(count);
  for (unsigned int i = 0; i < count; i++) {
    const double angle = 2 * Pi * i / count;
    samples[i].first[0] = 0.5 + 0.3 * std::cos(angle);
    samples[i].first[1] = 0.5 + 0.3 * std::sin(angle);
    samples[i].first[2] = 0.5;
    // Sample 0 lies at (0.8, 0.5, 0.5) with the tangent (0, 1, 0), which gives the form (0, -1,
    // 0).
    const double t[3] = {-std::sin(angle), std::cos(angle), 0};
    samples[i].second[0] = t[2];
    samples[i].second[1] = -t[1];
    samples[i].second[2] = t[0];
  }
  return samples;
}

/// The trilinear interpolation of a level's full coefficient vectors on D = 3, functions found by position.
template <typename HI>
struct Interpolation {
  unsigned int res;
  // A lookup by position copes with the adapted grid, where positions can be absent and an index
  // cannot be computed from the coordinates.
  std::map<Point<int, 3>, size_t> index;

  Interpolation(const HI& indexer, unsigned int level) : res(1u << level) {
    for (size_t f = 0; f < indexer.functionCount(level); f++) index[indexer.functionPosition(level, f)] = f;
  }

  double operator()(const Vector& v, const Point<double, 3>& p) const {
    Point<int, 3> cell;
    double u[3];
    for (unsigned int d = 0; d < 3; d++) {
      // At p = 1 the floor would name a cell beyond the last one. With res 16 the cell is held at
      // 15 and u becomes 1, so the value is read at the far face of the last cell.
      cell[d] = std::min(int(res) - 1, int(std::floor(p[d] * res)));
      u[d] = p[d] * res - cell[d];
    }
    double value = 0;
    for (unsigned int c = 0; c < 8; c++) {
      Point<int, 3> corner = cell;
      double weight = 1;
      for (unsigned int d = 0; d < 3; d++) {
        // Bit d of c selects the upper corner along axis d with the weight u[d], or the lower one
        // with 1 - u[d]. The eight weights add up to 1.
        corner[d] += (c >> d) & 1u;
        weight *= (c >> d) & 1u ? u[d] : 1 - u[d];
      }
      const auto found = index.find(corner);
      // The queried point has to lie where the grid has all eight corners. A missing one fails the
      // test and counts as 0, and the loop goes on without reading through the end iterator.
      EXPECT_TRUE(found != index.end()) << corner;
      if (found != index.end()) value += weight * v[Eigen::Index(found->second)];
    }
    return value;
  }
};

template <typename HI>
std::unique_ptr<HI> CircleIndexer(const std::vector<Sample<3>>& samples, unsigned int depth);
template <>
std::unique_ptr<HierarchicalRegularIndexer<3>> CircleIndexer(const std::vector<Sample<3>>&,
                                                             unsigned int depth) {
  return std::make_unique<HierarchicalRegularIndexer<3>>(depth);
}
template <>
std::unique_ptr<HierarchicalAdaptedIndexer<3>> CircleIndexer(const std::vector<Sample<3>>& samples,
                                                             unsigned int depth) {
  // Passes 3 where MakeIndexer passes 1, so the adapted grid used for the circle is not the one of
  // the other tests.
  return std::make_unique<HierarchicalAdaptedIndexer<3>>(samples.size(), SampleFunctor<3>(samples), 3, depth);
}

/// The whole pipeline on a sampled circle with the run's default options (real density estimator,
/// noise-to-weight Gaussian of width 0.25) at depth 4: the final energy must be far below S (below maxRatio
/// S), and both functions must vanish along the circle while they do not at points away from it.
template <typename HI>
void ReconstructCircle(bool separate, double maxRatio) {
  const unsigned int depth = 4;
  // The circle already lies inside the unit cube, so it skips MapIntoUnitCube, and the sample
  // positions can be used directly to query the solution.
  const std::vector<Sample<3>> samples = Circle(200);
  const std::unique_ptr<HI> indexer = CircleIndexer<HI>(samples, depth);
  Orvel::Wendel::RunOptions options;
  options.depth = depth;
  options.separate = separate;
  // The indexer is handed in ready-made, so the grid follows from HI and not from options.aRadius,
  // as it would through WithIndexer.
  Orvel::Wendel::Pipeline<3, HI> pipeline(samples, *indexer, options);
  testing::internal::CaptureStdout();
  pipeline.solve();
  const ErrorLine line = ParseErrorLine(testing::internal::GetCapturedStdout());
  EXPECT_LT(line.total, maxRatio * line.S);

  const auto& reconstructor = pipeline.reconstructor();
  std::vector<Vector> x(depth + 1), y(depth + 1);
  // Rebuilds the full vectors from the differences as Decode does; that helper takes the regular
  // reconstructor alone, while HI may be the adapted indexer here.
  x[0] = reconstructor.x[0];
  y[0] = reconstructor.y[0];
  for (unsigned int l = 1; l <= depth; l++) {
    x[l] = reconstructor.x[l] + reconstructor.energies[l - 1].prolong(x[l - 1]);
    y[l] = reconstructor.y[l] + reconstructor.energies[l - 1].prolong(y[l - 1]);
  }
  const Interpolation<HI> interpolate(*indexer, depth);
  auto magnitude = [&](const Point<double, 3>& p) {
    // The magnitude is zero only where both functions are, which is the condition that describes
    // the curve. One function alone vanishes on a whole surface.
    return std::hypot(interpolate(x[depth], p), interpolate(y[depth], p));
  };
  double onCircle = 0;
  for (const Sample<3>& s : samples) onCircle = std::max(onCircle, magnitude(s.first));
  // Away from the circle: its centre, above the centre and above the circle, and outside it.
  auto point = [](double a, double b, double c) {
    Point<double, 3> p;
    p[0] = a, p[1] = b, p[2] = c;
    return p;
  };
  // The largest magnitude on the circle is held against the smallest one away from it, so a single
  // bad point on either side fails the test.
  double away = std::numeric_limits<double>::infinity();
  for (const Point<double, 3>& p :
       {point(0.5, 0.5, 0.5), point(0.5, 0.5, 0.8), point(0.8, 0.5, 0.7), point(0.9, 0.5, 0.5)})
    away = std::min(away, magnitude(p));
  EXPECT_LT(onCircle, 0.1 * away) << onCircle << " on the circle, " << away << " away from it";
}

} // namespace

TEST(CascadicSolveTest, ACircleIsReconstructed) {
  // Both settings of separate must reach the same bound: a final energy below a tenth of S.
  ReconstructCircle<HierarchicalRegularIndexer<3>>(false, 0.1);
  ReconstructCircle<HierarchicalRegularIndexer<3>>(true, 0.1);
  // The adapted grid's further functions around the core are never relaxed: they keep the values
  // prolonged from the coarser level, and the final energy stays about twice as high.
  ReconstructCircle<HierarchicalAdaptedIndexer<3>>(false, 0.25);
}
