// Fuzz target of the PLY input: each input is written to a file and read the way a run reads its input
// file (the vertex header, then the samples with their faces). An input that the reader refuses must end
// in one of the system's orderly ways: an error report (turned into an exception by the fuzz-only error
// hook) or an Orvel::Exception. Anything else (a crash, a sanitizer report, a hang, any other exception)
// is a finding.

#include "Tamber/Message.h"
#include "Tamber/Ply.h"
#include "Tamber/PlyVertexData.h"
#include "Wendelgrid/Samples.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef WENDELGRID_FUZZ_HOOKS
#error "the fuzz target needs the library built with WENDELGRID_FUZZ_HOOKS"
#endif

namespace {

/// Thrown in place of ending the process on an error report.
struct OrderlyErrorExit {};

void ThrowOrderlyErrorExit(const std::string&) {
  throw OrderlyErrorExit();
}

std::string directory;
std::string inputPath;

void RemoveInputFile() {
  std::remove(inputPath.c_str());
  rmdir(directory.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Orvel::Internal::SetErrorHandler(&ThrowOrderlyErrorExit);
  char pattern[] = "/tmp/wendelgrid-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  directory = pattern;
  inputPath = directory + "/input.ply";
  std::atexit(RemoveInputFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(inputPath.c_str(), "wb");
  if (!file) std::abort();
  if (size && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  using namespace Orvel::VertexFactory;
  try {
    int format;
    const std::vector<Halden::PlyPropertySpec> properties = Orvel::PLY::ReadVertexHeader(inputPath, format);
    // The run's choice of dimension; a file with neither position is read as three-dimensional all the
    // same, so that the body of every header is read.
    if (PositionFactory<double, 4>(DOUBLE).plyCanRead(properties))
      ReadSamples<4>(inputPath);
    else
      ReadSamples<3>(inputPath);
  } catch (const OrderlyErrorExit&) {
  } catch (const Orvel::Exception&) {
  }
  return 0;
}
