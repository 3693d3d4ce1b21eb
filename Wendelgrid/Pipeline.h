#pragma once

// A run's configuration and the pipeline it drives, in one place: the options with their defaults, the one
// check of them, the one reader of the command line, the set-up of the samples (unit cube, jitter,
// indexer) and the pipeline from the ordered sampler to the solved reconstructor. The driver, the
// measuring tools, the benchmarks and the tests all build a run through here.

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/OrderedSampler.h"
#include "Include/Sample.h"
#include "Include/SystemEnergy.h"
#include "Include/Systems.h"
#include "Include/TreeEstimator.h"
#include "Tamber/Matrix.h"
#include "Tamber/StageMeter.h"
#include "Wendelgrid/Parameters.h"
#include "Wendelgrid/Reconstructor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvel::Wendel {

/// The deepest `depth` a run accepts: the trees' 16-bit offsets hold the finest tree depth, depth + 1.
constexpr unsigned int MaxDepth = 15;

/// The options of one run, each with the default of its command-line option (the table in
/// Wendelgrid/Parameters.cpp states the same values; a test holds the two together).
/// @code
///   RunOptions options;      // the defaults
///   options.depth = 4;
///   Validate(options);       // ends the process as the driver does for options no stage can use
/// @endcode
struct RunOptions {
  std::optional<std::string> in;             ///< the input PLY file; unset: the driver prints its usage
  std::optional<std::string> out;            ///< base name of the two output files; unset: none is written
  unsigned int depth = 5;                    ///< the finest level: 2^depth cells per axis
  unsigned int seed = 0;                     ///< seed of the random generator, set after the density
  double nSigma = 0.25;                      ///< width of the noise-to-weight Gaussian
  unsigned int dRadius = 1;                  ///< kernel radius of the density estimator
  unsigned int tRadius = 1;                  ///< kernel radius of the 2-form splat
  unsigned int aRadius = 3;                  ///< radius of the adapted indexer; RegularIndexerRadius: regular
  unsigned int gsIters = 10;                 ///< Gauss-Seidel sweeps per level, before the multiplier
  bool verbose = false;                      ///< print the stage lines
  double sWeight = 100;                      ///< weight of the screening term
  double dWeight = 0.00625;                  ///< weight of the energy's Dirichlet term
  double scale = 1.1;                        ///< bounding-box scale of the unit-cube transform
  double iMult = 2;                          ///< per-level multiplier of the Gauss-Seidel sweeps
  unsigned int minSolveDepth = 0;            ///< the coarsest solved level (clamped to depth)
  std::optional<unsigned int> maxSolveDepth; ///< the finest solved level (clamped to depth); unset: depth
  bool separate = false;                     ///< the separate instead of the paired Gauss-Seidel solver
  bool singleLevel = false;                  ///< solve at the finest solved level only
  bool project = false;                      ///< project the targets onto decomposable 2-forms
  double jitter = 0;                         ///< magnitude of the one random translation of all samples

  /// The numbers as they were typed, for the refusals to quote ("-1e-3", "016"); empty for an option
  /// that was not typed, whose refusal quotes the number.
  struct Typed {
    std::string depth, sWeight, dWeight, nSigma, minSolveDepth, maxSolveDepth;
  } typed;

  /// Whether aRadius selects the regular indexer (what --aRadius -1 stores).
  bool regularIndexer() const { return aRadius == Parameters::RegularIndexerRadius; }
};

/// The options as the command line left them: the one place that reads the option objects of
/// Wendelgrid/Parameters.h (after Orvel::CmdLineParse has run over them).
RunOptions OptionsFromCommandLine();

/// Ends the process, with the driver's reports, for options that no stage could use safely: an input
/// name without the extension "ply" (when `in` is set), a depth above MaxDepth, a negative sWeight,
/// dWeight or nSigma, an nSigma of 0, a minimum solve depth above the maximum (each clamped to the depth
/// on its own first), and an output name without a base name ("dir/", ".", ".."). Called before anything
/// is read; the refusals quote the values as typed.
void Validate(const RunOptions& options);

/// The levels a run relaxes.
struct SolveDepths {
  unsigned int min = 0;
  unsigned int max = 0;
};

/// The solve depths, each clamped to the depth on its own (an unset maxSolveDepth is the depth); ends
/// the process when the clamped minimum exceeds the clamped maximum.
SolveDepths ClampedSolveDepths(const RunOptions& options);

/// What the reconstructor of the run is built with: the clamped solve depths, the weights, the 2-form
/// kernel radius, the projection (ProjectionIterationCap iterations when `project`, else off) and
/// `verbose`. Ends the process as ClampedSolveDepths does.
ReconstructorOptions ReconstructorOptionsOf(const RunOptions& options);

/// The noise-to-weight function of a run: w(n) = exp(-n^2 / (2 nSigma^2)), computed as
/// exp((-n n) / ((nSigma 2) nSigma)); 1 at noise 0, exp(-1/2) at noise nSigma. Safe to call concurrently.
std::function<double(double)> NoiseToWeightGaussian(double nSigma);

/// The dimension of a sample file: 4 when its vertices have "x", "y", "z" and "w", else 3 when they have
/// "x", "y" and "z". Ends the process with "Invalid sample file" otherwise; a file the PLY reader cannot
/// read ends it inside the reader, or throws the PLY helpers' Orvel::Exception.
unsigned int SampleDimension(const std::string& fileName);

