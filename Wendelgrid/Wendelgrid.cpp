#include "Wendelgrid/Wendelgrid.h"

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Tamber/Message.h"
#include "Tamber/OutputFiles.h"
#include "Tamber/StageMeter.h"
#include "Tamber/Streams.h"
#include "Wendelgrid/Parameters.h"
#include "Wendelgrid/Pipeline.h"
#include "Wendelgrid/Samples.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>

namespace {

constexpr const char* kFile = "Wendelgrid/Wendelgrid";
/// The lines the reports of main's handlers have always printed; the set-up and the pipeline moved to
/// Wendelgrid/Pipeline.cpp, and the reports keep their places.
constexpr int ExceptionLine = 288, OutOfMemoryLine = 291, OtherFailureLine = 294;

/// The stage the run is in, for the report of a failure that reaches main (out of memory above all):
/// the label of the stage line it would print, or the step between them.
const char* CurrentStage = "Options";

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

/// Runs the pipeline for one dimension and one indexer once the samples are in the unit cube, and writes
/// the two output files (through `outputs`, <out>.tree first, when --out is given).
template <unsigned int D, typename HI>
void Execute(std::vector<Sample<D>>& samples, Orvel::Matrix<double, D + 1, D + 1> unitCubeToInput,
             const HI& indexer, const Orvel::Wendel::RunOptions& options, Orvel::OutputFiles* outputs) {
  Orvel::Wendel::Pipeline<D, HI> pipeline(samples, indexer, options,
                                          [](const char* stage) { CurrentStage = stage; });
  pipeline.solve();
  const auto& reconstructor = pipeline.reconstructor();

  if (!outputs) return;
  CurrentStage = "Output";
  // G maps a point in units of the finest grid to input space.
  Orvel::Matrix<double, D + 1, D + 1> gridToUnitCube;
  gridToUnitCube.setIdentity();
  for (unsigned int d = 0; d < D; d++) gridToUnitCube(d, d) = 1.0 / double(1u << options.depth);
  const Orvel::XForm<double, D + 1> gridToInput(unitCubeToInput * gridToUnitCube);

  {
    Orvel::FileStream stream(outputs->temporaryName(0));
    stream.write(int32_t(D));
    stream.write(IndexerKind<HI>);
    WriteTransform(stream, gridToInput);
    stream.write(reconstructor.x);
    stream.write(reconstructor.y);
    indexer.write(stream, false);
    outputs->finish(stream, 0);
  }
  {
    Orvel::FileStream stream(outputs->temporaryName(1));
    WriteTransform(stream, gridToInput);
    pipeline.estimator().write(stream);
    outputs->finish(stream, 1);
  }
  outputs->commit();
}

/// The set-up of one dimension: maps the samples into the unit cube, jitters them when asked, builds the
/// indexer and runs the pipeline. The indexer goes first, then the samples.
template <unsigned int D>
void PrepareAndExecute(std::vector<Sample<D>> samples, const Orvel::Wendel::RunOptions& options,
                       Orvel::OutputFiles* outputs) {
  const Orvel::Matrix<double, D + 1, D + 1> unitCubeToInput =
      Orvel::Wendel::MapIntoUnitCube<D>(samples, options);
  CurrentStage = "Indexer";
  Orvel::Wendel::WithIndexer<D>(samples, options, [&](const auto& indexer) {
    Execute<D>(samples, unitCubeToInput, indexer, options, outputs);
  });
}

/// The run of one input file: the dimension from the vertex properties, the samples, the pipeline.
void Run(const Orvel::Wendel::RunOptions& options) {
  Orvel::StageMeter::LabelWidth = 20;
  Orvel::StageMeter meter;
  Orvel::Wendel::Validate(options);
  // Created before any work, so that an output path that cannot be written fails at once.
  std::unique_ptr<Orvel::OutputFiles> outputs;
  if (options.out)
    outputs = std::make_unique<Orvel::OutputFiles>(
        std::vector<std::string>{*options.out + ".tree", *options.out + ".density.tree"});
  CurrentStage = "Reading samples";
  const std::string& fileName = *options.in;
  if (Orvel::Wendel::SampleDimension(fileName) == 4)
    PrepareAndExecute<4>(ReadSamples<4>(fileName), options, outputs.get());
  else
    PrepareAndExecute<3>(ReadSamples<3>(fileName), options, outputs.get());
  if (options.verbose) std::cout << meter.reportLine("Executed") << std::endl;
}

} // namespace

int WendelgridMain(int argc, char** argv) {
  // Standard output carries reports, not the product: a reader that goes away (as `| head` does) makes
  // the writes fail instead of ending the run.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Orvel::CmdLineParse(argc - 1, argv + 1, Parameters::Params);
    const Orvel::Wendel::RunOptions options = Orvel::Wendel::OptionsFromCommandLine();
    if (!options.in) {
      ShowUsage(argc > 0 ? argv[0] : nullptr);
      return 0;
    }
    Run(options);
    return 0;
  } catch (const Orvel::Exception& error) {
    // The PLY helpers' report, then which run it ended.
    std::cout.flush();
    std::cerr << error.what() << std::endl;
    Orvel::ExitWithError(kFile, ExceptionLine, "main", "Stopped by the exception above in stage '",
                         CurrentStage, "' of the run on ", Parameters::In.value);
  } catch (const std::bad_alloc&) {
    Orvel::ExitWithError(kFile, OutOfMemoryLine, "main", "Out of memory in stage '", CurrentStage,
                         "' of the run on ", Parameters::In.value);
  } catch (const std::exception& error) {
    Orvel::ExitWithError(kFile, OtherFailureLine, "main", error.what(), " in stage '", CurrentStage,
                         "' of the run on ", Parameters::In.value);
  }
}
