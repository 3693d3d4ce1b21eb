/*
 * Turns the time since a meter's last restart and the process's peak memory into one report line.
 * Both reportLine forms end in compose, which restarts the clock after reading it, so successive
 * lines time consecutive stages. Live meters share Depth, which sets each one's indent.
 */
#include "Tamber/StageMeter.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <iomanip>
#include <sstream>

namespace Orvel {

int StageMeter::Depth = 1;
unsigned int StageMeter::LabelWidth = 30;

StageMeter::StageMeter() : start(Time()), fill(' '), depth(Depth), precision(2) {
  Depth++;
}

StageMeter::~StageMeter() {
  Depth--;
}

double StageMeter::elapsedSeconds() const {
  return Time() - start;
}

void StageMeter::restart() {
  start = Time();
}

std::string StageMeter::reportLine(const std::string& label) {
  return compose(label, nullptr);
}

std::string StageMeter::reportLine(const std::string& label, const std::string& sublabel) {
  return compose(label, &sublabel);
}

std::string StageMeter::compose(const std::string& label, const std::string* sublabel) {
  const size_t width = LabelWidth;
  // With a width of 20, depth 3 and an 8-character label, 40 spaces and then 12 fill characters
  // precede the label.
  const size_t indent = depth > 1 ? size_t(depth - 1) * width : 0;
  std::ostringstream line;
  if (label.size() < indent) line << std::string(indent, ' ');
  if (label.size() < width) line << std::string(width - label.size(), fill);
  line << label << ": ";
  if (sublabel) line << *sublabel << ": ";
  {
    std::ostringstream seconds;
    seconds << std::fixed << std::setprecision(int(precision)) << elapsedSeconds();
    line << seconds.str();
  }
  line << " (s), " << Megabytes(PeakMemoryBytes()) << " (MB)";
  restart();
  return line.str();
}

double StageMeter::Time() {
  using namespace std::chrono;
  const long long milliseconds =
      duration_cast<std::chrono::milliseconds>(system_clock::now().time_since_epoch()).count();
  // 1500 ms becomes 1 + 0.5 seconds.
  return double(milliseconds / 1000) + double(milliseconds % 1000) / 1000.0;
}

size_t StageMeter::PeakMemoryBytes() {
  struct rusage usage;
  // On failure the report line still appears, with 0 as its megabytes.
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Linux reports the peak resident set size in kilobytes.
  return size_t(usage.ru_maxrss) * 1024;
}

} // namespace Orvel
