#include "Tamber/OutputFiles.h"

#include "Tamber/Message.h"

#include "PlyFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PlyFixtures::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

/// A directory holding the pair of files of an earlier run.
struct OldPair {
  TempDir dir;
  const std::string tree = dir.write("r.tree", "old tree");
  const std::string density = dir.write("r.density.tree", "old density");

  void expectUntouched() const {
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"r.density.tree", "r.tree"}));
    EXPECT_EQ(Slurp(tree), "old tree");
    EXPECT_EQ(Slurp(density), "old density");
  }
};

/// How a forked child ended: its wait status and what it wrote to standard error.
struct ChildEnd {
  int status = 0;
  std::string err;
};

/// Runs the body in a forked child of the test process, which then exits with 0. (Death tests re-run the
/// whole test in a fresh process, in a directory of its own, so they cannot show what a process leaves in
/// this test's directory.)
ChildEnd RunInChild(const std::function<void()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return {-1, "pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    dup2(channel[1], 2);
    close(channel[1]);
    body();
    _exit(0);
  }
  close(channel[1]);
  ChildEnd end;
  char buffer[4096];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) end.err.append(buffer, size_t(n));
  close(channel[0]);
  waitpid(child, &end.status, 0);
  return end;
}

/// Writes the first file completely and the second one halfway: a run in the middle of its output.
void WriteHalfway(Orvel::OutputFiles& files, Orvel::FileStream& second) {
  {
    Orvel::FileStream first(files.temporaryName(0));
    first.write(uint64_t(1));
    files.finish(first, 0);
  }
  second.write(uint64_t(2));
  std::fflush(second.file);
}

} // namespace

TEST(OutputFilesTest, CommitPutsBothFilesInPlaceTogether) {
  OldPair old;
  Orvel::OutputFiles files({old.tree, old.density});
  for (size_t i = 0; i < 2; i++) {
    const std::string& temporary = files.temporaryName(i);
    // Hidden, beside its final file, so that a rename moves it into place.
    EXPECT_EQ(temporary.substr(0, old.dir.directory().size() + 2), old.dir.directory() + "/.") << temporary;
    EXPECT_EQ(temporary.find('/', old.dir.directory().size() + 1), std::string::npos) << temporary;
    EXPECT_EQ(Slurp(temporary), "");
  }
  for (size_t i = 0; i < 2; i++) {
    Orvel::FileStream stream(files.temporaryName(i));
    stream.write(uint32_t(0x61626364 + i));
    files.finish(stream, i);
  }
  // Complete, but not in place until the commit.
  EXPECT_EQ(Slurp(old.tree), "old tree");
  EXPECT_EQ(Slurp(old.density), "old density");
  files.commit();
  EXPECT_EQ(old.dir.names(), (std::vector<std::string>{"r.density.tree", "r.tree"}));
  EXPECT_EQ(Slurp(old.tree), "dcba");
  EXPECT_EQ(Slurp(old.density), "ecba");
}

TEST(OutputFilesTest, AnEndBeforeTheCommitLeavesTheOldPair) {
  // The set going out of scope (an exception on its way to main), an error report, and the terminating
  // signals, each while the second file is half written.
  {
    OldPair old;
    {
      Orvel::OutputFiles files({old.tree, old.density});
      Orvel::FileStream second(files.temporaryName(1));
      WriteHalfway(files, second);
    }
    old.expectUntouched();
  }
  {
    OldPair old;
    const ChildEnd end = RunInChild([&] {
      Orvel::OutputFiles files({old.tree, old.density});
      Orvel::FileStream second(files.temporaryName(1));
      WriteHalfway(files, second);
      Orvel::ExitWithError("Tamber/OutputFilesTest", 1, "test", "stopped while writing");
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1) << end.status;
    EXPECT_NE(end.err.find("stopped while writing"), std::string::npos) << end.err;
    old.expectUntouched();
  }
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    OldPair old;
    const ChildEnd end = RunInChild([&] {
      // As a run started from a shell has it, whatever the test process inherited.
      std::signal(number, SIG_DFL);
      Orvel::OutputFiles files({old.tree, old.density});
      Orvel::FileStream second(files.temporaryName(1));
      WriteHalfway(files, second);
      kill(getpid(), number);
      for (int i = 0; i < 100; i++) usleep(10000);
    });
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == number) << end.status;
    old.expectUntouched();
  }
}

TEST(OutputFilesTest, AFinalNameThatCannotBeWrittenFailsAtOnce) {
  for (const std::string second : {"nodir/r.density.tree", "sub.density.tree"}) {
    SCOPED_TRACE(second);
    OldPair old;
    ASSERT_EQ(mkdir(old.dir.path("sub.density.tree").c_str(), 0700), 0);
    const std::string name = old.dir.directory() + "/" + second;
    const ChildEnd end = RunInChild([&] { Orvel::OutputFiles files({old.tree, name}); });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1) << end.status;
    EXPECT_TRUE(
        std::regex_match(end.err, std::regex("\\[ERROR\\] Tamber/OutputFiles \\(Line [0-9]+\\)\n        "
                                             "Orvel::OutputFiles::OutputFiles\n        Failed to open "
                                             "file for writing: " +
                                             name + "\n")))
        << end.err;
    // The temporary of the first name is gone again.
    EXPECT_EQ(old.dir.names(), (std::vector<std::string>{"r.density.tree", "r.tree", "sub.density.tree"}));
  }
}
