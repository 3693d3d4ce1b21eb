#include "Tamber/CmdLineParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A fresh set of options of every kind, and the parse of an argument list.
struct Options {
  Orvel::CmdLineParameter<std::string> out{"out", ""};
  Orvel::CmdLineParameter<unsigned int> depth{"depth", 5};
  Orvel::CmdLineParameter<unsigned int> aRadius{"aRadius", 3};
  Orvel::CmdLineParameter<double> scale{"scale", 1.1};
  Orvel::CmdLineReadable verbose{"verbose"};
  Orvel::CmdLineReadable* list[6] = {&out, &depth, &aRadius, &scale, &verbose, nullptr};

  /// Parses the arguments and returns what went to standard error.
  std::string parse(std::vector<std::string> arguments) {
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    testing::internal::CaptureStderr();
    Orvel::CmdLineParse(int(pointers.size()), pointers.data(), list);
    return testing::internal::GetCapturedStderr();
  }
};

std::string Warning(int line, const std::string& message) {
  return "[WARNING] Tamber/CmdLineParser (Line " + std::to_string(line) +
         ")\n          Orvel::CmdLineParse\n          " + message + "\n";
}

const std::string KnownOptions = "\t--out\n\t--depth\n\t--aRadius\n\t--scale\n\t--verbose\n";

} // namespace

TEST(CmdLineParserTest, ValuedOptionTakesTheNextArgumentWhateverItIs) {
  Options o;
  EXPECT_EQ(o.parse({"--out", "--verbose"}), "");
  EXPECT_TRUE(o.out.set);
  EXPECT_EQ(o.out.value, "--verbose");
  EXPECT_FALSE(o.verbose.set);
}

TEST(CmdLineParserTest, FlagTakesNoValue) {
  Options o;
  EXPECT_EQ(o.parse({"--verbose", "1"}), Warning(155, "Parameter name should be of the form --<name>: 1"));
  EXPECT_TRUE(o.verbose.set);
}

TEST(CmdLineParserTest, ValuedOptionLastChangesNothing) {
  Options o;
  EXPECT_EQ(o.parse({"--depth"}), "");
  EXPECT_FALSE(o.depth.set);
  EXPECT_EQ(o.depth.value, 5u);
}

TEST(CmdLineParserTest, LaterValueWins) {
  Options o;
  o.parse({"--depth", "7", "--depth", "9"});
  EXPECT_EQ(o.depth.value, 9u);
}

TEST(CmdLineParserTest, UnknownOptionsAndBareArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {{"--Depth", "5"},
       Warning(151, "Invalid option: --Depth") + KnownOptions +
           Warning(155, "Parameter name should be of the form --<name>: 5")},
      {{"-depth", "5"},
       Warning(155, "Parameter name should be of the form --<name>: -depth") +
           Warning(155, "Parameter name should be of the form --<name>: 5")},
      {{"--"}, Warning(151, "Invalid option: --") + KnownOptions},
      {{"-"}, Warning(155, "Parameter name should be of the form --<name>: -")},
      {{""}, Warning(155, "Parameter name should be of the form --<name>: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    Options o;
    EXPECT_EQ(o.parse(c.arguments), c.errors);
    EXPECT_FALSE(o.depth.set);
  }
}

TEST(CmdLineParserTest, NumbersFollowStreamExtraction) {
  struct Case {
    std::string text;
    unsigned int unsignedValue;
    double doubleValue;
  };
  const std::vector<Case> cases = {
      {"-1", 4294967295u, -1.0}, {"abc", 0u, 0.0}, {"2.5", 2u, 2.5},
      {"1e3", 1u, 1000.0},       {"", 0u, 0.0},    {"  12x", 12u, 12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Options o;
    EXPECT_EQ(o.parse({"--aRadius", c.text, "--scale", c.text}), "");
    EXPECT_TRUE(o.aRadius.set);
    EXPECT_EQ(o.aRadius.value, c.unsignedValue);
    EXPECT_TRUE(o.scale.set);
    EXPECT_EQ(o.scale.value, c.doubleValue);
  }
}

TEST(CmdLineParserTest, EmptyListWarnsForEveryOption) {
  Orvel::CmdLineReadable* none[1] = {nullptr};
  std::string argument = "--depth";
  char* arguments[1] = {argument.data()};
  testing::internal::CaptureStderr();
  Orvel::CmdLineParse(1, arguments, none);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Warning(151, "Invalid option: --depth"));
}
