/*
 * Checks command line parsing from both ends: the values and flags the options hold afterwards,
 * and the exact text sent to standard error. Each test fills a fresh `Options`, whose
 * null-terminated list is handed to the parser, so no state passes from one case to the next.
 * Problems that only warn are captured in the test process and compared as whole strings. Errors
 * that end the process run as death tests, where the exit code and a regular expression are
 * checked instead.
 */
#include "Tamber/CmdLineParser.h"

#include <gtest/gtest.h>

#include <regex>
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
  // The null entry ends the list, since the parser gets no count. The pointers refer to this
  // object's own members, so a copy of an `Options` would still parse into the object it was
  // copied from.
  Orvel::CmdLineReadable* list[6] = {&out, &depth, &aRadius, &scale, &verbose, nullptr};

  /// Parses the arguments and returns what went to standard error.
  std::string parse(std::vector<std::string> arguments) {
    // The capture must end before the results are compared, so both calls stay in this one method.
    // It suits only parses that return: a death test reads the standard error of its child process
    // itself.
    testing::internal::CaptureStderr();
    parseUncaptured(arguments);
    return testing::internal::GetCapturedStderr();
  }
  /// Parses the arguments, standard error left as it is (for the parses that end the process).
  void parseUncaptured(std::vector<std::string> arguments) {
    // The pointers lead into the by-value `arguments`, which lives until the parse returns. No
    // program name is put in front, so the first argument is already parsed as an option.
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    Orvel::CmdLineParse(int(pointers.size()), pointers.data(), list);
  }
};

// The reported line is part of the text compared, so the 151 and 155 used below must agree with
// what the parser prints.
std::string Warning(int line, const std::string& message) {
  return "[WARNING] Tamber/CmdLineParser (Line " + std::to_string(line) +
         ")\n          Orvel::CmdLineParse\n          " + message + "\n";
}

// Printed after an invalid option, in the order of `Options::list`; an option added there must be
// added here at the same place.
const std::string KnownOptions = "\t--out\n\t--depth\n\t--aRadius\n\t--scale\n\t--verbose\n";

} // namespace

TEST(CmdLineParserTest, FlagTakesNoValue) {
  Options o;
  // The flag leaves "1" unread, so it is then met as an argument of its own and draws the warning
  // for a bare word.
  EXPECT_EQ(o.parse({"--verbose", "1"}), Warning(155, "Parameter name should be of the form --<name>: 1"));
  EXPECT_TRUE(o.verbose.set);
}

