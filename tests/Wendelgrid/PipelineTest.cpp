/*
 * Follows a run from its options to a solved reconstruction and checks each step on the way. The
 * plain tests change a few fields of a RunOptions object and compare what the Orvel::Wendel
 * functions derive from it: solve depths, reconstructor settings, refusals, the noise weight and
 * the mapping into the unit cube. A refusal ends the process, so those checks run as death tests
 * in a child process. The typed test at the end joins the steps for each entry of SystemTypes: map
 * the samples, let the options choose an indexer, build a Pipeline on it and solve.
 */
#include "Wendelgrid/Pipeline.h"

#include "Tamber/Random.h"
#include "Wendelgrid/Parameters.h"

#include "SystemTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using Orvel::Wendel::RunOptions;

namespace {

/// count samples on a circle in the plane z = 0.5 (of the input space, not the unit cube), each with the
/// 2-form of its tangent.
std::vector<Sample<3>> CircleSamples(unsigned int count, double radius) {
  std::vector<Sample<3>> samples(count);
  for (unsigned int i = 0; i < count; i++) {
    const double angle = 2 * 3.14159265358979323846 * i / count;
    samples[i].first[0] = radius * std::cos(angle);
    samples[i].first[1] = radius * std::sin(angle);
    samples[i].first[2] = 0.5;
    // With the tangent t = (-sin, cos, 0) the entries are (t[2], -t[1], t[0]). Sample 0 sits at
    // (radius, 0, 0.5) with t = (0, 1, 0) and gets the form (0, -1, 0).
    samples[i].second[0] = 0;
    samples[i].second[1] = -std::cos(angle);
    samples[i].second[2] = -std::sin(angle);
  }
  return samples;
}

} // namespace

TEST(PipelineTest, TheOptionsDefaultsAreTheCommandLineDefaults) {
  // Nothing in this process parses the command line, so the option objects hold their defaults.
  const RunOptions defaults;
  const RunOptions read = Orvel::Wendel::OptionsFromCommandLine();
  EXPECT_FALSE(read.in.has_value());
  EXPECT_FALSE(read.out.has_value());
  EXPECT_EQ(read.depth, defaults.depth);
  EXPECT_EQ(read.seed, defaults.seed);
  EXPECT_EQ(read.nSigma, defaults.nSigma);
  EXPECT_EQ(read.dRadius, defaults.dRadius);
  EXPECT_EQ(read.tRadius, defaults.tRadius);
  EXPECT_EQ(read.aRadius, defaults.aRadius);
  EXPECT_EQ(read.gsIters, defaults.gsIters);
  EXPECT_EQ(read.verbose, defaults.verbose);
  EXPECT_EQ(read.sWeight, defaults.sWeight);
  EXPECT_EQ(read.dWeight, defaults.dWeight);
  EXPECT_EQ(read.scale, defaults.scale);
  EXPECT_EQ(read.iMult, defaults.iMult);
  EXPECT_EQ(read.minSolveDepth, defaults.minSolveDepth);
  // Stays an empty optional instead of a number, so that a maximum left unset can be told from an
  // explicit 0; the next test relies on the difference.
  EXPECT_FALSE(read.maxSolveDepth.has_value());
  EXPECT_EQ(read.separate, defaults.separate);
  EXPECT_EQ(read.singleLevel, defaults.singleLevel);
  EXPECT_EQ(read.project, defaults.project);
  EXPECT_EQ(read.jitter, defaults.jitter);
  EXPECT_FALSE(defaults.regularIndexer());
  RunOptions regular;
  // The regular grid has no switch of its own: regularIndexer() turns true through this special
  // value of the radius.
  regular.aRadius = Parameters::RegularIndexerRadius;
  EXPECT_TRUE(regular.regularIndexer());
}

TEST(PipelineTest, SolveDepthsAreClampedEachOnItsOwn) {
  struct Case {
    unsigned int depth, min;
    std::optional<unsigned int> max;
    unsigned int expectedMin, expectedMax;
  };
  // Each depth becomes min(value, depth) before the two are compared. For {5, 9, 7} a comparison
  // of the raw values 9 and 7 would refuse the run, while the clamped pair 5 and 5 is in order.
  const std::vector<Case> cases = {
      {5, 7, 9, 5, 5},  // both above the depth
      {5, 9, 7, 5, 5},  // out of order, but not once clamped
      {3, 0, {}, 0, 3}, // unset: the depth, not the option's 0
      {3, 0, 0, 0, 0},  // 0 given explicitly
      {4, 2, 3, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.min));
    RunOptions options;
    options.depth = c.depth;
    options.minSolveDepth = c.min;
    options.maxSolveDepth = c.max;
    const Orvel::Wendel::SolveDepths depths = Orvel::Wendel::ClampedSolveDepths(options);
    EXPECT_EQ(depths.min, c.expectedMin);
    EXPECT_EQ(depths.max, c.expectedMax);
    // The conversion has to apply the same clamping itself; copying the raw option would hand the
    // reconstructor a minimum of 7 at depth 5.
    const Orvel::Wendel::ReconstructorOptions reconstruction = Orvel::Wendel::ReconstructorOptionsOf(options);
    EXPECT_EQ(reconstruction.depth, c.depth);
    EXPECT_EQ(reconstruction.minSolveDepth, c.expectedMin);
    EXPECT_EQ(reconstruction.maxSolveDepth, c.expectedMax);
  }
}

