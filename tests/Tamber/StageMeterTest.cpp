#include "Tamber/StageMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

using Orvel::StageMeter;

namespace {

/// Restores the label width a test changes.
struct LabelWidth20 {
  unsigned int saved = StageMeter::LabelWidth;
  LabelWidth20() { StageMeter::LabelWidth = 20; }
  ~LabelWidth20() { StageMeter::LabelWidth = saved; }
};

/// The part of a report line before the seconds, and a check of the rest's format.
std::string Head(const std::string& line) {
  const std::smatch match = [&] {
    std::smatch m;
    std::regex_match(line, m, std::regex("(.*: )[0-9]+\\.[0-9][0-9] \\(s\\), [0-9]+ \\(MB\\)"));
    return m;
  }();
  EXPECT_FALSE(match.empty()) << line;
  return match.empty() ? std::string() : match[1].str();
}

/// The two figures of a report line: the seconds and the megabytes.
struct Figures {
  double seconds = -1;
  long megabytes = -1;
};

Figures FiguresOf(const std::string& line) {
  std::smatch match;
  Figures figures;
  if (std::regex_match(line, match, std::regex(".*: ([0-9]+\\.[0-9][0-9]) \\(s\\), ([0-9]+) \\(MB\\)"))) {
    figures.seconds = std::stod(match[1].str());
    figures.megabytes = std::stol(match[2].str());
  }
  EXPECT_GE(figures.seconds, 0) << line;
  return figures;
}

/// The process's peak resident size in whole megabytes, from the kernel's own account (VmHWM, in kB).
long PeakMegabytesOfTheProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return (std::stol(line.substr(6)) * 1024) >> 20;
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return -1;
}

} // namespace

TEST(StageMeterTest, IndentationAndFill) {
  LabelWidth20 width;
  const int depth = StageMeter::Depth;
  StageMeter outer;
  EXPECT_EQ(Head(outer.reportLine("Executed")), std::string(12, ' ') + "Executed: ");
  {
    StageMeter inner;
    EXPECT_EQ(StageMeter::Depth, depth + 2);
    EXPECT_EQ(Head(inner.reportLine("Density")), std::string(20 + 13, ' ') + "Density: ");
    // A label of 25 characters, longer than the field and than the indentation, starts at column 0.
    const std::string longLabel(25, 'x');
    EXPECT_EQ(Head(inner.reportLine(longLabel)), longLabel + ": ");
    EXPECT_EQ(Head(inner.reportLine("Error[ 8]", "   1.00000 -> 0.5 = 0.5 + 0")),
              std::string(20 + 11, ' ') + "Error[ 8]:    1.00000 -> 0.5 = 0.5 + 0: ");
  }
  EXPECT_EQ(StageMeter::Depth, depth + 1);
}

TEST(StageMeterTest, MegabytesRoundDown) {
  EXPECT_EQ(StageMeter::Megabytes(1048575), 0);
  EXPECT_EQ(StageMeter::Megabytes(1048576), 1);
  EXPECT_EQ(StageMeter::Megabytes(size_t(300) << 20), 300);
  EXPECT_GT(StageMeter::PeakMemoryBytes(), 0u);
}

TEST(StageMeterTest, ReportsMeasureConsecutiveIntervals) {
  StageMeter meter;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(meter.elapsedSeconds(), 0.02);
  meter.reportLine("first");
  // The report restarted the meter: the next interval starts where the first ended.
  EXPECT_LT(meter.elapsedSeconds(), 0.02);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  meter.restart();
  EXPECT_LT(meter.elapsedSeconds(), 0.02);
}

TEST(StageMeterTest, PrintedSecondsAreThoseOfTheSleepsBetweenReports) {
  const auto begin = std::chrono::steady_clock::now();
  StageMeter meter;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Figures first = FiguresOf(meter.reportLine("first"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Figures second = FiguresOf(meter.reportLine("second"));
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Each figure covers at least its own sleep (a millisecond clock, two decimals printed) ...
  EXPECT_GE(first.seconds, 0.295);
  EXPECT_GE(second.seconds, 0.095);
  // ... and the second interval starts where the first ended: together they fit in the whole time.
  EXPECT_LE(first.seconds + second.seconds, total + 0.012);
}

TEST(StageMeterTest, PrintedMegabytesAreThePeakResidentSize) {
  constexpr size_t Megabytes = 64;
  StageMeter meter;
  {
    const std::unique_ptr<char[]> block(new char[Megabytes << 20]);
    // One write per page through a volatile pointer: every page becomes resident and none is elided.
    volatile char* const bytes = block.get();
    for (size_t i = 0; i < (Megabytes << 20); i += 4096) bytes[i] = char(i >> 12);
  }
  const Figures figures = FiguresOf(meter.reportLine("allocated"));
  EXPECT_GE(figures.megabytes, long(Megabytes));
  EXPECT_LE(figures.megabytes, PeakMegabytesOfTheProcess() + 1);
}
