#pragma once

// Bodies of the run's set-up and pipeline. Included by Wendelgrid/Pipeline.cpp, which instantiates them
// for D = 3 and 4 and the four systems.

#include "Tamber/Message.h"
#include "Tamber/Random.h"
#include "Wendelgrid/Pipeline.h"
#include "Wendelgrid/ToUnitCube.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace Orvel::Wendel {

namespace DriverReports {
/// The pipeline's reports are the driver's: they carry the driver's source label, and each the line
/// it has always printed, so that a run reports the same with the pipeline in a file of its own.
constexpr const char* File = "Wendelgrid/Wendelgrid";
constexpr int TooManyFunctionsLine = 69;
constexpr int TooManyElementsLine = 71;
constexpr int SolveDepthOrderLine = 88;
constexpr int NotFiniteLine = 121;
constexpr int BadEnergyLine = 128;
constexpr int ScaleWarningLine = 185;
constexpr int DepthLine = 232;
constexpr int NegativeOptionLine = 236;
constexpr int SigmaLine = 239;
constexpr int BaseNameLine = 244;
constexpr int InvalidFileLine = 156;
} // namespace DriverReports

namespace Internal {
/// Inverts a transform of the set-up; a failure prints the plain warning and goes on with the result.
template <unsigned int N>
Matrix<double, N, N> InverseOrWarn(const Matrix<double, N, N>& m) {
  bool success = false;
  Matrix<double, N, N> inverse = m.inverse(success);
  if (!success) std::fprintf(stderr, "[WARNING] Failed to invert matrix\n");
  return inverse;
}
} // namespace Internal

template <unsigned int D>
Matrix<double, D + 1, D + 1> MapIntoUnitCube(std::vector<Sample<D>>& samples, const RunOptions& options) {
  const XForm<double, D + 1> toUnitCube(ToUnitCube<D>(samples, samples.size(), options.scale));
  for (Sample<D>& sample : samples) sample.first = toUnitCube * sample.first;
  // Below 1 the bounding box is larger than the unit cube that the trees and grids cover.
  if (std::fabs(options.scale) < 1) {
    size_t outside = 0;
    for (const Sample<D>& sample : samples)
      for (unsigned int d = 0; d < D; d++)
        if (sample.first[d] < 0 || sample.first[d] > 1) {
          outside++;
          break;
        }
    if (outside)
      EmitWarning(DriverReports::File, DriverReports::ScaleWarningLine, "PrepareAndExecute", "The scale ",
                  options.scale, " puts ", outside, " of ", samples.size(), " samples outside the unit cube");
  }
  Matrix<double, D + 1, D + 1> unitCubeToInput =
      Internal::InverseOrWarn(Matrix<double, D + 1, D + 1>(toUnitCube));

  if (options.jitter > 0) {
    XForm<double, D + 1> jitter;
    jitter.setIdentity();
    for (unsigned int d = 0; d < D; d++) jitter(d, D) = (UnitRand() * 2 - 1) * options.jitter;
    for (Sample<D>& sample : samples) sample.first = jitter * sample.first;
    unitCubeToInput = unitCubeToInput * Internal::InverseOrWarn(Matrix<double, D + 1, D + 1>(jitter));
  }
  return unitCubeToInput;
}

template <unsigned int D>
RunIndexer<D> BuildIndexer(const std::vector<Sample<D>>& samples, const RunOptions& options) {
  RunIndexer<D> indexer;
  // The meter ends here, before the pipeline is built, so the pipeline's stages report at the depth of
  // "Indexer".
  StageMeter meter;
  if (options.regularIndexer())
    indexer.regular = std::make_unique<Hat::HierarchicalRegularIndexer<D>>(options.depth);
  else
    indexer.adapted = std::make_unique<Hat::HierarchicalAdaptedIndexer<D>>(
        samples.size(), SampleFunctor<D>(samples), options.aRadius, options.depth);
  if (options.verbose) std::cout << meter.reportLine("Indexer") << std::endl;
  return indexer;
}

template <unsigned int D, typename HI>
Pipeline<D, HI>::Pipeline(const std::vector<Sample<D>>& samples, const HI& indexer, const RunOptions& options,
                          StageHook enterStage)
    : _options(options), _enterStage(std::move(enterStage)), _samples(samples) {
  const ReconstructorOptions reconstruction = ReconstructorOptionsOf(_options);
  // A level whose functions or elements a signed 32-bit sparse-matrix index cannot number.
  for (unsigned int l = 0; l <= indexer.depth(); l++) {
    const size_t functions = indexer.functionCount(l), elements = indexer.elementCount(l);
    if (functions > size_t(INT_MAX))
      ExitWithError(DriverReports::File, DriverReports::TooManyFunctionsLine, "Execute",
                    "Too many functions at level ", l, ": ", functions);
    if (elements > size_t(INT_MAX))
      ExitWithError(DriverReports::File, DriverReports::TooManyElementsLine, "Execute",
                    "Too many elements at level ", l, ": ", elements);
  }

  _enter("Ordered samples");
  _sampler.emplace(_samples, samples.size(), 1u << _options.depth);
  _report("Ordered samples");

  _enter("Density");
  _estimator.emplace(_options.dRadius, _options.depth, _samples, *_sampler, double(1u << (D - 2)));
  _report("Density");

  // Every later draw (the projection's and the solve's random start) follows from the seed; the jitter
  // was drawn before it.
  Srand(_options.seed);
  _meter.restart();

  _noiseToWeight = NoiseToWeightGaussian(_options.nSigma);
  _enter("Reconstructor");
  _reconstructor.emplace(indexer, _samples, *_sampler, *_estimator, _noiseToWeight, reconstruction);
  _report("Reconstructor");
}

template <unsigned int D, typename HI>
void Pipeline<D, HI>::_report(const char* label) {
  if (_options.verbose) std::cout << _meter.reportLine(label) << std::endl;
}

template <unsigned int D, typename HI>
void Pipeline<D, HI>::solve() {
  _enter("Solve");
  Reconstruction& reconstructor = *_reconstructor;
  reconstructor.solve(_options.singleLevel, _options.iMult, _options.gsIters, _options.separate,
                      _options.verbose);
  // Extreme weights can overflow on the way; such a result is a failure, not an output.
  for (const std::vector<Eigen::VectorXd>* levels : {&reconstructor.x, &reconstructor.y})
    for (const Eigen::VectorXd& level : *levels)
      if (!level.allFinite())
        ExitWithError(DriverReports::File, DriverReports::NotFiniteLine, "Execute",
                      "The solve produced coefficients that are not finite");
  // Both terms are sums of squares; only rounding may take the fit term a little below 0, far less than
  // the target's square norm that it starts from.
  const auto [fit, regularization] = reconstructor.finalEnergy;
  const double targetNorm = reconstructor.energies[reconstructor.maxSolveDepth].constraintSquareNorm();
  if (!(std::isfinite(fit) && std::isfinite(regularization) && fit + regularization >= -1e-9 * targetNorm))
    ExitWithError(DriverReports::File, DriverReports::BadEnergyLine, "Execute",
                  "The solve ended at an energy that is not a finite, ",
                  "non-negative value: ", fit + regularization, " = ", fit, " + ", regularization);
}

} // namespace Orvel::Wendel
