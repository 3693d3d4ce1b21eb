// How the cascade carries a solution from level to level: the energy a level's solve ends with, against
// the energy of its prolongation on the next finer level (tools/EnergyContinuity.h).

#include "tools/EnergyContinuity.h"

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/OrderedSampler.h"
#include "Include/TreeEstimator.h"
#include "Tamber/Random.h"
#include "Wendelgrid/Reconstructor.h"

#include "SystemTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using Orvel::Hat::HierarchicalAdaptedIndexer;
using Orvel::Hat::HierarchicalRegularIndexer;

namespace {

template <unsigned int D, typename HI>
using Energy = Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>>;

constexpr double Pi = 3.14159265358979323846;

/// Samples on a closed curve (D = 3: a circle tilted out of the coordinate planes) or surface (D = 4: a
/// Clifford torus) well inside the unit cube, each with the 2-form of its tangent space's dual, so that
/// the adapted grid is a band around them.
template <unsigned int D>
std::vector<Sample<D>> ShapeSamples(unsigned int count) {
  std::vector<Sample<D>> samples(count);
  const unsigned int side = D == 3 ? count : unsigned(std::sqrt(double(count)));
  for (unsigned int i = 0; i < count; i++) {
    Sample<D>& s = samples[i];
    const double a = 2 * Pi * (i % side) / side, b = 2 * Pi * (i / side) / side;
    if constexpr (D == 3) {
      s.first[0] = 0.5 + 0.3 * std::cos(a);
      s.first[1] = 0.5 + 0.3 * std::sin(a) * 0.8;
      s.first[2] = 0.5 + 0.3 * std::sin(a) * 0.6;
      s.second[0] = 0.6 * std::cos(a); // the pairs (1,0), (2,0), (2,1)
      s.second[1] = -0.8 * std::cos(a);
      s.second[2] = -std::sin(a);
    } else {
      s.first[0] = 0.5 + 0.25 * std::cos(a);
      s.first[1] = 0.5 + 0.25 * std::sin(a);
      s.first[2] = 0.5 + 0.25 * std::cos(b);
      s.first[3] = 0.5 + 0.25 * std::sin(b);
      // The tangent plane is spanned by (-sin a, cos a, 0, 0) and (0, 0, -sin b, cos b); its dual form.
      s.second[0] = 0;                          // (1,0)
      s.second[1] = std::sin(a) * std::sin(b);  // (2,0)
      s.second[2] = -std::cos(a) * std::sin(b); // (2,1)
      s.second[3] = -std::sin(a) * std::cos(b); // (3,0)
      s.second[4] = std::cos(a) * std::cos(b);  // (3,1)
      s.second[5] = 0;                          // (3,2)
    }
  }
  return samples;
}

template <typename T>
class EnergyContinuityTest : public ::testing::Test {};
TYPED_TEST_SUITE(EnergyContinuityTest, SystemTypes);

/// Each term of `fine` equals the same term of `coarse` up to rounding (relative to the step's energy).
void ExpectSameTerms(const EnergyContinuity::Terms& coarse, const EnergyContinuity::Terms& fine,
                     const std::string& what) {
  SCOPED_TRACE(what);
  const double tolerance = 1e-11 * (std::abs(coarse.total()) + std::abs(coarse.target));
  EXPECT_NEAR(fine.wedge, coarse.wedge, tolerance);
  EXPECT_NEAR(fine.constraint, coarse.constraint, tolerance);
  EXPECT_EQ(fine.target, coarse.target);
  EXPECT_NEAR(fine.screening, coarse.screening, tolerance);
  EXPECT_NEAR(fine.dirichlet, coarse.dirichlet, tolerance);
}

TYPED_TEST(EnergyContinuityTest, EachLevelStartsWhereTheCoarserOneEnded) {
  // On the result of a solve: every level starts, term by term, at the energy the coarser level ended
  // with, for the coarse functions the finer level can represent. On the regular grid that is every
  // coarse function; on the adapted grid the coarser band is wider than the finer one, and only the
  // restricted terms (constraint, target, screening) carry the rest over unchanged.
  constexpr unsigned int D = TypeParam::D;
  using HI = typename TypeParam::HI;
  // Deep enough for the adapted band to be narrower than the grid at the finest levels.
  const unsigned int depth = D == 3 || !TypeParam::Regular ? 4 : 3;
  const std::vector<Sample<D>> samples = ShapeSamples<D>(D == 3 ? 400 : 900);
  std::unique_ptr<HI> indexer;
  if constexpr (TypeParam::Regular)
    indexer = std::make_unique<HI>(depth);
  else
    indexer = std::make_unique<HI>(samples.size(), SampleFunctor<D>(samples), 1, depth);
  const SampleFunctor<D> functor(samples);
  const Orvel::OrderedSampler<D> sampler(functor, samples.size(), 1u << depth);
  const Orvel::GridSamples::TreeEstimator<D, 2> estimator(1, depth, functor, sampler, double(1u << (D - 2)));
  Orvel::Srand(3);
  Orvel::Wendel::Reconstructor<D, Energy<D, HI>> reconstructor(
      *indexer, depth, 0, depth, functor, sampler, estimator,
      [](double noise) { return std::exp(-8 * noise * noise); }, 0.00625, 100, 1, 0, 1e-10, false);
  ::testing::internal::CaptureStdout(); // the solve's "Error" line
  reconstructor.solve(false, 2, 4, false, false);
  ::testing::internal::GetCapturedStdout();

  const auto& energies = reconstructor.energies;
  const std::vector<Eigen::VectorXd> x = EnergyContinuity::FullVectors(energies, reconstructor.x);
  const std::vector<Eigen::VectorXd> y = EnergyContinuity::FullVectors(energies, reconstructor.y);
  size_t absent = 0;
  for (unsigned int l = 1; l <= depth; l++) {
    SCOPED_TRACE("level " + std::to_string(l));
    const Energy<D, HI>& coarse = energies[l - 1];
    const Energy<D, HI>& fine = energies[l];
    const EnergyContinuity::ProlongationCheck check = EnergyContinuity::CheckProlongation<D>(
        coarse.levelView(), fine.levelView(), coarse.prolongationMatrix());
    // The prolongation holds every fine function at 2p + o that the finer level keeps, with its weight.
    EXPECT_EQ(check.wrongEntries, 0u);
    EXPECT_EQ(check.droppedEntries, 0u);
    absent += check.absentChildren;

    const EnergyContinuity::Step step = EnergyContinuity::StepOf(coarse, fine, x[l - 1], y[l - 1]);
    ASSERT_GT(step.coarse.wedge, 0) << "the solve must have moved level " << l - 1;
    const double tolerance = 1e-11 * (std::abs(step.coarse.total()) + step.coarse.target);
    EXPECT_NEAR(step.fine.constraint, step.coarse.constraint, tolerance);
    EXPECT_EQ(step.fine.target, step.coarse.target);
    EXPECT_NEAR(step.fine.screening, step.coarse.screening, tolerance);
    if (TypeParam::Regular) {
      EXPECT_EQ(check.absentChildren, 0u);
      ExpectSameTerms(step.coarse, step.fine, "the whole solution");
    }
    const Eigen::VectorXd xn = EnergyContinuity::WithoutMarked(x[l - 1], check.incompleteFunctions);
    const Eigen::VectorXd yn = EnergyContinuity::WithoutMarked(y[l - 1], check.incompleteFunctions);
    const EnergyContinuity::Step nested = EnergyContinuity::StepOf(coarse, fine, xn, yn);
    ExpectSameTerms(nested.coarse, nested.fine, "the represented part");
  }
  if (!TypeParam::Regular) {
    EXPECT_GT(absent, 0u) << "the band must leave out some fine children";
  }
}

} // namespace
