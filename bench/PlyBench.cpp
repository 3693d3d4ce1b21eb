// Reading samples from PLY files: the header, every vertex through the vertex factories, the conversion to
// samples. Throughput in bytes and vertices per second on a generated file of about a million vertices.

#include "BenchInputs.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

namespace {

void ReadSampleFile(benchmark::State& state, const std::string& format) {
  const size_t count = size_t(state.range(0));
  const std::string file = Bench::SampleFile(3, count, format);
  struct stat info = {};
  stat(file.c_str(), &info);
  for (auto _ : state) {
    std::vector<Sample<3>> samples = ReadSamples<3>(file);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(info.st_size));
  state.counters["vertices"] =
      benchmark::Counter(double(state.iterations()) * double(count), benchmark::Counter::kIsRate);
}

void BM_ReadPlyAscii(benchmark::State& state) {
  ReadSampleFile(state, "ascii");
}
void BM_ReadPlyBinary(benchmark::State& state) {
  ReadSampleFile(state, "binary_little_endian");
}

BENCHMARK(BM_ReadPlyAscii)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPlyBinary)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
