#pragma once

#include "Tamber/CmdLineParser.h"

#include <string>

/// The program's twenty command-line options, static objects built before main with their defaults.
/// Parsing writes them once; Orvel::Wendel::OptionsFromCommandLine (Wendelgrid/Pipeline.h) is the one
/// reader, and nothing writes them afterwards. Their defaults are those of Orvel::Wendel::RunOptions.
namespace Parameters {

/// The value aRadius holds when given as -1: it selects the regular indexer.
constexpr unsigned int RegularIndexerRadius = 4294967295u;

/// The --aRadius option: an unsigned radius, or -1, which stores RegularIndexerRadius.
class AdaptedRadiusParameter : public Orvel::CmdLineParameter<unsigned int> {
public:
  using Orvel::CmdLineParameter<unsigned int>::CmdLineParameter;
  int consumeArguments(char** arguments, int remaining) override;
};

extern Orvel::CmdLineParameter<std::string> In;             ///< input PLY file
extern Orvel::CmdLineParameter<std::string> Out;            ///< base name of the two output files
extern Orvel::CmdLineParameter<unsigned int> Depth;         ///< finest level: 2^depth cells per axis
extern Orvel::CmdLineParameter<unsigned int> Seed;          ///< seed of the random generator
extern Orvel::CmdLineParameter<double> NSigma;              ///< width of the noise-to-weight Gaussian
extern Orvel::CmdLineParameter<unsigned int> DRadius;       ///< density kernel radius
extern Orvel::CmdLineParameter<unsigned int> TRadius;       ///< 2-form kernel radius
extern AdaptedRadiusParameter ARadius;                      ///< adapted-indexer radius; 4294967295: regular
extern Orvel::CmdLineParameter<unsigned int> GSIters;       ///< Gauss-Seidel sweeps at the finest level
extern Orvel::CmdLineReadable Verbose;                      ///< print the stage lines
extern Orvel::CmdLineParameter<double> SWeight;             ///< screening weight
extern Orvel::CmdLineParameter<double> DWeight;             ///< Dirichlet weight
extern Orvel::CmdLineParameter<double> Scale;               ///< bounding-box scale of the unit-cube map
extern Orvel::CmdLineParameter<double> IMult;               ///< per-level multiplier of the sweeps
extern Orvel::CmdLineParameter<unsigned int> MinSolveDepth; ///< coarsest solved level
extern Orvel::CmdLineParameter<unsigned int> MaxSolveDepth; ///< finest solved level (unset: depth)
extern Orvel::CmdLineReadable Separate;                     ///< separate instead of paired Gauss-Seidel
extern Orvel::CmdLineReadable SingleLevel;                  ///< solve at maxSolveDepth only
extern Orvel::CmdLineReadable Project;                      ///< project targets onto decomposable 2-forms
extern Orvel::CmdLineParameter<double> Jitter;              ///< magnitude of the random translation

/// The options in parse order, null-terminated.
extern Orvel::CmdLineReadable* Params[];

} // namespace Parameters

/// Prints the usage text with the options' current values to standard output.
void ShowUsage(const char* programName);
