// How the cascade carries a solution from level to level: the energy a level's solve ends with, against
// the energy of its prolongation on the next finer level (tools/EnergyContinuity.h).

#include "tools/EnergyContinuity.h"

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Wendelgrid/Pipeline.h"

#include "PlyFixtures.h"
#include "RunBinary.h"
#include "SystemTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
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
  // The run's defaults otherwise.
  Orvel::Wendel::RunOptions options;
  options.depth = depth;
  options.seed = 3;
  options.gsIters = 4;
  Orvel::Wendel::Pipeline<D, HI> pipeline(samples, *indexer, options);
  ::testing::internal::CaptureStdout(); // the solve's "Error" line
  pipeline.solve();
  ::testing::internal::GetCapturedStdout();
  const auto& reconstructor = pipeline.reconstructor();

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

// ---- The measuring program: a run as Wendelgrid makes it ------------------------------------------------

namespace {

/// Runs the program on one thread (so that its figures do not depend on the schedule) with the
/// arguments.
RunResult RunTool(PlyFixtures::TempDir& dir, const std::vector<std::string>& arguments) {
  using namespace RunBinaryDetail;
  const std::string out = dir.path("tool.out"), err = dir.path("tool.err");
  std::string command = "OMP_NUM_THREADS=1 " + Quote(ENERGY_CONTINUITY_BINARY);
  for (const std::string& a : arguments) command += " " + Quote(a);
  command += " >" + Quote(out) + " 2>" + Quote(err);
  const int status = std::system(command.c_str());
  RunResult run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

/// The report lines of a run without the solve's timing (its "Error" line ends with time and memory).
std::string WithoutTimings(const std::string& out) {
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.find("(s),") == std::string::npos) kept += line + "\n";
  return kept;
}

} // namespace

TEST(EnergyContinuityToolTest, RefusesWhatWendelgridRefuses) {
  PlyFixtures::TempDir dir;
  const std::string input = dir.path("circle.ply");
  ASSERT_EQ(std::system(
                (std::string("'") + MAKE_SAMPLES_BINARY + "' circle 50 '" + input + "' >/dev/null").c_str()),
            0);
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--minSolveDepth", "3", "--maxSolveDepth", "2"},
       "\n        main\n        The minimum solve depth 3 exceeds the maximum solve depth 2"},
      {{"--sWeight", "-1"}, "The option --sWeight must not be negative: -1"},
      {{"--dWeight", "-0.5"}, "The option --dWeight must not be negative: -0.5"},
      {{"--nSigma", "0"}, "The noise-to-weight sigma must not be 0"},
      {{"--depth", "16"}, "Depth must be at most 15: 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = {"--in", input};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = RunTool(dir, arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("[ERROR] ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(EnergyContinuityToolTest, HonoursTheJitter) {
  // The same samples moved by one small translation give a grid of other cells: other figures, the same
  // in every run.
  PlyFixtures::TempDir dir;
  const std::string input = dir.path("trefoil.ply");
  ASSERT_EQ(
      std::system(
          (std::string("'") + MAKE_SAMPLES_BINARY + "' trefoil 300 '" + input + "' >/dev/null").c_str()),
      0);
  const std::vector<std::string> arguments = {"--in", input, "--depth", "3"};
  std::vector<std::string> jittered = arguments;
  jittered.insert(jittered.end(), {"--jitter", "0.05"});
  const RunResult plain = RunTool(dir, arguments);
  const RunResult first = RunTool(dir, jittered);
  const RunResult second = RunTool(dir, jittered);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(plain.out.find("D = 3, depth 3, adapted indexer\n"), std::string::npos) << plain.out;
  EXPECT_NE(WithoutTimings(first.out), WithoutTimings(plain.out));
  EXPECT_EQ(WithoutTimings(first.out), WithoutTimings(second.out));
}
