#pragma once

// Inputs shared by the benchmarks: sample files written by MakeSamples, the samples mapped into the unit
// cube, and the reconstruction pipeline up to the constructed reconstructor. Each input is built once per
// process and kept, so that a benchmark's timed loop measures only its own stage.

#include "Include/Hat.adaptive.h"
#include "Include/OrderedSampler.h"
#include "Include/SystemEnergy.h"
#include "Include/TreeEstimator.h"
#include "Wendelgrid/Reconstructor.h"
#include "Wendelgrid/Samples.h"
#include "Wendelgrid/ToUnitCube.h"

#include <cmath>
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
/// run maps them (scale 1.1).
template <unsigned int D>
const std::vector<Sample<D>>& UnitCubeSamples(size_t count) {
  static std::map<size_t, std::vector<Sample<D>>> cache;
  auto found = cache.find(count);
  if (found != cache.end()) return found->second;
  std::vector<Sample<D>> samples = ReadSamples<D>(SampleFile(D, count, "binary_little_endian"));
  const Orvel::XForm<double, D + 1> toUnitCube(Orvel::Wendel::ToUnitCube<D>(samples, samples.size(), 1.1));
  for (Sample<D>& sample : samples) sample.first = toUnitCube * sample.first;
  return cache[count] = std::move(samples);
}

/// Everything a run builds before its solve, with the tool's default options: the adapted indexer of
/// radius 3, the ordered sampler, the density estimator and the reconstructor with its energies and
/// colour classes.
template <unsigned int D>
struct Pipeline {
  using Adapted = Orvel::Hat::HierarchicalAdaptedIndexer<D>;
  using Energy = Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, Adapted>>;

  Pipeline(size_t count, unsigned int depth)
      : depth(depth), samples(UnitCubeSamples<D>(count)), functor(samples),
        indexer(samples.size(), functor, 3, depth), sampler(functor, samples.size(), 1u << depth),
        estimator(1, depth, functor, sampler, double(1u << (D - 2))),
        reconstructor(indexer, depth, 0, depth, functor, sampler, estimator, NoiseToWeight, 0.00625, 100, 1,
                      0, 1e-10, false) {}

  static double NoiseToWeight(double noise) { return std::exp(-noise * noise / (2 * 0.25 * 0.25)); }

  unsigned int depth;
  const std::vector<Sample<D>>& samples;
  SampleFunctor<D> functor;
  Adapted indexer;
  Orvel::OrderedSampler<D> sampler;
  Orvel::GridSamples::TreeEstimator<D, 2> estimator;
  Orvel::Wendel::Reconstructor<D, Energy> reconstructor;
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
