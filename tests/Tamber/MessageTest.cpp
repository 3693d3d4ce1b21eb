#include "Tamber/Message.h"
#include "Tamber/Point.h"
#include "Tamber/ThreadPool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <thread>

namespace {

/// A stream buffer that keeps what is written and holds every writing thread inside the write until
/// `release`, so that a test can see whether a second report waits for a lock or starts writing.
class HoldingBuffer : public std::streambuf {
public:
  /// True once `count` different threads have started writing, false after `timeout` without that.
  bool waitForWriters(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return writers.size() >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::string written() {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
  }

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    hold(s, size_t(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char character = traits_type::to_char_type(c);
      hold(&character, 1);
    }
    return traits_type::not_eof(c);
  }

private:
  /// Registers the calling thread as a writer, waits for the release, then appends.
  void hold(const char* s, size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    writers.insert(std::this_thread::get_id());
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    text.append(s, n);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> writers;
  bool released = false;
  std::string text;
};

} // namespace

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

namespace {
/// Lowers the address-space limit to a little above what the process holds and takes every byte that is
/// left, so that any later allocation fails.
void ExhaustMemory() {
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
  const rlimit lowered = {limit, limit};
  setrlimit(RLIMIT_AS, &lowered);
  // Kept in a volatile, so that the compiler cannot drop allocations whose result is not used.
  static void* volatile kept = nullptr;
  for (size_t size = size_t(1) << 24; size >= 16; size /= 2)
    while ((kept = std::malloc(size)) != nullptr) {
    }
}
} // namespace

TEST(MessageDeathTest, AnErrorReportIsWholeWhenMemoryHasRunOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(WENDELGRID_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation itself";
#endif
  // The arguments are longer than any buffer a string keeps without allocating.
  const std::string name(300, 'n');
  EXPECT_EXIT(
      {
        ExhaustMemory();
        Orvel::ExitWithError("Tamber/RegularTree", 163, "Orvel::RegularTreeNode<3>::_initChildren",
                             "Failed to initialize children of ", name, " at depth ", 12, " (", 0.5, ")");
      },
      testing::ExitedWithCode(1),
      "^\\[ERROR\\] Tamber/RegularTree \\(Line 163\\)\n        Orvel::RegularTreeNode<3>::_initChildren\n"
      "        Failed to initialize children of " +
          name + " at depth 12 \\(0\\.5\\)\n$");
}

TEST(MessageDeathTest, AnErrorReportLongerThanItsBufferIsCutWithAMark) {
  const std::string longText(100000, 'x');
  EXPECT_EXIT(Orvel::ExitWithError("F", 8, "f", "start ", longText, " end"), testing::ExitedWithCode(1),
              "^\\[ERROR\\] F \\(Line 8\\)\n        f\n        start x+ \\[\\.\\.\\.\\]\n$");
}

TEST(MessageDeathTest, OnlyTheFirstOfManyFailingWorkersReports) {
  // Every worker fails at once; the report must appear exactly once (no second '[' anywhere).
  EXPECT_EXIT(Orvel::ThreadPool::ParallelFor(
                  0, 100000, [](unsigned int, size_t i) { Orvel::ExitWithError("F", 5, "f", "index ", i); }),
              testing::ExitedWithCode(1), "^\\[ERROR\\][^[]*$");
}

TEST(MessageTest, WarningsOfOneArgumentListShareOneLockWhateverTheLiteralLengths) {
  // Two sites with the argument list (text, text), as the command-line parser has, whose literals
  // differ in length. While the first report is being written, the second must wait for the same lock.
  HoldingBuffer buffer;
  std::streambuf* const saved = std::cerr.rdbuf(&buffer);
  std::thread first([] { Orvel::EmitWarning("F", 6, "f", "Invalid option: ", "--x"); });
  const bool firstWrites = buffer.waitForWriters(1, std::chrono::seconds(30));
  std::thread second([] { Orvel::EmitWarning("F", 7, "f", "Parameter name should be of the form: ", "y"); });
  const bool secondWritesAlongside = buffer.waitForWriters(2, std::chrono::milliseconds(500));
  buffer.release();
  first.join();
  second.join();
  std::cerr.rdbuf(saved);
  EXPECT_TRUE(firstWrites);
  EXPECT_FALSE(secondWritesAlongside);
  EXPECT_EQ(buffer.written(), "[WARNING] F (Line 6)\n          f\n          Invalid option: --x\n"
                              "[WARNING] F (Line 7)\n          f\n          Parameter name should be of the "
                              "form: y\n");
}
