#include "Wendelgrid/Wendelgrid.h"

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/OrderedSampler.h"
#include "Include/SystemEnergy.h"
#include "Include/TreeEstimator.h"
#include "Tamber/Message.h"
#include "Tamber/OutputFiles.h"
#include "Tamber/Ply.h"
#include "Tamber/PlyVertexData.h"
#include "Tamber/Random.h"
#include "Tamber/StageMeter.h"
#include "Tamber/Streams.h"
#include "Wendelgrid/Parameters.h"
#include "Wendelgrid/Reconstructor.h"
#include "Wendelgrid/Samples.h"
#include "Wendelgrid/ToUnitCube.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <new>

namespace {

constexpr const char* kFile = "Wendelgrid/Wendelgrid";

/// The deepest --depth the trees' 16-bit offsets hold (the finest tree depth is depth + 1).
constexpr unsigned int MaxDepth = 15;

/// The stage the run is in, for the report of a failure that reaches main (out of memory above all):
/// the label of the stage line it would print, or the step between them. Read by reports on any thread.
std::atomic<const char*> CurrentStage{"Options"};

/// The fixed value that names each indexer type in <out>.tree (the same in every run and build).
template <typename HI>
constexpr uint64_t IndexerKind = 0;
template <>
constexpr uint64_t IndexerKind<Orvel::Hat::HierarchicalRegularIndexer<3>> = 1;
template <>
constexpr uint64_t IndexerKind<Orvel::Hat::HierarchicalRegularIndexer<4>> = 1;
template <>
constexpr uint64_t IndexerKind<Orvel::Hat::HierarchicalAdaptedIndexer<3>> = 2;
template <>
constexpr uint64_t IndexerKind<Orvel::Hat::HierarchicalAdaptedIndexer<4>> = 2;

/// The transform image of the output files: 16 reserved bytes (zero), then the (D+1)^2 entries of the
/// transform as doubles, column by column.
template <unsigned int N>
bool WriteTransform(Orvel::BinaryStream& stream, const Orvel::XForm<double, N>& transform) {
  unsigned char image[16 + 8 * N * N] = {};
  std::memcpy(image + 16, transform.entries, sizeof(transform.entries));
  return stream.rawWrite(image, sizeof(image));
}

/// Refuses a level whose functions or elements a signed 32-bit sparse-matrix index cannot number.
template <unsigned int D, typename HI>
void CheckLevelSizes(const HI& indexer) {
  for (unsigned int l = 0; l <= indexer.depth(); l++) {
    const size_t functions = indexer.functionCount(l), elements = indexer.elementCount(l);
    if (functions > size_t(INT_MAX))
      Orvel::ExitWithError(kFile, __LINE__, "Execute", "Too many functions at level ", l, ": ", functions);
    if (elements > size_t(INT_MAX))
      Orvel::ExitWithError(kFile, __LINE__, "Execute", "Too many elements at level ", l, ": ", elements);
  }
}

/// Runs the pipeline for one dimension and one indexer once the samples are in the unit cube: solve
/// depths, ordered sampler, density estimator, reconstructor, solve, and the two output files (through
/// `outputs`, <out>.tree first, when --out is given).
template <unsigned int D, typename HI, typename Energy>
void Execute(std::vector<Sample<D>>& samples, Orvel::Matrix<double, D + 1, D + 1> unitCubeToInput,
             const HI& indexer, Orvel::OutputFiles* outputs) {
  using namespace Parameters;
  Orvel::StageMeter meter;
  const bool verbose = Verbose.set;

  // CheckOptions has refused a minimum above the maximum.
  MaxSolveDepth.value = std::min(Depth.value, MaxSolveDepth.set ? MaxSolveDepth.value : Depth.value);
  MinSolveDepth.value = std::min(Depth.value, MinSolveDepth.value);
  CheckLevelSizes<D>(indexer);

  const SampleFunctor<D> sampleFunctor(samples);
  CurrentStage = "Ordered samples";
  const Orvel::OrderedSampler<D> sampler(sampleFunctor, samples.size(), 1u << Depth.value);
  if (verbose) std::cout << meter.reportLine("Ordered samples") << std::endl;

  CurrentStage = "Density";
  const Orvel::GridSamples::TreeEstimator<D, 2> estimator(DRadius.value, Depth.value, sampleFunctor, sampler,
                                                          double(1u << (D - 2)));
  if (verbose) std::cout << meter.reportLine("Density") << std::endl;

  Orvel::Srand(Seed.value);
  meter.restart();

  const std::function<double(double)> noiseToWeight = [](double noise) {
    return std::exp((-noise * noise) / ((NSigma.value * 2) * NSigma.value));
  };
  CurrentStage = "Reconstructor";
  Orvel::Wendel::Reconstructor<D, Energy> reconstructor(
      indexer, Depth.value, MinSolveDepth.value, MaxSolveDepth.value, sampleFunctor, sampler, estimator,
      noiseToWeight, DWeight.value, SWeight.value, TRadius.value,
      Project.set ? Orvel::Wendel::ProjectionIterationCap : 0u, Orvel::Wendel::ProjectionTolerance, verbose);
  if (verbose) std::cout << meter.reportLine("Reconstructor") << std::endl;

  CurrentStage = "Solve";
  reconstructor.solve(SingleLevel.set, IMult.value, GSIters.value, Separate.set, verbose);
  // Extreme weights can overflow on the way; such a result is a failure, not an output.
  for (const std::vector<Eigen::VectorXd>* levels : {&reconstructor.x, &reconstructor.y})
    for (const Eigen::VectorXd& level : *levels)
      if (!level.allFinite())
        Orvel::ExitWithError(kFile, __LINE__, "Execute",
                             "The solve produced coefficients that are not finite");
  // Both terms are sums of squares; only rounding may take the fit term a little below 0, far less than
  // the target's square norm that it starts from.
  const auto [fit, regularization] = reconstructor.finalEnergy;
  const double targetNorm = reconstructor.energies[reconstructor.maxSolveDepth].constraintSquareNorm();
  if (!(std::isfinite(fit) && std::isfinite(regularization) && fit + regularization >= -1e-9 * targetNorm))
    Orvel::ExitWithError(kFile, __LINE__, "Execute", "The solve ended at an energy that is not a finite, ",
                         "non-negative value: ", fit + regularization, " = ", fit, " + ", regularization);

  if (!outputs) return;
  CurrentStage = "Output";
  // G maps a point in units of the finest grid to input space.
  Orvel::Matrix<double, D + 1, D + 1> gridToUnitCube;
  gridToUnitCube.setIdentity();
  for (unsigned int d = 0; d < D; d++) gridToUnitCube(d, d) = 1.0 / double(1u << Depth.value);
  const Orvel::XForm<double, D + 1> gridToInput(unitCubeToInput * gridToUnitCube);

  {
    Orvel::FileStream stream = outputs->openTemporary(0);
    stream.write(int32_t(D));
    stream.write(IndexerKind<HI>);
    WriteTransform(stream, gridToInput);
    stream.write(reconstructor.x);
    stream.write(reconstructor.y);
    indexer.write(stream, false);
    outputs->finish(stream, 0);
  }
  {
    Orvel::FileStream stream = outputs->openTemporary(1);
    WriteTransform(stream, gridToInput);
    estimator.write(stream);
    outputs->finish(stream, 1);
  }
  outputs->commit();
}

/// Inverts a transform of the set-up; a failure prints the plain warning and goes on with the result.
template <unsigned int N>
Orvel::Matrix<double, N, N> InverseOrWarn(const Orvel::Matrix<double, N, N>& m) {
  bool success = false;
  Orvel::Matrix<double, N, N> inverse = m.inverse(success);
  if (!success) std::fprintf(stderr, "[WARNING] Failed to invert matrix\n");
  return inverse;
}

/// The set-up of one dimension: maps the samples into the unit cube, jitters them when asked, builds the
/// indexer and runs the pipeline.
template <unsigned int D>
void PrepareAndExecute(std::vector<Sample<D>> samples, Orvel::OutputFiles* outputs) {
  using namespace Parameters;
  const Orvel::XForm<double, D + 1> toUnitCube(
      Orvel::Wendel::ToUnitCube<D>(samples, samples.size(), Scale.value));
  for (Sample<D>& sample : samples) sample.first = toUnitCube * sample.first;
  // Below 1 the bounding box is larger than the unit cube that the trees and grids cover.
  if (std::fabs(Scale.value) < 1) {
    size_t outside = 0;
    for (const Sample<D>& sample : samples)
      for (unsigned int d = 0; d < D; d++)
        if (sample.first[d] < 0 || sample.first[d] > 1) {
          outside++;
          break;
        }
    if (outside)
      Orvel::EmitWarning(kFile, __LINE__, "PrepareAndExecute", "The scale ", Scale.value, " puts ", outside,
                         " of ", samples.size(), " samples outside the unit cube");
  }
  Orvel::Matrix<double, D + 1, D + 1> unitCubeToInput =
      InverseOrWarn(Orvel::Matrix<double, D + 1, D + 1>(toUnitCube));

  if (Jitter.value > 0) {
    Orvel::XForm<double, D + 1> jitter;
    jitter.setIdentity();
    for (unsigned int d = 0; d < D; d++) {
      jitter(d, D) = (Orvel::UnitRand() * 2 - 1) * Jitter.value;
    }
    for (Sample<D>& sample : samples) sample.first = jitter * sample.first;
    unitCubeToInput = unitCubeToInput * InverseOrWarn(Orvel::Matrix<double, D + 1, D + 1>(jitter));
  }

  using Regular = Orvel::Hat::HierarchicalRegularIndexer<D>;
  using Adapted = Orvel::Hat::HierarchicalAdaptedIndexer<D>;
  using RegularEnergy = Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, Regular>>;
  using AdaptedEnergy = Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, Adapted>>;
  std::unique_ptr<Regular> regular;
  std::unique_ptr<Adapted> adapted;
  CurrentStage = "Indexer";
  {
    // The meter ends before Execute runs, so Execute's stages report at the depth of "Indexer".
    Orvel::StageMeter meter;
    if (ARadius.value == RegularIndexerRadius)
      regular = std::make_unique<Regular>(Depth.value);
    else
      adapted =
          std::make_unique<Adapted>(samples.size(), SampleFunctor<D>(samples), ARadius.value, Depth.value);
    if (Verbose.set) std::cout << meter.reportLine("Indexer") << std::endl;
  }
  if (regular)
    Execute<D, Regular, RegularEnergy>(samples, unitCubeToInput, *regular, outputs);
  else
    Execute<D, Adapted, AdaptedEnergy>(samples, unitCubeToInput, *adapted, outputs);
  // The indexer goes first, then the samples.
  regular.reset();
  adapted.reset();
}

/// Checks the options that no later stage could use safely, before anything is read.
void CheckOptions() {
  using namespace Parameters;
  RequirePlyFileName(In.value);
  // The refusals quote the values as they were typed (the defaults pass every check).
  if (Depth.value > MaxDepth)
    Orvel::ExitWithError(kFile, __LINE__, "main", "Depth must be at most ", MaxDepth, ": ", Depth.text);
  // Each solve depth is clamped to the depth on its own before the two are compared, as Execute does.
  if (std::min(Depth.value, MinSolveDepth.value) >
      std::min(Depth.value, MaxSolveDepth.set ? MaxSolveDepth.value : Depth.value))
    Orvel::ExitWithError(kFile, __LINE__, "main", "The minimum solve depth ", MinSolveDepth.text,
                         " exceeds the maximum solve depth ", MaxSolveDepth.text);
  // Negative weights turn the minimisation into a problem without a minimum; a negative width is a typo.
  for (const Orvel::CmdLineParameter<double>* option : {&SWeight, &DWeight, &NSigma})
    if (option->value < 0)
      Orvel::ExitWithError(kFile, __LINE__, "main", "The option --", option->name,
                           " must not be negative: ", option->text);
  if (NSigma.value == 0)
    Orvel::ExitWithError(kFile, __LINE__, "main", "The noise-to-weight sigma must not be 0");
  if (Out.set) {
    // "dir/", "." and ".." would give hidden files such as dir/.tree.
    const std::string base = Out.value.substr(Out.value.find_last_of('/') + 1);
    if (base.empty() || base == "." || base == "..")
      Orvel::ExitWithError(kFile, __LINE__, "main", "The output name '", Out.value, "' has no base name");
  }
}

/// The run of one input file: the dimension from the vertex properties, the samples, the pipeline.
void Run(const std::string& fileName) {
  Orvel::StageMeter::LabelWidth = 20;
  Orvel::StageMeter meter;
  CheckOptions();
  // Created before any work, so that an output path that cannot be written fails at once.
  std::unique_ptr<Orvel::OutputFiles> outputs;
  if (Parameters::Out.set)
    outputs = std::make_unique<Orvel::OutputFiles>(
        std::vector<std::string>{Parameters::Out.value + ".tree", Parameters::Out.value + ".density.tree"});
  CurrentStage = "Reading samples";
  using namespace Orvel::VertexFactory;
  int format = 0;
  if (PositionFactory<double, 4>(DOUBLE).plyCanRead(Orvel::PLY::ReadVertexHeader(fileName, format)))
    PrepareAndExecute<4>(ReadSamples<4>(fileName), outputs.get());
  else if (PositionFactory<double, 3>(DOUBLE).plyCanRead(Orvel::PLY::ReadVertexHeader(fileName, format)))
    PrepareAndExecute<3>(ReadSamples<3>(fileName), outputs.get());
  else
    Orvel::ExitWithError(kFile, 156, "main", "Invalid sample file");
  if (Parameters::Verbose.set) std::cout << meter.reportLine("Executed") << std::endl;
}

/// The report of a run that ran out of memory: from the allocator at the failed allocation (through the
/// new-handler, so that no other report of the failing site comes first; the report needs no memory) and
/// from main for a failure that reached it.
[[noreturn]] void ExitOutOfMemory() {
  Orvel::ExitWithError(kFile, __LINE__, "main", "Out of memory in stage '", CurrentStage.load(),
                       "' of the run on ", Parameters::In.value);
}

/// Set when the program ends on its own; an exit before that comes from the runtime or a library.
std::atomic<bool> MainReturned{false};

/// Reports an exit that the program did not make (the OpenMP runtime's when it cannot start its threads,
/// say) and ends the process like every error, before static destructors run under threads still working.
void ReportForeignExit() {
  if (MainReturned.load()) return;
  Orvel::ExitWithError(
      kFile, __LINE__, "main", "Ended by an exit from the runtime or a library (its message, if ",
      "any, is above) in stage '", CurrentStage.load(), "' of the run on ", Parameters::In.value);
}

/// The program's end, where it returns from main.
int Return(int status) {
  MainReturned.store(true);
  return status;
}

} // namespace

int WendelgridMain(int argc, char** argv) {
  // Standard output carries reports, not the product: a reader that goes away (as `| head` does) makes
  // the writes fail instead of ending the run.
  std::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(&ExitOutOfMemory);
  std::atexit(&ReportForeignExit);
  try {
    Orvel::CmdLineParse(argc - 1, argv + 1, Parameters::Params);
    if (!Parameters::In.set) {
      ShowUsage(argc > 0 ? argv[0] : nullptr);
      return Return(0);
    }
    Run(Parameters::In.value);
    return Return(0);
  } catch (const Orvel::Exception& error) {
    // The PLY helpers' report, then which run it ended.
    std::cout.flush();
    std::cerr << error.what() << std::endl;
    Orvel::ExitWithError(kFile, __LINE__, "main", "Stopped by the exception above in stage '",
                         CurrentStage.load(), "' of the run on ", Parameters::In.value);
  } catch (const std::bad_alloc&) {
    ExitOutOfMemory();
  } catch (const std::exception& error) {
    Orvel::ExitWithError(kFile, __LINE__, "main", error.what(), " in stage '", CurrentStage.load(),
                         "' of the run on ", Parameters::In.value);
  }
}