TEST(PipelineTest, TheReconstructorGetsTheRunsSettings) {
  RunOptions options;
  options.dWeight = 0.5;
  options.sWeight = 7;
  options.tRadius = 3;
  options.verbose = true;
  // The result holds values taken at the time of the call, so the conversion is repeated below
  // once the options have changed.
  Orvel::Wendel::ReconstructorOptions reconstruction = Orvel::Wendel::ReconstructorOptionsOf(options);
  EXPECT_EQ(reconstruction.dWeight, 0.5);
  EXPECT_EQ(reconstruction.sWeight, 7);
  EXPECT_EQ(reconstruction.tRadius, 3u);
  EXPECT_TRUE(reconstruction.verbose);
  // A cap of 0 iterations is how a run without projection reaches the reconstructor; the tolerance
  // is filled in regardless.
  EXPECT_EQ(reconstruction.projectionCap, 0u);
  EXPECT_EQ(reconstruction.projectionTolerance, Orvel::Wendel::ProjectionTolerance);
  options.project = true;
  reconstruction = Orvel::Wendel::ReconstructorOptionsOf(options);
  EXPECT_EQ(reconstruction.projectionCap, Orvel::Wendel::ProjectionIterationCap);
}

TEST(PipelineTest, RefusalsAreTheDriversReports) {
  struct Case {
    // Applied to freshly defaulted options, so the changed field alone causes the refusal.
    std::function<void(RunOptions&)> change;
    std::string report; // a regex
  };
  const std::vector<Case> cases = {
      {[](RunOptions& o) { o.in = "samples.PLY"; },
       "Wendelgrid/Wendelgrid \\(Line 300\\)\n +ReadSamples\n +Only .ply files supported"},
      {[](RunOptions& o) { o.depth = 16; },
       "Wendelgrid/Wendelgrid \\(Line 232\\)\n +main\n +Depth must be at most 15: 16"},
      {[](RunOptions& o) { o.sWeight = -1; },
       "Wendelgrid/Wendelgrid \\(Line 236\\)\n +main\n +The option --sWeight must not be negative: -1"},
      {[](RunOptions& o) { o.dWeight = -2; },
       "\\(Line 236\\)\n +main\n +The option --dWeight must not be negative: -2"},
      {[](RunOptions& o) { o.nSigma = -0.25; },
       "\\(Line 236\\)\n +main\n +The option --nSigma must not be negative: -0.25"},
      {[](RunOptions& o) { o.nSigma = 0; },
       "Wendelgrid/Wendelgrid \\(Line 239\\)\n +main\n +The noise-to-weight sigma must not be 0"},
      {[](RunOptions& o) { o.out = "dir/"; },
       "Wendelgrid/Wendelgrid \\(Line 244\\)\n +main\n +The output name 'dir/' has no base name"},
      {[](RunOptions& o) { o.out = ".."; }, "The output name '..' has no base name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    RunOptions options;
    c.change(options);
    // The last case gives just the message, so the ".*" has to run across the line breaks of the
    // report's head.
    EXPECT_EXIT(Orvel::Wendel::Validate(options), ::testing::ExitedWithCode(1), "^\\[ERROR\\] .*" + c.report);
  }
  RunOptions accepted;
  accepted.in = "samples.ply";
  accepted.out = "dir/r";
  // Zero is the edge for both weights: it passes here, while -1 and -2 are refused above. The
  // sigma differs, as 0 is refused for it too.
  accepted.sWeight = accepted.dWeight = 0;
  accepted.depth = Orvel::Wendel::MaxDepth;
  Orvel::Wendel::Validate(accepted); // returns

  // Both values lie below the depth of 4, so clamping leaves 3 and 2 as they are and the order
  // check fails. This report comes from ClampedSolveDepths, not from Validate.
  RunOptions disordered;
  disordered.depth = 4;
  disordered.minSolveDepth = 3;
  disordered.maxSolveDepth = 2;
  EXPECT_EXIT(
      Orvel::Wendel::ClampedSolveDepths(disordered), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] Wendelgrid/Wendelgrid \\(Line 88\\)\n +Execute\n +The minimum solve depth 3 exceeds the "
      "maximum solve depth 2\n$");
}

TEST(PipelineTest, TheNoiseToWeightGaussian) {
  // The weight is exp(-n^2 / (2 sigma^2)). For sigma 0.25 a noise of -0.5 gives 0.25 / 0.125 = 2,
  // hence exp(-2); the sign of the noise drops out in the square.
  const std::function<double(double)> w = Orvel::Wendel::NoiseToWeightGaussian(0.25);
  EXPECT_EQ(w(0), 1);
  EXPECT_DOUBLE_EQ(w(0.25), std::exp(-0.5));
  EXPECT_DOUBLE_EQ(w(-0.5), std::exp(-2.0));
  EXPECT_EQ(w(0.5), w(-0.5));
  EXPECT_DOUBLE_EQ(Orvel::Wendel::NoiseToWeightGaussian(2)(2), std::exp(-0.5));
}

