#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvel {

/// Times the stages of a run and composes the one-line progress report printed with --verbose:
/// the label right-aligned in a field of LabelWidth characters, indented by (depth - 1) * LabelWidth
/// spaces when the label is shorter than that, then ": ", the seconds since the meter started or last
/// reported (fixed, two decimals), " (s), ", the peak resident size in whole megabytes and " (MB)".
/// Meters nest: one made while another is alive reports one level deeper. Main thread only.
/// @code
///   StageMeter meter;
///   buildDensity();
///   if (verbose) std::cout << meter.reportLine("Density") << std::endl;
/// @endcode
class StageMeter {
public:
  /// The depth the next meter takes; raised by each construction, lowered by each destruction.
  static int Depth;
  /// Width of the label field; main sets it to 20 before anything is reported.
  static unsigned int LabelWidth;

  StageMeter();
  ~StageMeter();
  StageMeter(const StageMeter&) = delete;
  StageMeter& operator=(const StageMeter&) = delete;

  /// Seconds since construction, the last report or the last restart.
  double elapsedSeconds() const;
  /// The report line for `label`; restarts the meter.
  std::string reportLine(const std::string& label);
  /// The report line with a sublabel after the label ("label: sublabel: ..."); restarts the meter.
  std::string reportLine(const std::string& label, const std::string& sublabel);
  /// start = now.
  void restart();

  /// Wall-clock time in seconds with millisecond resolution.
  static double Time();
  /// The process's peak resident set size in bytes, as the operating system reports it.
  static size_t PeakMemoryBytes();
  /// Whole megabytes (bytes shifted right by 20) as the report prints them.
  static int32_t Megabytes(size_t bytes) { return static_cast<int32_t>(bytes >> 20); }

private:
  std::string compose(const std::string& label, const std::string* sublabel);

  double start;
  char fill;
  int depth;
  unsigned int precision;
};

} // namespace Orvel
