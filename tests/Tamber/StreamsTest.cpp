#include "Tamber/Streams.h"
#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/// Records the size of every raw write it is handed and accepts them all.
class RecordingStream : public Orvel::BinaryStream {
public:
  std::vector<size_t> sizes;
  bool readBytes(void*, size_t) override { return false; }
  bool writeBytes(const void*, size_t n) override {
    sizes.push_back(n);
    return true;
  }
};

// Eigen leaves a vector built from a size uninitialised, so each coefficient is assigned here; an
// empty list gives size 0.
Eigen::VectorXd Vector(std::initializer_list<double> values) {
  Eigen::VectorXd v(values.size());
  Eigen::Index i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// The process id keeps test processes running at the same time from sharing a file; the name
// separates tests within one process.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "streams-" + std::to_string(getpid()) + "-" + name;
}

// Returns an empty string when the file cannot be opened, so a missing file shows up as a
// mismatch.
std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

} // namespace

TEST(StreamsTest, TypedWritesLayTheirBytesOut) {
  struct Case {
    const char* what;
    std::function<bool(Orvel::BinaryStream&)> write;
    std::vector<size_t> rawWrites; // sizes handed to writeBytes, in order
    std::vector<uint64_t> words;   // the bytes read back as 8-byte words
  };
  // Compares doubles by their exact bit pattern; memcpy does this without breaking the aliasing
  // rules.
  auto bits = [](double x) {
    uint64_t w;
    std::memcpy(&w, &x, 8);
    return w;
  };
  const std::vector<Case> cases = {
      {"double", [](Orvel::BinaryStream& s) { return s.write(2.5); }, {8}, {bits(2.5)}},
      {"empty vector of vectors",
       [](Orvel::BinaryStream& s) { return s.write(std::vector<Eigen::VectorXd>()); },
       {8},
       {0}},
      {"one vector of size 3",
       [](Orvel::BinaryStream& s) {
         return s.write(std::vector<Eigen::VectorXd>{Vector({1, 2, 3})});
       },
       {8, 8, 24},
       {1, 3, bits(1), bits(2), bits(3)}},
      {"a vector of size 0 makes no raw write of 0 bytes",
       [](Orvel::BinaryStream& s) {
         return s.write(std::vector<Eigen::VectorXd>{Eigen::VectorXd(), Vector({4})});
       },
       {8, 8, 8, 8},
       {2, 0, 1, bits(4)}},
      {"inner vectors of sizes 0 and 2",
       [](Orvel::BinaryStream& s) {
         // Integers go out one by one, unlike the doubles of an Eigen vector: outer count, size 0,
         // size 2, then -1 and 5 make five writes of 8 bytes.
         return s.write(std::vector<std::vector<int64_t>>{{}, {-1, 5}});
       },
       {8, 8, 8, 8, 8},
       {2, 0, 2, uint64_t(-1), 5}},
      {"vector of 8-byte values",
       [](Orvel::BinaryStream& s) {
         return s.write(std::vector<uint64_t>{7, 9});
       },
       {8, 8, 8},
       {2, 7, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingStream recorder;
    EXPECT_TRUE(c.write(recorder));
    EXPECT_EQ(recorder.sizes, c.rawWrites);
    MemoryStream memory;
    memory.count = 3; // the count only grows
    EXPECT_TRUE(c.write(memory));
    EXPECT_EQ(memory.count, 3 + 8 * c.words.size());
    // Must stop the test on a mismatch, since the loop below reads 8 bytes for each expected word.
    ASSERT_EQ(memory.bytes.size(), 8 * c.words.size());
    for (size_t i = 0; i < c.words.size(); i++) EXPECT_EQ(memory.read<uint64_t>(8 * i), c.words[i]) << i;
  }
}

TEST(StreamsTest, AFailedRawWriteEndsTheTypedWrite) {
  struct Case {
    size_t failAfter;
    size_t count; // the failed write is counted, nothing after it
    size_t written;
  };
  // One vector of size 3: the vector count (8), its size (8), its doubles (24).
  for (const Case& c : {Case{0, 8, 0}, Case{8, 16, 8}, Case{16, 40, 16}, Case{39, 40, 16}}) {
    // With a limit of 39, the two 8-byte headers fit, but the 24 bytes of doubles would end at 40
    // and are refused whole: 40 counted, 16 stored.
    SCOPED_TRACE(c.failAfter);
    MemoryStream stream;
    stream.failAfter = c.failAfter;
    EXPECT_FALSE(stream.write(std::vector<Eigen::VectorXd>{Vector({1, 2, 3})}));
    EXPECT_EQ(stream.count, c.count);
    EXPECT_EQ(stream.bytes.size(), c.written);
  }
  MemoryStream stream;
  stream.failAfter = 16;
  // The outer count and first size fill the 16 bytes, so the value 1 is refused at count 24; the
  // second inner vector is never attempted.
  EXPECT_FALSE(stream.write(std::vector<std::vector<int64_t>>{{1}, {2, 3}}));
  EXPECT_EQ(stream.count, 24u);
}

TEST(StreamsTest, FileStreamWritesAndClosesTheFile) {
  const std::string path = TempPath("ok");
  {
    Orvel::FileStream stream(path);
    // On a little-endian machine these four bytes read "abcd"; the empty vector then adds its
    // 8-byte zero count, giving 12.
    EXPECT_TRUE(stream.write(uint32_t(0x64636261)));
    EXPECT_TRUE(stream.write(std::vector<uint64_t>{}));
    EXPECT_EQ(stream.count, 12u);
    EXPECT_TRUE(stream.good());
    EXPECT_TRUE(stream.close());
    EXPECT_TRUE(stream.close()); // a second close changes nothing
  }
  EXPECT_EQ(Slurp(path), std::string("abcd") + std::string(8, '\0'));
  std::remove(path.c_str());
}

TEST(StreamsTest, FileStreamReportsAFullDevice) {
  // Small writes are buffered and only fail when the buffer is flushed at the close.
  {
    Orvel::FileStream stream("/dev/full");
    EXPECT_TRUE(stream.write(1.0));
    EXPECT_FALSE(stream.close());
    EXPECT_FALSE(stream.good());
  }
  // A write larger than the buffer (1 MiB) fails at once.
  Orvel::FileStream stream("/dev/full");
  EXPECT_FALSE(stream.write(std::vector<Eigen::VectorXd>{Eigen::VectorXd::Zero(1 << 18)}));
  EXPECT_FALSE(stream.good());
  EXPECT_FALSE(stream.close());
}

TEST(StreamsTest, WriteBehindKeepsTheBytesAndReportsAFullDeviceAtItsStep) {
  // Pieces of an odd size across many steps of 1000 bytes: the file holds every byte in order.
  const std::string path = TempPath("behind");
  std::string expected;
  {
    Orvel::FileStream stream(path, 1000);
    for (int piece = 0; piece < 40; piece++) {
      const std::string bytes(333, char('a' + piece % 26));
      EXPECT_TRUE(stream.rawWrite(bytes.data(), bytes.size()));
      expected += bytes;
    }
    EXPECT_TRUE(stream.close());
  }
  EXPECT_EQ(Slurp(path), expected);
  std::remove(path.c_str());

  // A step flushes the buffer, so a full device fails the write that reaches it, long before the close.
  Orvel::FileStream full("/dev/full", 1000);
  const std::string bytes(600, 'x');
  EXPECT_TRUE(full.rawWrite(bytes.data(), bytes.size()));
  EXPECT_TRUE(full.good());
  EXPECT_FALSE(full.rawWrite(bytes.data(), bytes.size()));
  EXPECT_FALSE(full.good());
  EXPECT_FALSE(full.close());
}

TEST(StreamsDeathTest, AFileThatCannotBeCreatedEndsTheRun) {
  // Not per process: the death test's child builds the same name.
  const std::string path = testing::TempDir() + "streams-no-such-directory/out.tree";
  // The anchored pattern covers the whole error output, including the source position, so moving
  // the reporting statement in the stream code changes the expected text.
  EXPECT_EXIT(Orvel::FileStream stream(path), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/Streams \\(Line 189\\)\n        Orvel::FileStream::FileStream\n"
              "        Failed to open file for writing: " +
                  path + "\n$");
}

TEST(StreamsTest, AStreamClosesTheFileItOpenedWhenDestroyed) {
  const std::string path = TempPath("owned");
  {
    Orvel::FileStream stream(path);
    EXPECT_TRUE(stream.owns);
    EXPECT_TRUE(stream.write(uint32_t(0x64636261)));
  } // no close: the destructor flushes and closes the file
  EXPECT_EQ(Slurp(path), "abcd");
  std::remove(path.c_str());
}
