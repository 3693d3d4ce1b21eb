/*
 * Turns the parsed command-line objects into one RunOptions value, rejects values that cannot be
 * used, and derives from it what the later stages take. Parsing must come before
 * OptionsFromCommandLine, and Validate before any input is read. ReconstructorOptionsOf gets its
 * levels through ClampedSolveDepths, which repeats the order check for callers that skipped
 * Validate. The template bodies come from the .inl file and are instantiated at the end.
 */
#include "Wendelgrid/Pipeline.inl"

#include "Tamber/Ply.h"
#include "Tamber/PlyVertexData.h"
#include "Wendelgrid/Parameters.h"
#include "Wendelgrid/Samples.h"

#include <sstream>
#include <tuple>

namespace Orvel::Wendel {

RunOptions OptionsFromCommandLine() {
  using namespace Parameters;
  RunOptions options;
  // An option that was not given leaves its optional empty, so Validate skips the checks on that
  // name.
  if (In.set) options.in = In.value;
  if (Out.set) options.out = Out.value;
  options.depth = Depth.value;
  options.seed = Seed.value;
  options.nSigma = NSigma.value;
  options.dRadius = DRadius.value;
  options.tRadius = TRadius.value;
  options.aRadius = ARadius.value;
  options.gsIters = GSIters.value;
  options.verbose = Verbose.set;
  options.sWeight = SWeight.value;
  options.dWeight = DWeight.value;
  options.scale = Scale.value;
  options.iMult = IMult.value;
  options.minSolveDepth = MinSolveDepth.value;
  // Left empty unless given, so that the finest solved level follows the depth: with depth 8 and
  // no maximum typed, value_or later yields 8.
  if (MaxSolveDepth.set) options.maxSolveDepth = MaxSolveDepth.value;
  options.separate = Separate.set;
  options.singleLevel = SingleLevel.set;
  options.project = Project.set;
  options.jitter = Jitter.value;
  // Filled by position, so the order must match the members of Typed. All are strings, so a swap
  // would still compile and a refusal would then quote the wrong option.
  options.typed = {Depth.text,  SWeight.text,       DWeight.text,
                   NSigma.text, MinSolveDepth.text, MaxSolveDepth.text};
  return options;
}

namespace {
/// A value as the refusals quote it: as typed where it was typed, else the number.
template <typename T>
std::string AsTyped(const std::string& typed, T value) {
  if (!typed.empty()) return typed;
  std::ostringstream text;
  text << value;
  return text.str();
}
} // namespace

void Validate(const RunOptions& options) {
  if (options.in) RequirePlyFileName(*options.in);
  const RunOptions::Typed& typed = options.typed;
  if (options.depth > MaxDepth)
    ExitWithError(DriverReports::File, DriverReports::DepthLine, "main", "Depth must be at most ", MaxDepth,
                  ": ", AsTyped(typed.depth, options.depth));
  // Each solve depth is clamped to the depth on its own before the two are compared, as the run does.
  if (std::min(options.depth, options.minSolveDepth) >
      std::min(options.depth, options.maxSolveDepth.value_or(options.depth)))
    ExitWithError(DriverReports::File, __LINE__, "main", "The minimum solve depth ",
                  AsTyped(typed.minSolveDepth, options.minSolveDepth), " exceeds the maximum solve depth ",
                  AsTyped(typed.maxSolveDepth, options.maxSolveDepth.value_or(options.depth)));
  // Negative weights turn the minimisation into a problem without a minimum; a negative width is a typo.
  const std::tuple<const char*, double, const std::string*> nonNegative[] = {
      {"sWeight", options.sWeight, &typed.sWeight},
      {"dWeight", options.dWeight, &typed.dWeight},
      {"nSigma", options.nSigma, &typed.nSigma}};
  for (const auto& [name, value, text] : nonNegative)
    if (value < 0)
      ExitWithError(DriverReports::File, DriverReports::NegativeOptionLine, "main", "The option --", name,
                    " must not be negative: ", AsTyped(*text, value));
  // NoiseToWeightGaussian divides by 2 nSigma^2; with 0, noise 0 would give 0/0, which is not a
  // number.
  if (options.nSigma == 0)
    ExitWithError(DriverReports::File, DriverReports::SigmaLine, "main",
                  "The noise-to-weight sigma must not be 0");
  if (options.out) {
    // "dir/", "." and ".." would give hidden files such as dir/.tree.
    const std::string& out = *options.out;
    // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole name is the
    // base. For "dir/" the start equals the length, which substr accepts, giving an empty base.
    const std::string base = out.substr(out.find_last_of('/') + 1);
    if (base.empty() || base == "." || base == "..")
      ExitWithError(DriverReports::File, DriverReports::BaseNameLine, "main", "The output name '", out,
                    "' has no base name");
  }
}

SolveDepths ClampedSolveDepths(const RunOptions& options) {
  SolveDepths depths;
  depths.max = std::min(options.depth, options.maxSolveDepth.value_or(options.depth));
  // With depth 5, minimum 7 and maximum 6 both become 5 and pass; minimum 4 with maximum 2 stays
  // out of order and ends the process.
  depths.min = std::min(options.depth, options.minSolveDepth);
  if (depths.min > depths.max)
    ExitWithError(DriverReports::File, DriverReports::SolveDepthOrderLine, "Execute",
                  "The minimum solve depth ", depths.min, " exceeds the maximum solve depth ", depths.max);
  return depths;
}

ReconstructorOptions ReconstructorOptionsOf(const RunOptions& options) {
  const SolveDepths depths = ClampedSolveDepths(options);
  ReconstructorOptions reconstruction;
  reconstruction.depth = options.depth;
  reconstruction.minSolveDepth = depths.min;
  reconstruction.maxSolveDepth = depths.max;
  reconstruction.dWeight = options.dWeight;
  reconstruction.sWeight = options.sWeight;
  reconstruction.tRadius = options.tRadius;
  reconstruction.projectionCap = options.project ? ProjectionIterationCap : 0u;
  reconstruction.projectionTolerance = ProjectionTolerance;
  reconstruction.verbose = options.verbose;
  return reconstruction;
}

std::function<double(double)> NoiseToWeightGaussian(double nSigma) {
  // nSigma is captured by value, so the function stays valid after this call returns. For nSigma
  // 0.25 and noise 0.5 the exponent is -0.25 / 0.125 = -2, a weight of about 0.135.
  return [nSigma](double noise) { return std::exp((-noise * noise) / ((nSigma * 2) * nSigma)); };
}

unsigned int SampleDimension(const std::string& fileName) {
  using namespace VertexFactory;
  int format = 0;
  // A file with "x", "y", "z" and "w" is four-dimensional even when it could be read as three-dimensional.
  if (PositionFactory<double, 4>(DOUBLE).plyCanRead(PLY::ReadVertexHeader(fileName, format))) return 4;
  if (PositionFactory<double, 3>(DOUBLE).plyCanRead(PLY::ReadVertexHeader(fileName, format))) return 3;
  // No return follows, so this relies on ExitWithError not coming back.
  ExitWithError(DriverReports::File, DriverReports::InvalidFileLine, "main", "Invalid sample file");
}

// The header declares these extern, so other sources link to the copies made here; another
// dimension needs a line in both places.
template Matrix<double, 4, 4> MapIntoUnitCube<3>(std::vector<Sample<3>>&, const RunOptions&);
template Matrix<double, 5, 5> MapIntoUnitCube<4>(std::vector<Sample<4>>&, const RunOptions&);
template RunIndexer<3> BuildIndexer<3>(const std::vector<Sample<3>>&, const RunOptions&);
template RunIndexer<4> BuildIndexer<4>(const std::vector<Sample<4>>&, const RunOptions&);

} // namespace Orvel::Wendel

// The empty prefix makes these definitions, where the header passes extern to the same macro.
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_PIPELINE_FOR, )
