#include "Wendelgrid/Wendelgrid.h"

#include "Tamber/Message.h"
#include "Tamber/StageMeter.h"
#include "Wendelgrid/Parameters.h"

#include <exception>
#include <iostream>

namespace {

/// The run of one input file.
void Run(const std::string& fileName) {
  Orvel::ExitWithError("Wendelgrid/Wendelgrid", __LINE__, "main",
                       "Reconstruction is not available yet: ", fileName);
}

} // namespace

int WendelgridMain(int argc, char** argv) {
  try {
    Orvel::StageMeter::LabelWidth = 20;
    Orvel::CmdLineParse(argc - 1, argv + 1, Parameters::Params);
    if (!Parameters::In.set) {
      ShowUsage(argc > 0 ? argv[0] : nullptr);
      return 0;
    }
    Run(Parameters::In.value);
    return 0;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
