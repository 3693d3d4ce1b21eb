// Reading samples from PLY files: the header, every vertex through the vertex factories, the conversion to
// samples. Throughput in bytes and vertices per second on generated files of a million vertices, binary and
// its ASCII twin (the same samples as text), and, as the reference for the ASCII reader, a bare
// std::from_chars loop over the numbers of that ASCII file held in memory.

#include "BenchInputs.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kVertices = 1000000;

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

/// The body of the ASCII sample file (everything after "end_header" and its line break), in memory.
std::string AsciiBody(size_t count) {
  std::ifstream in(Bench::SampleFile(3, count, "ascii"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t header = text.find("end_header\n");
  return header == std::string::npos ? std::string() : text.substr(header + 11);
}

/// The reference rate of the ASCII reader: every number of the same file converted with std::from_chars
/// straight from memory, with nothing else than skipping the blanks and line breaks between them.
void BM_FromCharsAscii(benchmark::State& state) {
  const std::string body = AsciiBody(size_t(state.range(0)));
  size_t numbers = 0;
  for (auto _ : state) {
    const char* at = body.data();
    const char* const stop = at + body.size();
    double sum = 0;
    numbers = 0;
    for (;;) {
      while (at < stop && (*at == ' ' || *at == '\n')) at++;
      if (at == stop) break;
      double value;
      const std::from_chars_result result = std::from_chars(at, stop, value);
      if (result.ec != std::errc()) {
        state.SkipWithError("not a number");
        break;
      }
      sum += value;
      numbers++;
      at = result.ptr;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
  state.counters["numbers"] = double(numbers);
}

BENCHMARK(BM_ReadPlyAscii)->Arg(kVertices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPlyBinary)->Arg(kVertices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromCharsAscii)->Arg(kVertices)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
