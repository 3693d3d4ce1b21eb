#include "Tamber/OutputFiles.h"

#include "Tamber/Message.h"

#include "PlyFixtures.h"
#include "RunBinary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

/// A forked child of the test process that runs a body and then exits with 0, its signals as a shell
/// gives them (ResetSignalsInChild). (Death tests re-run the whole test in a fresh process, in a directory
/// of its own, so they cannot show what a process leaves in this test's directory.)
class Child {
public:
  explicit Child(const std::function<void()>& body) {
    int channel[2];
    if (pipe(channel) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(channel[0]);
      dup2(channel[1], 2);
      close(channel[1]);
      ResetSignalsInChild();
      body();
      _exit(0);
    }
    close(channel[1]);
    errors = channel[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (errors >= 0) wait();
  }

  /// Waits for the child to end.
  ChildEnd wait() {
    ChildEnd end;
    char buffer[4096];
    for (ssize_t n; (n = read(errors, buffer, sizeof buffer)) > 0;) end.err.append(buffer, size_t(n));
    close(errors);
    errors = -1;
    if (pid <= 0 || waitpid(pid, &end.status, 0) != pid) end.status = -1;
    return end;
  }

  pid_t pid = -1;

private:
  int errors = -1;
};

ChildEnd RunInChild(const std::function<void()>& body) {
  return Child(body).wait();
}

/// Writes both files of the set completely, each with its text.
void WriteBoth(Orvel::OutputFiles& files, const std::string& tree, const std::string& density) {
  const std::string* texts[] = {&tree, &density};
  for (size_t i = 0; i < 2; i++) {
    Orvel::FileStream stream = files.openTemporary(i);
    stream.rawWrite(texts[i]->data(), texts[i]->size());
    files.finish(stream, i);
  }
}

bool ExitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool KilledBy(int status, int number) {
  return WIFSIGNALED(status) && WTERMSIG(status) == number;
}

/// The permission bits of a file (not of a symbolic link's target); -1 when there is none.
int Mode(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

/// The error report of a site of the set in the given function, as a regular expression (the message's
/// paths hold no other special character than '.').
std::string Report(const std::string& function, const std::string& message) {
  return "\\[ERROR\\] Tamber/OutputFiles \\(Line [0-9]+\\)\n        Orvel::OutputFiles::" + function +
         "\n        " + message + "\n";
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
    // Private while it is written, whatever it becomes.
    EXPECT_EQ(Mode(temporary), 0600);
  }
  for (size_t i = 0; i < 2; i++) {
    Orvel::FileStream stream = files.openTemporary(i);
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
  // Every other end: an exit from the program or from a library (also on another thread, as from a worker
  // of a parallel region), an abort, and each signal whose default action ends the process.
  struct End {
    std::string name;
    std::function<void(Orvel::FileStream& second)> end;
    std::function<bool(int status)> expected;
  };
  std::vector<End> ends = {
      {"exit", [](Orvel::FileStream&) { std::exit(3); }, [](int status) { return ExitedWith(status, 3); }},
      {"exit on another thread",
       [](Orvel::FileStream& second) {
         std::thread([] { std::exit(4); }).detach();
         for (;;) {
           second.write(uint64_t(3)); // the writing goes on meanwhile
           usleep(1000);
         }
       },
       [](int status) { return ExitedWith(status, 4); }},
      {"abort", [](Orvel::FileStream&) { std::abort(); },
       [](int status) { return KilledBy(status, SIGABRT); }},
  };
  std::vector<int> signals(std::begin(StopSignals), std::end(StopSignals));
  signals.insert(signals.end(), {SIGIO, SIGRTMIN + 2, SIGRTMAX});
#if !defined(__SANITIZE_ADDRESS__) && !defined(WENDELGRID_THREAD_SANITIZER)
  // The address and thread sanitizers keep these for their own reports, which end the process as they
  // see fit.
  signals.insert(signals.end(), {SIGSEGV, SIGBUS});
#endif
  for (int number : signals)
    ends.push_back({"signal " + std::to_string(number),
                    [number](Orvel::FileStream&) {
                      kill(getpid(), number);
                      for (int i = 0; i < 100; i++) usleep(10000);
                    },
                    [number](int status) { return KilledBy(status, number); }});
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    OldPair old;
    const ChildEnd end = RunInChild([&] {
      Orvel::OutputFiles files({old.tree, old.density});
      Orvel::FileStream second = files.openTemporary(1);
      WriteHalfway(files, second);
      e.end(second);
    });
    EXPECT_TRUE(e.expected(end.status)) << end.status << " " << end.err;
    old.expectUntouched();
  }
}

TEST(OutputFilesTest, ASignalDuringTheCommitTakesEffectOnceTheCommitIsDone) {
  for (int number : {SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(number);
    OldPair old;
    static int raised;
    raised = number;
    const ChildEnd end = RunInChild([&] {
      Orvel::OutputFiles files({old.tree, old.density});
      WriteBoth(files, "new tree", "new density");
      // Between the two renames.
      Orvel::OutputFiles::SetCommitHook([](size_t) { kill(getpid(), raised); });
      files.commit();
      for (int i = 0; i < 100; i++) usleep(10000);
    });
    EXPECT_TRUE(KilledBy(end.status, number)) << end.status << " " << end.err;
    EXPECT_EQ(old.dir.names(), (std::vector<std::string>{"r.density.tree", "r.tree"}));
    EXPECT_EQ(Slurp(old.tree), "new tree");
    EXPECT_EQ(Slurp(old.density), "new density");
  }
}

namespace {
/// The two ends of the pipes through which the first commit of ConcurrentCommitsNeverMixThePair tells
/// that it has renamed its first file and waits to be let go on.
int betweenRenames[2], goOn[2];
} // namespace

TEST(OutputFilesTest, ConcurrentCommitsNeverMixThePair) {
  // The first process stops between its two renames; meanwhile a second one commits to the same names.
  // The second must wait for the first to finish, so that the pair that is left is the second's whole.
  OldPair old;
  ASSERT_EQ(pipe(betweenRenames), 0);
  ASSERT_EQ(pipe(goOn), 0);
  int aboutToCommit[2];
  ASSERT_EQ(pipe(aboutToCommit), 0);
  Child first([&] {
    Orvel::OutputFiles files({old.tree, old.density});
    WriteBoth(files, "first tree", "first density");
    Orvel::OutputFiles::SetCommitHook([](size_t) {
      char byte = 1;
      if (write(betweenRenames[1], &byte, 1) != 1 || read(goOn[0], &byte, 1) != 1) _exit(2);
    });
    files.commit();
  });
  char byte = 0;
  ASSERT_EQ(read(betweenRenames[0], &byte, 1), 1);
  EXPECT_EQ(Slurp(old.tree), "first tree");
  EXPECT_EQ(Slurp(old.density), "old density");
  Child second([&] {
    Orvel::OutputFiles files({old.tree, old.density});
    WriteBoth(files, "second tree", "second density");
    char ready = 1;
    if (write(aboutToCommit[1], &ready, 1) != 1) _exit(2);
    files.commit();
  });
  ASSERT_EQ(read(aboutToCommit[0], &byte, 1), 1);
  // Time for the second commit to finish, were it not held back.
  usleep(200000);
  EXPECT_EQ(Slurp(old.density), "old density");
  ASSERT_EQ(write(goOn[1], &byte, 1), 1);
  const ChildEnd firstEnd = first.wait(), secondEnd = second.wait();
  EXPECT_TRUE(ExitedWith(firstEnd.status, 0)) << firstEnd.status << " " << firstEnd.err;
  EXPECT_TRUE(ExitedWith(secondEnd.status, 0)) << secondEnd.status << " " << secondEnd.err;
  EXPECT_EQ(old.dir.names(), (std::vector<std::string>{"r.density.tree", "r.tree"}));
  EXPECT_EQ(Slurp(old.tree), "second tree");
  EXPECT_EQ(Slurp(old.density), "second density");
  for (int descriptor :
       {betweenRenames[0], betweenRenames[1], goOn[0], goOn[1], aboutToCommit[0], aboutToCommit[1]})
    close(descriptor);
}

TEST(OutputFilesTest, AFailedRenamePutsTheOldFilesBack) {
  // The second final name becomes a directory during the run, so its rename fails after the first one
  // has succeeded: the first name must hold what it held before (an old file, a symbolic link, nothing).
  struct Case {
    std::string name;
    std::function<void(TempDir&)> before;
    std::function<void(TempDir&)> check;
  };
  const std::vector<Case> cases = {
      {"an old file", [](TempDir& dir) { dir.write("r.tree", "old tree"); },
       [](TempDir& dir) { EXPECT_EQ(Slurp(dir.directory() + "/r.tree"), "old tree"); }},
      {"a symbolic link",
       [](TempDir& dir) {
         dir.write("target", "old tree");
         ASSERT_EQ(symlink("target", dir.path("r.tree").c_str()), 0);
       },
       [](TempDir& dir) {
         char target[16] = {};
         EXPECT_EQ(readlink((dir.directory() + "/r.tree").c_str(), target, sizeof target - 1), 6);
         EXPECT_STREQ(target, "target");
         EXPECT_EQ(Slurp(dir.directory() + "/target"), "old tree");
       }},
      {"nothing", [](TempDir&) {}, [](TempDir& dir) { EXPECT_EQ(Mode(dir.directory() + "/r.tree"), -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    const std::string tree = dir.path("r.tree"), density = dir.path("r.density.tree");
    const std::vector<std::string> before = dir.names();
    const ChildEnd end = RunInChild([&] {
      Orvel::OutputFiles files({tree, density});
      WriteBoth(files, "new tree", "new density");
      if (mkdir(density.c_str(), 0700) != 0) _exit(2);
      files.commit();
    });
    EXPECT_TRUE(ExitedWith(end.status, 1)) << end.status;
    EXPECT_TRUE(std::regex_match(end.err, std::regex(Report("commit", "Failed to write file: " + density +
                                                                          ": " + std::strerror(EISDIR)))))
        << end.err;
    c.check(dir);
    std::vector<std::string> after = before;
    after.push_back("r.density.tree");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir.names(), after); // nothing hidden left behind
  }
}

TEST(OutputFilesTest, ReplacedFilesKeepTheirPermissionBits) {
  // An existing file's permission bits (also where a symbolic link points to it), a new file's from the
  // umask; a symbolic link and a hard link at the final name are replaced by the new file, not written
  // through, so the file they lead to keeps its content.
  struct Case {
    std::string name;
    mode_t umask;
    std::function<void(TempDir&)> before;
    int treeMode, densityMode;
  };
  const auto oldPair = [](mode_t treeMode, mode_t densityMode) {
    return [=](TempDir& dir) {
      chmod(dir.write("r.tree", "old tree").c_str(), treeMode);
      chmod(dir.write("r.density.tree", "old density").c_str(), densityMode);
    };
  };
  const std::vector<Case> cases = {
      {"private files", 022, oldPair(0600, 0640), 0600, 0640},
      {"open files under a strict umask", 077, oldPair(0644, 0666), 0644, 0666},
      {"read-only files", 022, oldPair(0400, 0444), 0400, 0444},
      {"new files", 022, [](TempDir&) {}, 0644, 0644},
      {"new files under a strict umask", 077, [](TempDir&) {}, 0600, 0600},
      {"a symbolic link to a private file", 022,
       [](TempDir& dir) {
         chmod(dir.write("target", "old tree").c_str(), 0600);
         symlink("target", dir.path("r.tree").c_str());
       },
       0600, 0644},
      {"a hard link", 022,
       [](TempDir& dir) {
         chmod(dir.write("other", "old tree").c_str(), 0640);
         link(dir.path("other").c_str(), dir.path("r.tree").c_str());
       },
       0640, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    const std::string tree = dir.path("r.tree"), density = dir.path("r.density.tree");
    const ChildEnd end = RunInChild([&] {
      umask(c.umask);
      Orvel::OutputFiles files({tree, density});
      WriteBoth(files, "new tree", "new density");
      files.commit();
    });
    ASSERT_TRUE(ExitedWith(end.status, 0)) << end.status << " " << end.err;
    EXPECT_EQ(Mode(tree), c.treeMode);
    EXPECT_EQ(Mode(density), c.densityMode);
    EXPECT_EQ(Slurp(tree), "new tree");
    struct stat info;
    ASSERT_EQ(lstat(tree.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
    for (const std::string other : {"target", "other"})
      if (Mode(dir.directory() + "/" + other) >= 0) {
        EXPECT_EQ(Slurp(dir.path(other)), "old tree") << other;
      }
  }
}

TEST(OutputFilesTest, AFinalNameThatCannotBeWrittenFailsAtOnce) {
  struct Case {
    std::string second;
    int error;
  };
  for (const Case& c : {Case{"nodir/r.density.tree", ENOENT}, Case{"sub.density.tree", EISDIR}}) {
    const std::string& second = c.second;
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
                                             name + ": " + std::strerror(c.error) + "\n")))
        << end.err;
    // The temporary of the first name is gone again.
    EXPECT_EQ(old.dir.names(), (std::vector<std::string>{"r.density.tree", "r.tree", "sub.density.tree"}));
  }
}

TEST(OutputFilesTest, AVanishedDirectoryIsReportedUnderTheFinalName) {
  // The directory of the final names is removed during the run, before a temporary is opened for writing
  // or before the commit: the report names the file asked for, not the hidden temporary, and why.
  const std::string gone = std::strerror(ENOENT);
  struct Case {
    std::string name;
    bool writeFirst;
    std::string report;
  };
  TempDir dir;
  const std::string sub = dir.path("sub"), tree = sub + "/r.tree", density = sub + "/r.density.tree";
  const std::vector<Case> cases = {
      {"opening", false, Report("openTemporary", "Failed to open file for writing: " + tree + ": " + gone)},
      {"committing", true, Report("commit", "Failed to write file: " + tree + ": " + gone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const ChildEnd end = RunInChild([&] {
      Orvel::OutputFiles files({tree, density});
      if (c.writeFirst) WriteBoth(files, "new tree", "new density");
      for (size_t i = 0; i < 2; i++) unlink(files.temporaryName(i).c_str());
      if (rmdir(sub.c_str()) != 0) _exit(2);
      if (c.writeFirst) files.commit();
      Orvel::FileStream stream = files.openTemporary(0);
    });
    EXPECT_TRUE(ExitedWith(end.status, 1)) << end.status;
    EXPECT_TRUE(std::regex_match(end.err, std::regex(c.report))) << end.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
}