/// Maps the samples into the unit cube (ToUnitCube with options.scale), warns when a scale below 1 puts
/// samples outside it, and, when options.jitter > 0, moves all samples by one random translation of at
/// most options.jitter per axis (drawn before the generator is seeded, so the same in every run).
/// Returns the transform from the final sample space back to input space.
template <unsigned int D>
Matrix<double, D + 1, D + 1> MapIntoUnitCube(std::vector<Sample<D>>& samples, const RunOptions& options);

/// The hierarchical indexer a run's options ask for: exactly one of the two is set.
template <unsigned int D>
struct RunIndexer {
  std::unique_ptr<Hat::HierarchicalRegularIndexer<D>> regular;
  std::unique_ptr<Hat::HierarchicalAdaptedIndexer<D>> adapted;
};

/// Builds the regular indexer of options.depth when options.regularIndexer(), else the adapted indexer
/// of radius options.aRadius over the samples (in the unit cube); with options.verbose the stage line
/// "Indexer" follows.
template <unsigned int D>
RunIndexer<D> BuildIndexer(const std::vector<Sample<D>>& samples, const RunOptions& options);

/// Builds the run's indexer and calls run(indexer) with it, the regular or the adapted one; the indexer
/// is destroyed when run returns.
/// @code
///   WithIndexer<3>(samples, options, [&](const auto& indexer) { Pipeline pipeline(samples, indexer,
///   options); });
/// @endcode
template <unsigned int D, typename Run>
void WithIndexer(const std::vector<Sample<D>>& samples, const RunOptions& options, Run&& run) {
  const RunIndexer<D> indexer = BuildIndexer<D>(samples, options);
  if (indexer.regular)
    run(*indexer.regular);
  else
    run(*indexer.adapted);
}

/// The pipeline of one run once the samples are in the unit cube and the indexer is built: the ordered
/// sampler, the density estimator, the seeding of the random generator with options.seed, the
/// noise-to-weight Gaussian and the reconstructor, built in that order by the constructor; `solve`
/// relaxes it. With options.verbose the stage lines "Ordered samples", "Density" and "Reconstructor" are
/// printed from the pipeline's own meter, one level inside the meters alive when it is built.
/// Ends the process, before any of it is built, when the solve depths are out of order
/// (ClampedSolveDepths) and when a level has more functions or elements than a signed 32-bit index.
/// @code
///   Pipeline<3, HierarchicalAdaptedIndexer<3>> pipeline(samples, indexer, options);
///   pipeline.solve();
///   write(pipeline.reconstructor().x);
/// @endcode
/// @tparam HI the regular or the adapted hierarchical indexer of dimension D
template <unsigned int D, typename HI>
class Pipeline {
  static_assert(D == 3 || D == 4, "the pipeline exists for D = 3 and D = 4");

public:
  using Energy = SingleCycleCascadicSystemEnergy<D, Hat::Indexer<D, HI>>;
  using Reconstruction = Reconstructor<D, Energy>;
  using Estimator = GridSamples::TreeEstimator<D, 2>;
  /// Told the label of each stage as it begins ("Ordered samples", "Density", "Reconstructor", "Solve"),
  /// for a report of a failure that ends a stage.
  using StageHook = std::function<void(const char* stage)>;

  /// Builds everything up to the reconstructor. The samples and the indexer must outlive the pipeline.
  Pipeline(const std::vector<Sample<D>>& samples, const HI& indexer, const RunOptions& options,
           StageHook enterStage = {});
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  /// The reconstructor's solve with the options' singleLevel, iMult, gsIters, separate and verbose. Ends
  /// the process when the solve leaves coefficients that are not finite, or an energy that is not a
  /// finite, non-negative value.
  void solve();

  const RunOptions& options() const { return _options; }
  const OrderedSampler<D>& sampler() const { return *_sampler; }
  const Estimator& estimator() const { return *_estimator; }
  const Reconstruction& reconstructor() const { return *_reconstructor; }
  Reconstruction& reconstructor() { return *_reconstructor; }

private:
  void _enter(const char* stage) const {
    if (_enterStage) _enterStage(stage);
  }
  void _report(const char* label);

  // Built in this order and destroyed in the reverse one.
  RunOptions _options;
  StageHook _enterStage;
  StageMeter _meter;
  SampleFunctor<D> _samples;
  std::optional<OrderedSampler<D>> _sampler;
  std::optional<Estimator> _estimator;
  std::function<double(double)> _noiseToWeight;
  std::optional<Reconstruction> _reconstructor;
};

extern template Matrix<double, 4, 4> MapIntoUnitCube<3>(std::vector<Sample<3>>&, const RunOptions&);
extern template Matrix<double, 5, 5> MapIntoUnitCube<4>(std::vector<Sample<4>>&, const RunOptions&);
extern template RunIndexer<3> BuildIndexer<3>(const std::vector<Sample<3>>&, const RunOptions&);
extern template RunIndexer<4> BuildIndexer<4>(const std::vector<Sample<4>>&, const RunOptions&);

} // namespace Orvel::Wendel

// The pipelines of the four systems are compiled once, in Wendelgrid/Pipeline.cpp.
#define WENDELGRID_PIPELINE_FOR(PREFIX, D, HI) PREFIX template class Orvel::Wendel::Pipeline<D, HI>;
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_PIPELINE_FOR, extern)
