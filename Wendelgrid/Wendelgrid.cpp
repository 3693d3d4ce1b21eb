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

#include <atomic>
#include <csignal>
#include <cstdlib>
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
/// the label of the stage line it would print, or the step between them. Read by reports on any thread.
std::atomic<const char*> CurrentStage{"Options"};
/// The input file of the run, for the same reports (empty before the options are read).
std::atomic<const char*> InputName{""};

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

/// The report of a run that ran out of memory: from the allocator at the failed allocation (through the
/// new-handler, so that no other report of the failing site comes first; the report needs no memory) and
/// from main for a failure that reached it.
[[noreturn]] void ExitOutOfMemory() {
  Orvel::ExitWithError(kFile, OutOfMemoryLine, "main", "Out of memory in stage '", CurrentStage.load(),
                       "' of the run on ", InputName.load());
}

/// Set when the program ends on its own; an exit before that comes from the runtime or a library.
std::atomic<bool> MainReturned{false};

/// Reports an exit that the program did not make (the OpenMP runtime's when it cannot start its threads,
/// say) and ends the process like every error, before static destructors run under threads still working.
void ReportForeignExit() {
  if (MainReturned.load()) return;
  Orvel::ExitWithError(
      kFile, __LINE__, "main", "Ended by an exit from the runtime or a library (its message, if ",
      "any, is above) in stage '", CurrentStage.load(), "' of the run on ", InputName.load());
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
  // Outside the try block, so that the handlers below can still name the input.
  Orvel::Wendel::RunOptions options;
  try {
    Orvel::CmdLineParse(argc - 1, argv + 1, Parameters::Params);
    options = Orvel::Wendel::OptionsFromCommandLine();
    if (!options.in) {
      ShowUsage(argc > 0 ? argv[0] : nullptr);
      return Return(0);
    }
    InputName.store(options.in->c_str());
    Run(options);
    return Return(0);
  } catch (const Orvel::Exception& error) {
    // The PLY helpers' report, then which run it ended.
    std::cout.flush();
    std::cerr << error.what() << std::endl;
    Orvel::ExitWithError(kFile, ExceptionLine, "main", "Stopped by the exception above in stage '",
                         CurrentStage.load(), "' of the run on ", InputName.load());
  } catch (const std::bad_alloc&) {
    ExitOutOfMemory();
  } catch (const std::exception& error) {
    Orvel::ExitWithError(kFile, OtherFailureLine, "main", error.what(), " in stage '", CurrentStage.load(),
                         "' of the run on ", InputName.load());
  }
}
