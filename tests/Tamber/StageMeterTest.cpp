#include "Tamber/StageMeter.h"

#include <gtest/gtest.h>

#include <regex>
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
