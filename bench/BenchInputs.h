#pragma once

// Inputs shared by the benchmarks: sample files written by MakeSamples, the samples mapped into the unit
// cube, and the reconstruction pipeline up to the constructed reconstructor. Each input is built once per
// process and kept, so that a benchmark's timed loop measures only its own stage.

#include "Include/Hat.adaptive.h"
#include "Wendelgrid/Pipeline.h"
#include "Wendelgrid/Samples.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Bench {

/// The shape MakeSamples draws for a dimension: a trefoil knot in 3-D, the Clifford torus in 4-D.
template <unsigned int D>
constexpr const char* ShapeName = D == 3 ? "trefoil" : "torus";

/// The path of a sample file of `count` samples of the dimension's shape in `format`, written by
/// MakeSamples into the temporary folder on first use (the benchmark ends when it cannot be written).
inline std::string SampleFile(unsigned int D, size_t count, const std::string& format) {
  static std::map<std::string, std::string> files;
  const char* shape = D == 3 ? ShapeName<3> : ShapeName<4>;
  const std::string key = std::string(shape) + "-" + std::to_string(count) + "-" + format;
  auto found = files.find(key);
  if (found != files.end()) return found->second;
  const char* folder = std::getenv("TMPDIR");
  const std::string path =
      std::string(folder && *folder ? folder : "/tmp") + "/wendelgrid-bench-" + key + ".ply";
  const std::string command = std::string("\"") + MAKE_SAMPLES_BINARY + "\" " + shape + " " +
                              std::to_string(count) + " \"" + path + "\" " + format + " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "MakeSamples failed: %s\n", command.c_str());
    std::exit(1);
  }
  return files[key] = path;
}

/// `count` samples of the dimension's shape, read from a binary file and mapped into the unit cube as a
/// run with the default options maps them.
template <unsigned int D>
const std::vector<Sample<D>>& UnitCubeSamples(size_t count) {
  static std::map<size_t, std::vector<Sample<D>>> cache;
  auto found = cache.find(count);
  if (found != cache.end()) return found->second;
  std::vector<Sample<D>> samples = ReadSamples<D>(SampleFile(D, count, "binary_little_endian"));
  Orvel::Wendel::MapIntoUnitCube<D>(samples, Orvel::Wendel::RunOptions());
  return cache[count] = std::move(samples);
}

/// Everything a run builds before its solve, with the tool's default options at `depth`: the adapted
/// indexer, the ordered sampler, the density estimator and the reconstructor with its energies and
/// colour classes.
template <unsigned int D>
struct Pipeline {
  using Adapted = Orvel::Hat::HierarchicalAdaptedIndexer<D>;

  static Orvel::Wendel::RunOptions Options(unsigned int depth) {
    Orvel::Wendel::RunOptions options;
    options.depth = depth;
    return options;
  }

  Pipeline(size_t count, unsigned int depth)
      : samples(UnitCubeSamples<D>(count)), indexer(Orvel::Wendel::BuildIndexer<D>(samples, Options(depth))),
        run(samples, *indexer.adapted, Options(depth)), reconstructor(run.reconstructor()) {}

  const std::vector<Sample<D>>& samples;
  Orvel::Wendel::RunIndexer<D> indexer;
  Orvel::Wendel::Pipeline<D, Adapted> run;
  Orvel::Wendel::Reconstructor<D, typename Orvel::Wendel::Pipeline<D, Adapted>::Energy>& reconstructor;
};

/// The pipeline for `count` samples at `depth`, built on first use and kept.
template <unsigned int D>
Pipeline<D>& PipelineOf(size_t count, unsigned int depth) {
  static std::map<std::pair<size_t, unsigned int>, std::unique_ptr<Pipeline<D>>> cache;
  std::unique_ptr<Pipeline<D>>& pipeline = cache[{count, depth}];
  if (!pipeline) pipeline = std::make_unique<Pipeline<D>>(count, depth);
  return *pipeline;
}

} // namespace Bench
