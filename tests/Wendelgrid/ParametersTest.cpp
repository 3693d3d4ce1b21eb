/*
 * Runs the program as a child process and compares its exit status and output with the expected
 * text. Usage builds the help text from the two values the tests vary, and runs without --in must
 * print it and still exit with 0. An input that cannot be read ends with status 1 instead. The
 * last test forks by hand, since its execve passes an empty argument list.
 */
#include "RunBinary.h"

#include <gtest/gtest.h>

namespace {

/// The usage text for the given values of depth and aRadius, every other option at its default.
std::string Usage(const std::string& depth, const std::string& aRadius) {
  // Compared character for character, so a changed default, order or number format (0.250000 but
  // 0.00625) must be changed here too.
  return "Usage " + std::string(WENDELGRID_BINARY) +
         ":\n"
         "\t --in <input points and frames>\n"
         "\t[--out <output voxel grid header>]\n"
         "\t[--depth <grid depth>=" +
         depth +
         "]\n"
         "\t[--minSolveDepth <minimum hierarchy solver depth>=0]\n"
         "\t[--maxSolveDepth <maximum hierarchy solver depth>]\n"
         "\t[--nSigma <noise-to-weight sigma>=0.250000]\n"
         "\t[--dRadius <density kernel radius>=1]\n"
         "\t[--tRadius <tensor kernel radius>=1]\n"
         "\t[--aRadius <adaptive radius>=" +
         aRadius +
         "]\n"
         "\t[--jitter <jitter magnitude>=0.000000]\n"
         "\t[--gsIters <gs iterations>=10]\n"
         "\t[--seed <random seed>=0]\n"
         "\t[--sWeight <screening weight>=100]\n"
         "\t[--dWeight <dirichlet weight>=0.00625]\n"
         "\t[--scale <bounding box scale>=1.100000]\n"
         "\t[--iMult <iteration multiplier>=2.000000]\n"
         "\t[--separate]\n"
         "\t[--singleLevel]\n"
         "\t[--verbose]\n";
}

} // namespace

TEST(ParametersTest, UsageWithDefaults) {
  const RunResult run = RunWendelgrid({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, Usage("5", "3"));
}

TEST(ParametersTest, UsageShowsGivenValues) {
  const RunResult run = RunWendelgrid({"--aRadius", "-1", "--depth", "8", "--verbose"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Usage("8", "-1"));
}

TEST(ParametersTest, ProblemsOnTheCommandLineWarnButDoNotStop) {
  const RunResult run = RunWendelgrid({"--bogus"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Usage("5", "3"));
  // rfind from position 0 can match only at the start, so the warning must come first.
  EXPECT_EQ(run.err.rfind("[WARNING] Tamber/CmdLineParser (Line 151)\n", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\t--in\n\t--out\n\t--depth\n"), std::string::npos);
  EXPECT_NE(run.err.find("\t--project\n\t--jitter\n"), std::string::npos);
}

TEST(ParametersTest, AFailedRunExitsWithStatusOne) {
  const RunResult run = RunWendelgrid({"--in", "/nonexistent/dir/samples.ply"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("[ERROR]"), std::string::npos) << run.err;
}

TEST(ParametersTest, MissingProgramNamePrintsEmpty) {
  // A process started with no arguments at all (argc 0, argv[0] null).
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    char* noArguments[] = {nullptr};
    char* noEnvironment[] = {nullptr};
    execve(WENDELGRID_BINARY, noArguments, noEnvironment);
    // Reached only if execve fails; 127 then fails the status check below.
    _exit(127);
  }
  // While the parent holds a write end, read sees no end of file and the loop below would hang.
  close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  // Waits only after the pipe is drained, because a child blocked on a full pipe could not exit.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Usage :\n");
}