TEST(PipelineTest, TheJitterMovesAllSamplesByOneVectorAndTheTransformFollows) {
  const std::vector<Sample<3>> input = CircleSamples(40, 3);
  RunOptions options;
  // Mapped before the jitter is set, as the reference from which the shifts below are measured.
  std::vector<Sample<3>> plain = input;
  Orvel::Wendel::MapIntoUnitCube<3>(plain, options);
  options.jitter = 0.01;
  double firstShift[3] = {};
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    // The draws come from the generator's state before it is seeded: the same whatever the seed.
    Orvel::Srand(1);
    std::vector<Sample<3>> moved = input;
    const Orvel::Matrix<double, 4, 4> back = Orvel::Wendel::MapIntoUnitCube<3>(moved, options);
    const Orvel::XForm<double, 4> toInput(back);
    double shift[3];
    for (unsigned int d = 0; d < 3; d++) {
      shift[d] = moved[0].first[d] - plain[0].first[d];
      EXPECT_LE(std::fabs(shift[d]), 0.01);
    }
    // The bound above would also hold for a shift of zero, so this makes sure that the jitter
    // moved something.
    EXPECT_GT(std::fabs(shift[0]) + std::fabs(shift[1]) + std::fabs(shift[2]), 0);
    for (unsigned int d = 0; d < 3; d++) {
      // Run 0 stores its shift and run 1 must repeat it exactly, which holds only if both runs use
      // the same draws.
      if (run == 1) {
        EXPECT_EQ(shift[d], firstShift[d]);
      }
      firstShift[d] = shift[d];
    }
    for (size_t i = 0; i < input.size(); i++) {
      // The returned matrix has to undo the shift as well as the scaling; without the shift the
      // points would come back displaced by far more than 1e-12.
      const Orvel::Point<double, 3> original = toInput * moved[i].first;
      for (unsigned int d = 0; d < 3; d++) {
        EXPECT_NEAR(moved[i].first[d] - plain[i].first[d], shift[d], 1e-15);
        EXPECT_NEAR(original[d], input[i].first[d], 1e-12);
      }
    }
  }
}

template <typename T>
class PipelineSystemTest : public ::testing::Test {};
TYPED_TEST_SUITE(PipelineSystemTest, SystemTypes);

TYPED_TEST(PipelineSystemTest, StagesInOrderAndTheRunsIndexer) {
  constexpr unsigned int D = TypeParam::D;
  using HI = typename TypeParam::HI;
  std::vector<Sample<D>> samples(60);
  Orvel::RandomGenerator random(5);
  for (Sample<D>& s : samples) {
    // Draws run from 0 to 32767, so positions cover [0, 1] and, by 32767 / 16383.5 - 1 = 1, the
    // form entries cover [-1, 1].
    for (unsigned int d = 0; d < D; d++) s.first[d] = random.draw() / 32767.0;
    for (unsigned int i = 0; i < Orvel::Hat::SquareMatrix<double, D, 0>::Size; i++)
      s.second[i] = random.draw() / 16383.5 - 1;
  }
  RunOptions options;
  options.depth = 2;
  options.gsIters = 2;
  if (TypeParam::Regular) options.aRadius = Parameters::RegularIndexerRadius;
  Orvel::Wendel::MapIntoUnitCube<D>(samples, options);
  bool built = false;
  // The lambda is generic because it is compiled for each indexer type WithIndexer can pass. The
  // body is kept for the expected type HI alone, and the flag reveals whether that branch ran.
  Orvel::Wendel::WithIndexer<D>(samples, options, [&](const auto& indexer) {
    using Built = std::decay_t<decltype(indexer)>;
    if constexpr (std::is_same_v<Built, HI>) {
      built = true;
      std::vector<std::string> stages;
      Orvel::Wendel::Pipeline<D, HI> pipeline(samples, indexer, options,
                                              [&](const char* stage) { stages.push_back(stage); });
      // Three stages are reported from within the constructor; "Solve" follows only after solve().
      EXPECT_EQ(stages, (std::vector<std::string>{"Ordered samples", "Density", "Reconstructor"}));
      EXPECT_GT(pipeline.sampler().size(), 0u);
      // Depth 2 means the levels 0, 1 and 2. The maximum solve depth was left unset and therefore
      // becomes the depth.
      EXPECT_EQ(pipeline.reconstructor().energies.size(), 3u);
      EXPECT_EQ(pipeline.reconstructor().maxSolveDepth, 2u);
      ::testing::internal::CaptureStdout(); // the solve's "Error" line
      pipeline.solve();
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(stages.back(), "Solve");
    }
  });
  EXPECT_TRUE(built) << "the options chose the other indexer";
}