TEST(CmdLineParserTest, ValuedOptionWithoutAValueEndsWithAnError) {
  struct Case {
    std::vector<std::string> arguments;
    std::string report; // regular expression matched against standard error
  };
  // The first two cases also fix the value type named in the report. The others start at the
  // message, and the `.*` put before them covers the rest of the heading. Even a lone "--" counts
  // as an option here, not as a value.
  const std::vector<Case> cases = {
      {{"--out"}, "std::string>::consumeArguments\n        The option --out needs a value\n$"},
      {{"--depth"}, "unsigned int>::consumeArguments\n        The option --depth needs a value\n$"},
      {{"--out", "--verbose"}, "The option --out needs a value, not the option '--verbose'\n$"},
      {{"--depth", "--out", "r"}, "The option --depth needs a value, not the option '--out'\n$"},
      {{"--scale", "--"}, "The option --scale needs a value, not the option '--'\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    const std::string head = "^\\[ERROR\\] Tamber/CmdLineParser \\(Line [0-9]+\\)\n        ";
    // The parse runs in a child process, so its exit with code 1 does not end the test program.
    EXPECT_EXIT(Options().parseUncaptured(c.arguments), testing::ExitedWithCode(1),
                head + "Orvel::CmdLineParameter<.*" + c.report);
  }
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
  // An unknown option does not consume the word after it, so "--Depth 5" gives two warnings: the
  // invalid name with the list, then the bare "5". Names are case-sensitive. "--" has the prefix
  // and an empty name, hence an invalid option, while "-" lacks the prefix.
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

TEST(CmdLineParserTest, WellFormedNumbersKeepTheirMeaning) {
  struct Case {
    std::string text;
    double value;
  };
  // 4294967295 is the largest value accepted, and a double holds it exactly, so one `Case` type
  // serves both tables.
  const std::vector<Case> unsignedCases = {
      {"0", 0}, {"7", 7}, {"+12", 12}, {"007", 7}, {"4294967295", 4294967295.0}};
  for (const Case& c : unsignedCases) {
    SCOPED_TRACE(c.text);
    Options o;
    EXPECT_EQ(o.parse({"--aRadius", c.text}), "");
    EXPECT_TRUE(o.aRadius.set);
    EXPECT_EQ(o.aRadius.value, c.value);
    EXPECT_EQ(o.aRadius.text, c.text); // as typed, for reports that quote it
  }
  // 1e-310 is below the smallest normal double but still representable as a subnormal, so it is
  // accepted.
  const std::vector<Case> doubleCases = {{"2.5", 2.5},     {"-1", -1},   {"1e3", 1000},     {"+4", 4},
                                         {".5", 0.5},      {"5.", 5},    {"-0", -0.0},      {"1E-2", 0.01},
                                         {"1e308", 1e308}, {"0.1", 0.1}, {"1e-310", 1e-310}};
  for (const Case& c : doubleCases) {
    SCOPED_TRACE(c.text);
    Options o;
    EXPECT_EQ(o.parse({"--scale", c.text}), "");
    EXPECT_TRUE(o.scale.set);
    EXPECT_EQ(o.scale.value, c.value); // the correctly rounded value, as the stream extraction gives it
    EXPECT_EQ(o.scale.text, c.text);
  }
}

TEST(CmdLineParserTest, MalformedNumbersEndWithAnErrorQuotingTheText) {
  // Each text is refused for the unsigned option, and as the case says for the double option: as a text
  // that is not a finite number, or as a number beyond a double's range (too large or too small).
  enum DoubleReply { Accepted, NotFinite, OutOfRange };
  struct Case {
    std::string text;
    DoubleReply asDouble;
  };
  // 2e-324 is less than half the smallest subnormal (about 4.9e-324) and would round to zero, so
  // it is out of range. 4294967296 is one past the unsigned limit but an ordinary double. "-0" is
  // refused as unsigned for its sign, although its value is zero.
  const std::vector<Case> cases = {
      {"abc", NotFinite},     {"", NotFinite},          {" 3", NotFinite},     {"3 ", NotFinite},
      {"12x", NotFinite},     {"nan", NotFinite},       {"inf", NotFinite},    {"-inf", NotFinite},
      {"0x10", NotFinite},    {"+-1", NotFinite},       {"++1", NotFinite},    {"+", NotFinite},
      {"1,5", NotFinite},     {"-", NotFinite},         {"1e400", OutOfRange}, {"-1e999", OutOfRange},
      {"1e-400", OutOfRange}, {"2e-324", OutOfRange},   {"2.5", Accepted},     {"1e3", Accepted},
      {"-1", Accepted},       {"4294967296", Accepted}, {"-0", Accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // The text becomes part of a regular expression, so "2.5" turns into "2\.5" and "+" into "\+".
    // Only these two characters are escaped; a new case containing another special one needs it
    // added to the set.
    const std::string quoted = "'" + std::regex_replace(c.text, std::regex("[+.]"), "\\$&") + "'\n$";
    EXPECT_EXIT(
        Options().parseUncaptured({"--depth", c.text}), testing::ExitedWithCode(1),
        "^\\[ERROR\\] Tamber/CmdLineParser \\(Line [0-9]+\\)\n        "
        "Orvel::CmdLineParameter<unsigned int>::consumeArguments\n        The option --depth takes an "
        "unsigned integer from 0 to 4294967295, not " +
            quoted);
    // Accepted texts are skipped because the parse would return, and a death test fails when its
    // statement does not exit.
    if (c.asDouble != Accepted) {
      EXPECT_EXIT(
          Options().parseUncaptured({"--scale", c.text}), testing::ExitedWithCode(1),
          "Orvel::CmdLineParameter<double>::consumeArguments\n        The option --scale takes a " +
              std::string(c.asDouble == NotFinite ? "finite number" : "number in the range of a double") +
              ", not " + quoted);
    }
  }
}

TEST(CmdLineParserTest, EmptyListWarnsForEveryOption) {
  // With only the terminator in the list, the warning stands without any option names after it.
  Orvel::CmdLineReadable* none[1] = {nullptr};
  std::string argument = "--depth";
  char* arguments[1] = {argument.data()};
  testing::internal::CaptureStderr();
  Orvel::CmdLineParse(1, arguments, none);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Warning(151, "Invalid option: --depth"));
}
