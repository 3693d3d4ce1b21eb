/*
 * Defines the program's command-line options as global objects, gathers their addresses in one
 * table, and prints a usage text from those same objects. Parsing through the table writes into
 * the globals, so code that reads an option directly sees the parsed value. The usage text takes
 * names and values from the objects too, so a changed name or default shows up there without a
 * second edit.
 */
#include "Wendelgrid/Parameters.h"

#include <cstdio>
#include <cstring>

namespace Parameters {

// Names are given without the leading dashes, which ShowUsage adds when it prints them.
Orvel::CmdLineParameter<std::string> In("in", "");
Orvel::CmdLineParameter<std::string> Out("out", "");
Orvel::CmdLineParameter<unsigned int> Depth("depth", 5);
Orvel::CmdLineParameter<unsigned int> Seed("seed", 0);
Orvel::CmdLineParameter<double> NSigma("nSigma", 0.25);
Orvel::CmdLineParameter<unsigned int> DRadius("dRadius", 1);
Orvel::CmdLineParameter<unsigned int> TRadius("tRadius", 1);
AdaptedRadiusParameter ARadius("aRadius", 3);
Orvel::CmdLineParameter<unsigned int> GSIters("gsIters", 10);
Orvel::CmdLineReadable Verbose("verbose");
Orvel::CmdLineParameter<double> SWeight("sWeight", 100.);
Orvel::CmdLineParameter<double> DWeight("dWeight", 0.00625);
Orvel::CmdLineParameter<double> Scale("scale", 1.1);
Orvel::CmdLineParameter<double> IMult("iMult", 2.);
Orvel::CmdLineParameter<unsigned int> MinSolveDepth("minSolveDepth", 0);
Orvel::CmdLineParameter<unsigned int> MaxSolveDepth("maxSolveDepth", 0);
Orvel::CmdLineReadable Separate("separate");
Orvel::CmdLineReadable SingleLevel("singleLevel");
Orvel::CmdLineReadable Project("project");
Orvel::CmdLineParameter<double> Jitter("jitter", 0.);

// Returns how many arguments were used up. The count is tested before arguments[0] is read, so an
// option at the end of the command line falls through to the base class.
int AdaptedRadiusParameter::consumeArguments(char** arguments, int remaining) {
  if (remaining > 0 && std::strcmp(arguments[0], "-1") == 0) {
    // Only the exact text "-1" takes this path; "-2" or "3" goes to the unsigned parser. Since the
    // base class is bypassed here, the value, its text and the set flag must all be filled in by
    // hand.
    value = RegularIndexerRadius;
    text = arguments[0];
    set = true;
    return 1;
  }
  return CmdLineParameter<unsigned int>::consumeArguments(arguments, remaining);
}

// The closing nullptr marks the end of the table, so a new option belongs before it.
Orvel::CmdLineReadable* Params[] = {
    &In,       &Out,         &Depth,   &Seed,    &NSigma, &DRadius, &TRadius,       &ARadius,
    &GSIters,  &Verbose,     &SWeight, &DWeight, &Scale,  &IMult,   &MinSolveDepth, &MaxSolveDepth,
    &Separate, &SingleLevel, &Project, &Jitter,  nullptr};

} // namespace Parameters

// The values printed are those held at the time of the call, which are the defaults only if
// nothing has been parsed yet. A null programName prints as an empty name.
void ShowUsage(const char* programName) {
  using namespace Parameters;
  // Unsigned values print through "%d" as signed numbers (so an aRadius of -1 shows as -1).
  auto asInt = [](unsigned int value) { return static_cast<int>(value); };
  std::printf("Usage %s:\n", programName ? programName : "");
  std::printf("\t --%s <input points and frames>\n", In.name.c_str());
  std::printf("\t[--%s <output voxel grid header>]\n", Out.name.c_str());
  std::printf("\t[--%s <grid depth>=%d]\n", Depth.name.c_str(), asInt(Depth.value));
  std::printf("\t[--%s <minimum hierarchy solver depth>=%d]\n", MinSolveDepth.name.c_str(),
              asInt(MinSolveDepth.value));
  std::printf("\t[--%s <maximum hierarchy solver depth>]\n", MaxSolveDepth.name.c_str());
  std::printf("\t[--%s <noise-to-weight sigma>=%f]\n", NSigma.name.c_str(), NSigma.value);
  std::printf("\t[--%s <density kernel radius>=%d]\n", DRadius.name.c_str(), asInt(DRadius.value));
  std::printf("\t[--%s <tensor kernel radius>=%d]\n", TRadius.name.c_str(), asInt(TRadius.value));
  std::printf("\t[--%s <adaptive radius>=%d]\n", ARadius.name.c_str(), asInt(ARadius.value));
  std::printf("\t[--%s <jitter magnitude>=%f]\n", Jitter.name.c_str(), Jitter.value);
  std::printf("\t[--%s <gs iterations>=%d]\n", GSIters.name.c_str(), asInt(GSIters.value));
  std::printf("\t[--%s <random seed>=%d]\n", Seed.name.c_str(), asInt(Seed.value));
  // With %g the default weights print as 100 and 0.00625, where %f would give 100.000000 and
  // 0.006250.
  std::printf("\t[--%s <screening weight>=%g]\n", SWeight.name.c_str(), SWeight.value);
  std::printf("\t[--%s <dirichlet weight>=%g]\n", DWeight.name.c_str(), DWeight.value);
  std::printf("\t[--%s <bounding box scale>=%f]\n", Scale.name.c_str(), Scale.value);
  std::printf("\t[--%s <iteration multiplier>=%f]\n", IMult.name.c_str(), IMult.value);
  std::printf("\t[--%s]\n", Separate.name.c_str());
  std::printf("\t[--%s]\n", SingleLevel.name.c_str());
  std::printf("\t[--%s]\n", Verbose.name.c_str());
}
