#include "Tamber/Message.h"
#include "Tamber/Point.h"
#include "Tamber/ThreadPool.h"

#include <gtest/gtest.h>

#include <string>

TEST(MessageTest, LayoutPerTag) {
  struct Case {
    const char* tag;
    std::string indent;
  };
  for (const Case& c : {Case{"[WARNING]", std::string(10, ' ')}, Case{"[ERROR]", std::string(8, ' ')},
                        Case{"[EXCEPTION]", std::string(12, ' ')}}) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(Orvel::ComposeMessage(c.tag, "Tamber/CmdLineParser", 151, "Orvel::CmdLineParse",
                                    "Invalid option: ", "--x"),
              std::string(c.tag) + " Tamber/CmdLineParser (Line 151)\n" + c.indent + "Orvel::CmdLineParse\n" +
                  c.indent + "Invalid option: --x");
  }
}

TEST(MessageTest, ArgumentsAreStreamedWithoutSeparators) {
  Orvel::Point<int, 3> p;
  p[0] = 3;
  p[2] = 5;
  EXPECT_EQ(Orvel::ComposeMessage("[ERROR]", "F", 1, "f", "a", "b", 7, ' ', 0.5, p),
            "[ERROR] F (Line 1)\n        f\n        ab7 0.5( 3 , 0 , 5 )");
  // Without arguments the third line holds only the indentation.
  EXPECT_EQ(Orvel::ComposeMessage("[WARNING]", "F", 2, "f"), "[WARNING] F (Line 2)\n          f\n          ");
}

TEST(MessageTest, ExceptionCarriesTheWholeReport) {
  try {
    Orvel::ThrowException("Tamber/Ply", 87, "Orvel::PLY::ReadVertexHeader",
                          "could not read ply file: ", "x.ply");
    FAIL() << "no exception";
  } catch (const Orvel::Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "[EXCEPTION] Tamber/Ply (Line 87)\n            Orvel::PLY::ReadVertexHeader\n"
              "            could not read ply file: x.ply");
    const Orvel::Exception copy(e);
    EXPECT_STREQ(copy.what(), e.what());
  }
}

TEST(MessageTest, WarningGoesToStandardErrorWithANewline) {
  testing::internal::CaptureStderr();
  Orvel::EmitWarning("F", 3, "f", "w");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] F (Line 3)\n          f\n          w\n");
}

TEST(MessageTest, OnceOnlySiteWarnsOnceFromManyThreads) {
  static Orvel::OnceFlag flag;
  testing::internal::CaptureStderr();
  Orvel::ThreadPool::ParallelFor(0, 10000, [](unsigned int, size_t) {
    if (flag.firstTime()) Orvel::EmitWarning("F", 4, "f", "once");
  });
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output, "[WARNING] F (Line 4)\n          f\n          once\n");
}

TEST(MessageDeathTest, ErrorEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(Orvel::ExitWithError("Tamber/Streams", 189, "Orvel::FileStream::FileStream",
                                   "Failed to open file for writing: ", "x"),
              testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/Streams \\(Line 189\\)\n        Orvel::FileStream::FileStream\n"
              "        Failed to open file for writing: x\n$");
}

TEST(MessageDeathTest, OnlyTheFirstOfManyFailingWorkersReports) {
  // Every worker fails at once; the report must appear exactly once (no second '[' anywhere).
  EXPECT_EXIT(Orvel::ThreadPool::ParallelFor(
                  0, 100000, [](unsigned int, size_t i) { Orvel::ExitWithError("F", 5, "f", "index ", i); }),
              testing::ExitedWithCode(1), "^\\[ERROR\\][^[]*$");
}
