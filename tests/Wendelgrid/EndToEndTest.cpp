// The real executable on small generated inputs: both output files, their layout read back by an
// independent reader, the options that shape a run, the expected failures, and a reconstruction that is
// right (the zero set of the two functions passes through the samples).

#include "PlyFixtures.h"
#include "RunBinary.h"
#include "TestSupport.h"
#include "TreeFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;

/// Writes samples of a shape with the repository's generator; returns the file's path.
std::string MakeSamples(PlyFixtures::TempDir& dir, const std::string& shape, int count,
                        const std::string& format = "ascii", const std::string& name = "") {
  const std::string file = dir.path((name.empty() ? shape + "-" + format : name) + ".ply");
  const std::string command = std::string("'") + MAKE_SAMPLES_BINARY + "' " + shape + " " +
                              std::to_string(count) + " '" + file + "' " + format;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return file;
}

size_t FileSize(const std::string& name) {
  std::ifstream file(name, std::ios::binary | std::ios::ate);
  return file ? size_t(file.tellg()) : 0;
}

std::string Bytes(const std::string& name, size_t n) {
  std::ifstream file(name, std::ios::binary);
  std::string bytes(n, '\0');
  file.read(bytes.data(), std::streamsize(n));
  return bytes;
}

/// Runs a reconstruction into dir and returns the run; the output base name is dir/<out>.
RunResult Reconstruct(PlyFixtures::TempDir& dir, const std::string& input, const std::string& out,
                      std::vector<std::string> options) {
  dir.path(out + ".tree");
  dir.path(out + ".density.tree");
  std::vector<std::string> arguments = {"--in", input, "--out", dir.path(out)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return RunWendelgrid(arguments);
}

double MaxDifference(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  double difference = 0;
  for (size_t l = 0; l < a.size(); l++)
    for (size_t i = 0; i < a[l].size(); i++) difference = std::max(difference, std::fabs(a[l][i] - b[l][i]));
  return difference;
}

double MaxAbs(const std::vector<std::vector<double>>& a) {
  double m = 0;
  for (const auto& level : a)
    for (double v : level) m = std::max(m, std::fabs(v));
  return m;
}

} // namespace

TEST(EndToEndTest, OutputFilesHoldTheirRecords) {
  struct Case {
    std::string shape, indexer;
    unsigned int D, depth;
  };
  const std::vector<Case> cases = {
      {"circle", "-1", 3, 4}, {"circle", "3", 3, 4}, {"torus", "-1", 4, 3}, {"torus", "1", 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape + " aRadius " + c.indexer);
    PlyFixtures::TempDir dir;
    const std::string input = MakeSamples(dir, c.shape, c.D == 3 ? 400 : 900);
    const RunResult run =
        Reconstruct(dir, input, "out", {"--depth", std::to_string(c.depth), "--aRadius", c.indexer});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The solve's final line is printed in every run, verbose or not.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("Error: [0-9.e+-]+ -> .* => ")));

    const std::string treeName = dir.path("out") + ".tree", densityName = dir.path("out") + ".density.tree";
    EXPECT_EQ(Bytes(treeName, 4), std::string(c.D == 3 ? "\x03\0\0\0" : "\x04\0\0\0", 4));
    const TreeFile::Tree tree = TreeFile::Tree::Read(treeName);
    EXPECT_EQ(tree.trailing, 0u);
    EXPECT_EQ(tree.kind, c.indexer == "-1" ? 1u : 2u);
    EXPECT_EQ(tree.depth, c.depth);
    ASSERT_EQ(tree.x.size(), c.depth + 1);
    ASSERT_EQ(tree.y.size(), c.depth + 1);
    for (unsigned int l = 0; l <= c.depth; l++) {
      const size_t functions =
          c.indexer == "-1" ? size_t(std::pow((1 << l) + 1, c.D)) : tree.functionPositions[l].size();
      EXPECT_EQ(tree.x[l].size(), functions) << l;
      EXPECT_EQ(tree.y[l].size(), functions) << l;
    }
    EXPECT_GT(MaxAbs(tree.x), 0.0);
    for (const auto& level : tree.x)
      for (double v : level) ASSERT_TRUE(std::isfinite(v));

    const TreeFile::DensityTree density = TreeFile::DensityTree::Read(densityName, c.D);
    EXPECT_EQ(density.trailing, 0u);
    EXPECT_EQ(density.target, c.D == 3 ? 2.0 : 4.0);
    EXPECT_EQ(density.transform, tree.transform);
    EXPECT_EQ(FileSize(densityName),
              (c.D == 3 ? 144 : 216) + density.image.size() * (c.D == 3 ? 144 : 216) + 8);
  }
}

TEST(EndToEndTest, FormatsGiveTheSameReconstruction) {
  PlyFixtures::TempDir dir;
  std::vector<TreeFile::Tree> trees;
  for (const std::string format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
    const std::string input = MakeSamples(dir, "trefoil", 500, format);
    const RunResult run = Reconstruct(dir, input, format, {"--depth", "4"});
    ASSERT_EQ(run.status, 0) << run.err;
    trees.push_back(TreeFile::Tree::Read(dir.path(format) + ".tree"));
  }
  // Parallel sums may differ in their last bits between runs; the solutions agree far below their size.
  for (size_t i = 1; i < trees.size(); i++) {
    EXPECT_EQ(trees[i].transform, trees[0].transform);
    EXPECT_LT(MaxDifference(trees[i].x, trees[0].x), 1e-6 * MaxAbs(trees[0].x));
    EXPECT_LT(MaxDifference(trees[i].y, trees[0].y), 1e-6 * MaxAbs(trees[0].y));
  }
}

TEST(EndToEndTest, TransformMapsFinestGridUnitsToInputSpace) {
  // Samples spanning [0,10] x [0,5] x [0,2], scale 1, depth 5: the unit-cube transform maps x onto [0,1],
  // y onto [0.25,0.75] and z onto [0.4,0.6]; the file holds its inverse with the first three columns
  // divided by 2^5.
  PlyFixtures::TempDir dir;
  const std::string ply = "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
                          "property double z\nproperty double skew_1_0\nend_header\n0 0 0 1\n10 5 2 1\n";
  const std::string input = dir.write("box.ply", ply);
  const RunResult run = Reconstruct(dir, input, "box", {"--depth", "5", "--scale", "1", "--aRadius", "-1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const TreeFile::Tree tree = TreeFile::Tree::Read(dir.path("box") + ".tree");
  const std::vector<double>& g = tree.transform; // column-major 4 x 4
  EXPECT_DOUBLE_EQ(g[0], 10.0 / 32);
  EXPECT_DOUBLE_EQ(g[5], 10.0 / 32);
  EXPECT_DOUBLE_EQ(g[10], 10.0 / 32);
  EXPECT_DOUBLE_EQ(g[12], 0.0);
  EXPECT_DOUBLE_EQ(g[13], -2.5);
  EXPECT_DOUBLE_EQ(g[14], -4.0);
  EXPECT_EQ(g[15], 1.0);
  EXPECT_EQ(g[3], 0.0);
}

TEST(EndToEndTest, JitterIsTheSameForEverySeed) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  std::vector<std::vector<double>> transforms;
  for (const std::string seed : {"1", "2"}) {
    const RunResult run =
        Reconstruct(dir, input, "seed" + seed, {"--depth", "3", "--jitter", "0.01", "--seed", seed});
    ASSERT_EQ(run.status, 0) << run.err;
    transforms.push_back(TreeFile::Tree::Read(dir.path("seed" + seed) + ".tree").transform);
  }
  EXPECT_EQ(transforms[0], transforms[1]);
  const RunResult plain = Reconstruct(dir, input, "plain", {"--depth", "3"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<double> unjittered = TreeFile::Tree::Read(dir.path("plain") + ".tree").transform;
  // The jitter moves the translation by at most 0.01 in unit-cube units, nothing else.
  for (size_t i = 0; i < 12; i++) EXPECT_EQ(transforms[0][i], unjittered[i]) << i;
  for (size_t i = 12; i < 15; i++) {
    EXPECT_NE(transforms[0][i], unjittered[i]) << i;
    EXPECT_LE(std::fabs(transforms[0][i] - unjittered[i]), 0.01 * 1.1 * 2 + 1e-12) << i;
  }
}

TEST(EndToEndTest, SolveDepthsAreClampedToTheDepth) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  const RunResult run = RunWendelgrid(
      {"--in", input, "--depth", "5", "--maxSolveDepth", "9", "--minSolveDepth", "7", "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only level 5 (resolution 32) is relaxed.
  EXPECT_EQ(std::regex_search(run.out, std::regex("Error\\[32\\]")), true) << run.out;
  EXPECT_EQ(std::regex_search(run.out, std::regex("Error\\[16\\]")), false) << run.out;
  for (const char* label : {"Indexer", "Ordered samples", "Density", "Splatted", "Regularization",
                            "Finest constraint", "Coarse constraints", "Reconstructor", "Executed"})
    EXPECT_NE(run.out.find(std::string(label) + ": "), std::string::npos) << label;
  // Without --out nothing is written and without --verbose only the final line is printed.
  const RunResult quiet = RunWendelgrid({"--in", input, "--depth", "3"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1) << quiet.out;
}

TEST(EndToEndTest, FailuresEndWithAReportAndStatusOne) {
  PlyFixtures::TempDir dir;
  const std::string circle = MakeSamples(dir, "circle", 50);
  const std::string onePoint = dir.write(
      "point.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                   "property float z\nproperty float skew_1_0\nend_header\n1 2 3 1\n1 2 3 1\n1 2 3 1\n");
  const std::string noVertices =
      dir.write("empty.ply", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                             "property float z\nend_header\n");
  const std::string twoD = dir.write("flat.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                                                 "property float y\nend_header\n1 2\n");
  const std::string notPly = dir.write("junk.ply", "hello\n");
  // Read as 3 vertices by a number conversion that stops at the "e"; the lines after them would be lost.
  const std::string exponentCount = dir.write(
      "exponent.ply", "ply\nformat ascii 1.0\nelement vertex 3e1\nproperty float x\nproperty float y\n"
                      "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n");
  const std::string upper = dir.write("samples.PLY", "ply\n");
  const std::string fifo = dir.path("fifo.ply");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string knot = MakeSamples(dir, "trefoil", 500);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--in", onePoint}, "All samples lie at one point"},
      {{"--in", upper},
       "Wendelgrid/Wendelgrid (Line 300)\n        ReadSamples\n        Only .ply files supported"},
      {{"--in", dir.path("missing.ply")}, "Failed to open file for reading: "},
      {{"--in", noVertices}, "Invalid sample file"},
      {{"--in", twoD}, "Wendelgrid/Wendelgrid (Line 156)\n        main\n        Invalid sample file"},
      {{"--in", notPly}, "[EXCEPTION] Tamber/Ply (Line 87)"},
      {{"--in", exponentCount},
       "exponent.ply: Element 'vertex': instance count '3e1' is not a whole decimal number from 0 to "
       "18446744073709551615"},
      {{"--in", circle, "--out", "/nonexistent-folder/out"},
       "Failed to open file for writing: /nonexistent-folder/out.tree: No such file or directory"},
      {{"--in", circle, "--nSigma", "0"}, "The noise-to-weight sigma must not be 0"},
      {{"--in", circle, "--depth", "16"}, "Depth must be at most 15: 16"},
      {{"--in", circle, "--dRadius", "5"}, "Only radii [0,4] supported: 5"},
      {{"--in", circle, "--tRadius", "5", "--depth", "2"}, "Kernel radius must be in range [0,4]: 5"},
      {{"--in", circle, "--aRadius", "6"}, "Only kernel radius in the range [0,5] supported: 6"},
      {{"--in", circle, "--minSolveDepth", "3", "--maxSolveDepth", "2"},
       "The minimum solve depth 3 exceeds the maximum solve depth 2"},
      {{"--in", circle, "--depth", "3", "--sWeight", "1e308", "--dWeight", "1e308"},
       "The solve produced coefficients that are not finite"},
      {{"--in", fifo}, "Not a regular file: " + fifo}, // refused without waiting for a writer
      {{"--in", knot, "--depth", "4", "--sWeight", "5e307"},
       "Execute\n        The solve ended at an energy that is not a finite, non-negative value: inf = "},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    const RunResult run = RunWendelgrid(c.arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// ---- What a failed, refused or stopped run leaves: reports, exit status and the output files ----

namespace {

/// Writes the two output files of an earlier run as <dir>/r.tree and <dir>/r.density.tree.
void WriteOldPair(PlyFixtures::TempDir& dir) {
  dir.write("r.tree", "old tree");
  dir.write("r.density.tree", "old density");
}

/// The directory holds exactly the given names plus the old pair, unchanged.
void ExpectOldPair(PlyFixtures::TempDir& dir, std::vector<std::string> others) {
  others.push_back("r.density.tree");
  others.push_back("r.tree");
  std::sort(others.begin(), others.end());
  EXPECT_EQ(dir.names(), others);
  EXPECT_EQ(RunBinaryDetail::Slurp(dir.directory() + "/r.tree"), "old tree");
  EXPECT_EQ(RunBinaryDetail::Slurp(dir.directory() + "/r.density.tree"), "old density");
}

/// Waits up to ten seconds for the condition; false when it did not come true or the child ended first.
bool WaitFor(pid_t child, const std::function<bool()>& condition) {
  for (int i = 0; i < 10000; i++) {
    if (condition()) return true;
    siginfo_t info = {};
    if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
      return false;
    usleep(1000);
  }
  return false;
}

} // namespace

TEST(EndToEndTest, OptionValuesThatAreNotValuesOfTheOptionAreRefused) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 50);
  const std::string unsignedValue = " takes an unsigned integer from 0 to 4294967295, not '";
  const std::string number = " takes a finite number, not '";
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--depth", "abc"}, "The option --depth" + unsignedValue + "abc'"},
      {{"--depth", "nan"}, "The option --depth" + unsignedValue + "nan'"},
      {{"--depth", ""}, "The option --depth" + unsignedValue + "'"},
      {{"--gsIters", "1e3"}, "The option --gsIters" + unsignedValue + "1e3'"},
      {{"--aRadius", "4294967296"}, "The option --aRadius" + unsignedValue + "4294967296'"},
      {{"--aRadius", "-2"}, "The option --aRadius" + unsignedValue + "-2'"},
      {{"--seed", "-1"}, "The option --seed" + unsignedValue + "-1'"},
      {{"--maxSolveDepth", "3x"}, "The option --maxSolveDepth" + unsignedValue + "3x'"},
      {{"--sWeight", "nan"}, "The option --sWeight" + number + "nan'"},
      {{"--scale", "abc"}, "The option --scale" + number + "abc'"},
      {{"--jitter", "1e999"}, "The option --jitter takes a number in the range of a double, not '1e999'"},
      {{"--sWeight", "1e-400"}, "The option --sWeight takes a number in the range of a double, not '1e-400'"},
      {{"--depth", "--out", "r"}, "The option --depth needs a value, not the option '--out'"},
      {{"--out", "--verbose"}, "The option --out needs a value, not the option '--verbose'"},
      {{"--out"}, "The option --out needs a value"},
      {{"--dWeight", "-1"}, "The option --dWeight must not be negative: -1"},
      // The refusals of values that are numbers of the option quote them as typed.
      {{"--sWeight", "-1e-3"}, "The option --sWeight must not be negative: -1e-3"},
      {{"--depth", "016"}, "Depth must be at most 15: 016"},
      // Each solve depth is clamped to the depth (3) before the two are compared.
      {{"--depth", "3", "--minSolveDepth", "+9", "--maxSolveDepth", "2"},
       "The minimum solve depth +9 exceeds the maximum solve depth 2"},
      {{"--nSigma", "-0.25"}, "The option --nSigma must not be negative: -0.25"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& o : c.options) trace += "'" + o + "' ";
    SCOPED_TRACE(trace);
    std::vector<std::string> arguments = {"--in", input, "--out", dir.path("r"), "--verbose"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = RunWendelgrid(arguments);
    EXPECT_EQ(run.status, 1);
    // One report, before any work and any file.
    EXPECT_EQ(run.err.rfind("[ERROR] ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - c.message.size() - 1), c.message + "\n") << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"circle-ascii.ply"});
  }
}

TEST(EndToEndTest, OutputPathsThatCannotBeWrittenAreRefusedBeforeTheWork) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 50);
  const std::string root = dir.directory();
  ASSERT_EQ(mkdir(dir.path("d.tree").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.path("e.density.tree").c_str(), 0700), 0);
  const std::string longName = root + "/" + std::string(300, 'a');
  const std::string cannotOpen = "Failed to open file for writing: ";
  struct Case {
    std::string out;
    std::string message;
  };
  // The system's reason follows the name.
  const auto because = [](int error) { return std::string(": ") + std::strerror(error); };
  std::vector<Case> cases = {
      {root + "/nodir/r", cannotOpen + root + "/nodir/r.tree" + because(ENOENT)},
      // Not writable, even for root.
      {"/proc/wendelgrid-r", cannotOpen + "/proc/wendelgrid-r.tree" + because(ENOENT)},
      {longName, cannotOpen + longName + ".tree" + because(ENAMETOOLONG)},
      {root + "/d", cannotOpen + root + "/d.tree" + because(EISDIR)},
      {root + "/e", cannotOpen + root + "/e.density.tree" + because(EISDIR)},
      {"", "The output name '' has no base name"},
      {root + "/", "The output name '" + root + "/' has no base name"},
      {".", "The output name '.' has no base name"},
      {"..", "The output name '..' has no base name"},
      {root + "/.", "The output name '" + root + "/.' has no base name"},
  };
  const std::string readOnly = dir.path("ro");
  ASSERT_EQ(mkdir(readOnly.c_str(), 0500), 0);
  if (access(readOnly.c_str(), W_OK) != 0) // root may write anyway
    cases.push_back({readOnly + "/r", cannotOpen + readOnly + "/r.tree" + because(EACCES)});
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.out + "'");
    const RunResult run = RunWendelgrid({"--in", input, "--out", c.out, "--verbose"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("[ERROR] ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - c.message.size() - 1), c.message + "\n") << run.err;
    EXPECT_EQ(run.out, ""); // no stage line: nothing was read or computed
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"circle-ascii.ply", "d.tree", "e.density.tree", "ro"}));
  }
}

TEST(EndToEndTest, OutputPathsThatWorkGetTheNewPairAndNothingElse) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 50);
  WriteOldPair(dir);
  // Private data stays private when it is replaced.
  ASSERT_EQ(chmod((dir.directory() + "/r.tree").c_str(), 0600), 0);
  // The longest base name whose density file still fits a 255-byte file name.
  const std::string longest(255 - std::string(".density.tree").size(), 'a');
  for (const std::string& base : {std::string("r"), longest, std::string(".hidden")}) {
    SCOPED_TRACE(base.size());
    const std::string out = dir.directory() + "/" + base;
    const RunResult run = RunWendelgrid({"--in", input, "--out", out, "--depth", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TreeFile::Tree tree = TreeFile::Tree::Read(out + ".tree");
    EXPECT_EQ(tree.trailing, 0u);
    EXPECT_EQ(TreeFile::DensityTree::Read(out + ".density.tree", 3).trailing, 0u);
    dir.path(base + ".tree");
    dir.path(base + ".density.tree");
  }
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{".hidden.density.tree", ".hidden.tree", longest + ".density.tree",
                                      longest + ".tree", "circle-ascii.ply", "r.density.tree", "r.tree"}));
  // A replaced file keeps its permission bits, a new one gets those of the umask.
  const mode_t mask = umask(0);
  umask(mask);
  for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"r.tree", 0600}, {"r.density.tree", 0666 & ~mask}, {longest + ".tree", 0666 & ~mask}}) {
    struct stat info;
    ASSERT_EQ(stat((dir.directory() + "/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
}

TEST(EndToEndTest, AStoppedRunLeavesTheOldPair) {
  // Stopped while it computes (its temporaries exist from the start) and once it has begun to write;
  // a run that had ended by then must have left the complete new pair instead.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  WriteOldPair(dir);
  struct Case {
    int signal;
    bool writing;
  };
  for (const Case& c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGQUIT, false},
                        Case{SIGUSR1, false}, Case{SIGALRM, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.writing ? " while writing" : ""));
    ChildRun child({"--in", input, "--out", dir.directory() + "/r", "--depth", "5", "--aRadius", "-1"});
    const bool started = WaitFor(child.pid, [&] {
      for (const std::string& name : dir.names()) {
        struct stat info;
        if (name[0] == '.' && stat((dir.directory() + "/" + name).c_str(), &info) == 0 &&
            (!c.writing || info.st_size > 0))
          return true;
      }
      return false;
    });
    EXPECT_TRUE(started || c.writing);
    kill(child.pid, c.signal);
    const RunResult run = child.wait();
    if (run.signal == 0 && c.writing) {
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"circle-ascii.ply", "r.density.tree", "r.tree"}));
      EXPECT_EQ(TreeFile::Tree::Read(dir.directory() + "/r.tree").trailing, 0u);
      WriteOldPair(dir);
      continue;
    }
    EXPECT_EQ(run.signal, c.signal) << run.status << run.err;
    ExpectOldPair(dir, {"circle-ascii.ply"});
  }
}

// The thread sanitizer's runtime cannot start or run under the resource limits these tests set: it
// reserves terabytes of address space for its shadow, and dies of SIGBUS once the file size limit holds
// (WENDELGRID_THREAD_SANITIZER, from TestSupport.h).

TEST(EndToEndTest, AFileSizeLimitLeavesTheOldPair) {
#if defined(WENDELGRID_THREAD_SANITIZER)
  GTEST_SKIP() << "the thread sanitizer's runtime fails under a file size limit";
#endif
  // The limit cuts <out>.tree, or only <out>.density.tree (which, complete, would be the larger file).
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  const std::vector<std::string> options = {"--depth", "3"};
  ASSERT_EQ(Reconstruct(dir, input, "full", options).status, 0);
  const size_t treeSize = FileSize(dir.path("full.tree")),
               densitySize = FileSize(dir.path("full.density.tree"));
  ASSERT_LT(treeSize, densitySize);
  std::remove(dir.path("full.tree").c_str());
  std::remove(dir.path("full.density.tree").c_str());
  WriteOldPair(dir);
  struct Case {
    rlim_t limit;
    std::string file;
  };
  for (const Case& c : {Case{treeSize / 2, "r.tree"}, Case{(treeSize + densitySize) / 2, "r.density.tree"}}) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> arguments = {"--in", input, "--out", dir.directory() + "/r"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ChildRun child(arguments, [&] {
      const rlimit limit = {c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    const RunResult run = child.wait();
    EXPECT_EQ(run.status, 1) << run.signal;
    EXPECT_NE(run.err.find("Failed to write file: " + dir.directory() + "/" + c.file + ": " +
                           std::strerror(EFBIG) + "\n"),
              std::string::npos)
        << run.err;
    ExpectOldPair(dir, {"circle-ascii.ply"});
  }
}

TEST(EndToEndTest, AClosedStandardOutputDoesNotStopTheRun) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  close(channel[0]); // nobody reads: every write to the run's standard output fails
  ChildRun child({"--in", input, "--out", dir.path("r"), "--depth", "3", "--verbose"}, [&] {
    dup2(channel[1], 1);
    close(channel[1]);
  });
  close(channel[1]);
  const RunResult run = child.wait();
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(TreeFile::Tree::Read(dir.path("r") + ".tree").trailing, 0u);
  EXPECT_EQ(TreeFile::DensityTree::Read(dir.path("r") + ".density.tree", 3).trailing, 0u);
}

TEST(EndToEndTest, UnorientedSamplesAreRefusedRightAfterReading) {
  // No skew properties at all (3-D), and matrices that are all symmetric (4-D): the target field is zero.
  PlyFixtures::TempDir dir;
  const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\n";
  const std::string plain = dir.write("plain.ply", header + "end_header\n0 0 0\n1 0 0\n0 1 0\n");
  const std::string symmetric = dir.write(
      "symmetric.ply", header + "property float w\nproperty float skew_1_0\nproperty float skew_0_1\n"
                                "end_header\n0 0 0 0 2 2\n1 0 0 1 -3 -3\n0 1 1 0 0 0\n");
  for (const std::string& input : {plain, symmetric}) {
    SCOPED_TRACE(input);
    const RunResult run = RunWendelgrid({"--in", input, "--out", dir.path("r"), "--verbose"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        std::regex_match(run.err, std::regex("\\[ERROR\\] Wendelgrid/Wendelgrid \\(Line [0-9]+\\)\n"
                                             "        ReadSamples\n        Target field square norm "
                                             "must be positive and finite: 0 \\(no samples, or samples "
                                             "without orientation\\)\n")))
        << run.err;
    EXPECT_EQ(run.out, ""); // not even the indexer was built
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"plain.ply", "symmetric.ply"}));
  }
}

TEST(EndToEndTest, AScaleBelowOneWarnsOfSamplesOutsideTheUnitCube) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  for (const std::string scale : {"0.5", "1"}) {
    SCOPED_TRACE(scale);
    const RunResult run = RunWendelgrid({"--in", input, "--depth", "2", "--scale", scale});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        std::regex_match(run.err, std::regex(scale == "1" ? ""
                                                          : "\\[WARNING\\] Wendelgrid/Wendelgrid \\(Line "
                                                            "[0-9]+\\)\n          PrepareAndExecute\n "
                                                            "         The scale 0.5 puts 200 of 200 "
                                                            "samples outside the unit cube\n")))
        << run.err;
  }
}

namespace {
/// Why a run at an address-space limit cannot be tested in this build, or null: the sanitizers' runtimes
/// own the allocator or need the address space themselves.
const char* LimitedAddressSpaceSkip() {
#if defined(__SANITIZE_ADDRESS__)
  return "the address sanitizer's allocator reports a failed allocation itself";
#elif defined(WENDELGRID_THREAD_SANITIZER)
  return "the thread sanitizer's shadow memory does not fit in a limited address space";
#else
  return nullptr;
#endif
}

/// In a child before the run: at most `bytes` of address space, with small thread stacks and one malloc
/// arena, so that what the run needs besides its data stays far below the limit on any machine.
void LimitAddressSpace(rlim_t bytes) {
  setenv("OMP_STACKSIZE", "1M", 1);
  setenv("MALLOC_ARENA_MAX", "1", 1);
  const rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
}
} // namespace

TEST(EndToEndTest, OutOfMemoryNamesTheStageAndTheInput) {
  if (const char* why = LimitedAddressSpaceSkip()) GTEST_SKIP() << why;
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  WriteOldPair(dir);
  // One coefficient vector of the finest level of the regular grid of depth 9 exceeds the 1 GiB.
  ChildRun child({"--in", input, "--out", dir.directory() + "/r", "--depth", "9", "--aRadius", "-1"},
                 [] { LimitAddressSpace(rlim_t(1) << 30); });
  const RunResult run = child.wait();
  EXPECT_EQ(run.status, 1) << run.signal;
  EXPECT_TRUE(
      std::regex_match(run.err, std::regex("\\[ERROR\\] Wendelgrid/Wendelgrid \\(Line [0-9]+\\)\n        "
                                           "main\n        Out of memory in stage 'Reconstructor' of the "
                                           "run on " +
                                           input + "\n")))
      << run.err;
  ExpectOldPair(dir, {"circle-ascii.ply"});
}

TEST(EndToEndTest, OutOfMemoryWhileTheTreeGrowsGivesTheWholeStageReport) {
  if (const char* why = LimitedAddressSpaceSkip()) GTEST_SKIP() << why;
  // The adapted grid of depth 15 around 5000 samples grows node by node until the limit is reached, so
  // that the memory is exhausted where the allocation fails and where the report is composed; the run
  // is stopped at one of several limits, wherever its last allocation falls.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 5000, "binary_little_endian");
  WriteOldPair(dir);
  for (const rlim_t megabytes : {150, 200, 250, 300}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    ChildRun child({"--in", input, "--out", dir.directory() + "/r", "--depth", "15"},
                   [&] { LimitAddressSpace(megabytes << 20); });
    const RunResult run = child.wait();
    EXPECT_EQ(run.status, 1) << run.signal;
    EXPECT_TRUE(std::regex_match(
        run.err,
        std::regex("\\[ERROR\\] Wendelgrid/Wendelgrid \\(Line [0-9]+\\)\n        main\n        Out of "
                   "memory in stage '(Reading samples|Indexer|Ordered samples|Density)' of the run on " +
                   input + "\n")))
        << run.err;
    ExpectOldPair(dir, {"circle-binary_little_endian.ply"});
  }
}

TEST(EndToEndTest, AnExitFromTheThreadRuntimeIsReportedAndLeavesTheOldPair) {
#if defined(__SANITIZE_ADDRESS__) || defined(WENDELGRID_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers' runtimes do not start in a limited address space";
#endif
  // With stacks of 512 MB and 1.5 GB of address space the OpenMP runtime cannot start the team of the
  // first parallel loop: it prints its own message and calls exit.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  WriteOldPair(dir);
  ChildRun child({"--in", input, "--out", dir.directory() + "/r", "--depth", "3"}, [] {
    setenv("OMP_NUM_THREADS", "4", 1);
    setenv("OMP_STACKSIZE", "512M", 1);
    const rlimit limit = {rlim_t(1536) << 20, rlim_t(1536) << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  const RunResult run = child.wait();
  EXPECT_EQ(run.status, 1) << run.signal;
  EXPECT_TRUE(std::regex_search(
      run.err,
      std::regex(
          "\\[ERROR\\] Wendelgrid/Wendelgrid \\(Line [0-9]+\\)\n        main\n        Ended by "
          "an exit from the runtime or a library \\(its message, if any, is above\\) in stage '[A-Za-z "
          "]+' of the run on " +
          input + "\n$")))
      << run.err;
  ExpectOldPair(dir, {"circle-ascii.ply"});
}

TEST(EndToEndTest, AFailedSecondRenameLeavesTheOldFirstFile) {
  // <out>.density.tree becomes a directory while the run computes: the rename of the new density file
  // fails after <out>.tree has been replaced, and the old <out>.tree must be put back.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  WriteOldPair(dir);
  const std::string density = dir.directory() + "/r.density.tree";
  ChildRun child({"--in", input, "--out", dir.directory() + "/r", "--depth", "5", "--aRadius", "-1"});
  ASSERT_TRUE(WaitFor(child.pid, [&] {
    const std::vector<std::string> names = dir.names();
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }) == 2;
  }));
  ASSERT_EQ(std::remove(density.c_str()), 0);
  ASSERT_EQ(mkdir(density.c_str(), 0700), 0);
  const RunResult run = child.wait();
  EXPECT_EQ(run.status, 1) << run.signal;
  EXPECT_NE(run.err.find("Failed to write file: " + density + ": " + std::strerror(EISDIR) + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"circle-ascii.ply", "r.density.tree", "r.tree"}));
  EXPECT_EQ(RunBinaryDetail::Slurp(dir.directory() + "/r.tree"), "old tree");
}

TEST(EndToEndTest, ReconstructionPassesThroughTheSamples) {
  // A trefoil knot: x and y vanish on the curve and not beside it, and the wedge of their gradients lies
  // along the curve's normal 2-form, the dual of the tangent.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "trefoil", 3000);
  const RunResult run = Reconstruct(dir, input, "knot", {"--depth", "5"});
  ASSERT_EQ(run.status, 0) << run.err;
  const TreeFile::Tree tree = TreeFile::Tree::Read(dir.path("knot") + ".tree");

  auto curve = [](double a) {
    return std::vector<double>{std::sin(a) + 2 * std::sin(2 * a), std::cos(a) - 2 * std::cos(2 * a),
                               -std::sin(3 * a)};
  };
  auto values = [&](const std::vector<double>& q) {
    const std::vector<double> u = tree.toUnitCube(q);
    return std::pair<double, double>(tree.evaluate(tree.x, u), tree.evaluate(tree.y, u));
  };
  std::vector<double> on, off, alignment;
  for (int i = 0; i < 100; i++) {
    const double a = 2 * Pi * (i + 0.37) / 100;
    const std::vector<double> q = curve(a);
    const auto [x, y] = values(q);
    on.push_back(std::hypot(x, y));
    std::vector<double> beside = q;
    beside[2] += 0.5;
    const auto [bx, by] = values(beside);
    off.push_back(std::hypot(bx, by));

    // Gradients by central differences (the functions are piecewise multilinear, the step small).
    const double h = 1e-3;
    double gx[3], gy[3];
    for (int d = 0; d < 3; d++) {
      std::vector<double> plus = q, minus = q;
      plus[size_t(d)] += h;
      minus[size_t(d)] -= h;
      gx[d] = (values(plus).first - values(minus).first) / (2 * h);
      gy[d] = (values(plus).second - values(minus).second) / (2 * h);
    }
    // grad x x grad y is the vector dual of grad x ^ grad y; it must be parallel to the tangent.
    const double cross[3] = {gx[1] * gy[2] - gx[2] * gy[1], gx[2] * gy[0] - gx[0] * gy[2],
                             gx[0] * gy[1] - gx[1] * gy[0]};
    const std::vector<double> ahead = curve(a + 1e-4), behind = curve(a - 1e-4);
    double tangent[3], dot = 0, crossNorm = 0, tangentNorm = 0;
    for (int d = 0; d < 3; d++) {
      tangent[d] = ahead[size_t(d)] - behind[size_t(d)];
      dot += cross[d] * tangent[d];
      crossNorm += cross[d] * cross[d];
      tangentNorm += tangent[d] * tangent[d];
    }
    alignment.push_back(std::fabs(dot) / std::sqrt(crossNorm * tangentNorm));
  }
  std::sort(on.begin(), on.end());
  std::sort(off.begin(), off.end());
  std::sort(alignment.begin(), alignment.end());
  EXPECT_LT(on[50], 0.05 * off[50]) << "median on the curve " << on[50] << ", beside it " << off[50];
  EXPECT_LT(on[90], off[10]) << "90th percentile on the curve " << on[90] << ", 10th beside it " << off[10];
  EXPECT_GT(alignment[50], 0.9) << "median |cos| between grad x x grad y and the tangent";
}

// ---- The driver's options and stage lines ---------------------------------------------------------------

namespace {

/// The verbose lines of a run as (label, column of the ": " after it); a line's label is its text before
/// the first ": " without the leading spaces, so the column tells the meter's nesting depth d (20 d).
std::vector<std::pair<std::string, size_t>> StageLines(const std::string& out) {
  std::vector<std::pair<std::string, size_t>> lines;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    const size_t colon = line.find(": ");
    const size_t first = line.find_first_not_of(' ');
    if (colon != std::string::npos && first < colon)
      lines.emplace_back(line.substr(first, colon - first), colon);
    start = end + 1;
  }
  return lines;
}

/// The labels of the solvers' verbose lines ("Error[ 2]", ...) in the order printed.
std::vector<std::string> SolverLabels(const std::string& out) {
  std::vector<std::string> labels;
  for (const auto& [label, column] : StageLines(out))
    if (label.rfind("Error[", 0) == 0) labels.push_back(label);
  return labels;
}

/// S, the target's square norm, from the solve's final line "Error: S -> ...".
double TargetSquareNorm(const std::string& out) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(out, match, std::regex("Error: ([-+0-9.e]+) -> "))) << out;
  return match.empty() ? 0.0 : std::stod(match[1]);
}

bool AllZero(const std::vector<double>& level) {
  return std::all_of(level.begin(), level.end(), [](double v) { return v == 0; });
}

/// The largest difference of two trees' coefficients relative to the first tree's largest coefficient.
double RelativeDifference(const TreeFile::Tree& a, const TreeFile::Tree& b) {
  return std::max(MaxDifference(a.x, b.x), MaxDifference(a.y, b.y)) / std::max(MaxAbs(a.x), MaxAbs(a.y));
}

/// Runs a reconstruction that must succeed and reads its tree; `run` receives the run for further checks.
TreeFile::Tree ReconstructTree(PlyFixtures::TempDir& dir, const std::string& input, const std::string& out,
                               const std::vector<std::string>& options, RunResult* run = nullptr) {
  const RunResult result = Reconstruct(dir, input, out, options);
  EXPECT_EQ(result.status, 0) << result.err;
  if (run) *run = result;
  return TreeFile::Tree::Read(dir.path(out) + ".tree");
}

} // namespace

TEST(EndToEndDriverTest, StageLinesNestByStage) {
  // The whole run's meter has depth 1, the set-up's and Execute's stages depth 2, the reconstructor's
  // stages and the solve's final line depth 3, the solvers' lines depth 4.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  const RunResult run = RunWendelgrid({"--in", input, "--depth", "3", "--minSolveDepth", "2", "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::pair<std::string, size_t>> expected = {{"Indexer", 40},
                                                                {"Ordered samples", 40},
                                                                {"Density", 40},
                                                                {"Splatted", 60},
                                                                {"Regularization", 60},
                                                                {"Finest constraint", 60},
                                                                {"Coarse constraints", 60},
                                                                {"Reconstructor", 40},
                                                                {"Error[ 4]", 80},
                                                                {"Error[ 8]", 80},
                                                                {"Error", 60},
                                                                {"Executed", 20}};
  EXPECT_EQ(StageLines(run.out), expected) << run.out;
}

TEST(EndToEndDriverTest, SingleLevelAndSeparateChooseTheSolve) {
  // Levels 1 and 2 solved of 0 .. 3: the cascade relaxes both, --singleLevel only level 2 and leaves the
  // levels below it zero; --separate changes the update, not the levels.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  const std::vector<std::string> levels = {"--depth",         "3", "--minSolveDepth", "1",
                                           "--maxSolveDepth", "2", "--verbose"};
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::vector<std::string> solved;
  };
  const std::vector<Case> cases = {{"paired", {}, {"Error[ 2]", "Error[ 4]"}},
                                   {"separate", {"--separate"}, {"Error[ 2]", "Error[ 4]"}},
                                   {"single", {"--singleLevel"}, {"Error[ 4]"}},
                                   {"singleSeparate", {"--singleLevel", "--separate"}, {"Error[ 4]"}}};
  std::vector<TreeFile::Tree> trees;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = levels;
    options.insert(options.end(), c.flags.begin(), c.flags.end());
    RunResult run;
    trees.push_back(ReconstructTree(dir, input, c.name, options, &run));
    EXPECT_EQ(SolverLabels(run.out), c.solved) << run.out;
    const TreeFile::Tree& tree = trees.back();
    EXPECT_TRUE(AllZero(tree.x[0]) && AllZero(tree.y[0]));
    EXPECT_EQ(AllZero(tree.x[1]), c.solved.size() == 1);
    EXPECT_FALSE(AllZero(tree.x[2]));
  }
  // The same seed and levels: only the update rule tells the separate runs from the paired ones.
  EXPECT_GT(RelativeDifference(trees[0], trees[1]), 1e-3);
  EXPECT_GT(RelativeDifference(trees[2], trees[3]), 1e-3);
}

TEST(EndToEndDriverTest, SweepsCountFromTheFinestLevel) {
  // Level 2 of depth 4 gets ceil(iMult^(4 - 2) gsIters) sweeps, also when it is the finest solved level:
  // iMult 3 with gsIters 1 sweeps 9 times, iMult 1.5 with gsIters 3 ceil(6.75) = 7 times, as iMult 1
  // with gsIters 9 and 7 do. One sweep gives another result, so the counts are seen.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  auto solve = [&](const std::string& iMult, const std::string& gsIters) {
    return ReconstructTree(dir, input, "m" + iMult + "g" + gsIters,
                           {"--depth", "4", "--minSolveDepth", "2", "--maxSolveDepth", "2", "--iMult", iMult,
                            "--gsIters", gsIters});
  };
  const TreeFile::Tree once = solve("1", "1");
  struct Case {
    std::string iMult, gsIters, sweeps;
  };
  for (const Case& c : std::vector<Case>{{"3", "1", "9"}, {"1.5", "3", "7"}}) {
    SCOPED_TRACE("iMult " + c.iMult + " gsIters " + c.gsIters);
    const TreeFile::Tree grown = solve(c.iMult, c.gsIters);
    EXPECT_LT(RelativeDifference(grown, solve("1", c.sweeps)), 1e-6);
    EXPECT_GT(RelativeDifference(grown, once), 1e-3);
  }
}

TEST(EndToEndDriverTest, ProjectionHalvesTheTargetSquareNorm) {
  // The decomposable projection keeps a target's direction in 3-D (every 2-form is decomposable there)
  // and makes each target a wedge of Frobenius norm |M| / sqrt(2) in both dimensions, so S halves.
  PlyFixtures::TempDir dir;
  for (const auto& [shape, depth] :
       std::vector<std::pair<std::string, std::string>>{{"circle", "3"}, {"torus", "2"}}) {
    SCOPED_TRACE(shape);
    const std::string input = MakeSamples(dir, shape, 300);
    const RunResult plain = RunWendelgrid({"--in", input, "--depth", depth, "--gsIters", "0"});
    const RunResult projected =
        RunWendelgrid({"--in", input, "--depth", depth, "--gsIters", "0", "--project"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(projected.status, 0) << projected.err;
    const double S = TargetSquareNorm(plain.out);
    EXPECT_GT(S, 0.0);
    EXPECT_NEAR(TargetSquareNorm(projected.out), S / 2, 1e-5 * S);
  }
}

TEST(EndToEndDriverTest, SeedChoosesTheRandomStart) {
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  const std::vector<std::string> options = {"--depth", "3", "--gsIters", "2"};
  auto withSeed = [&](const std::string& seed, const std::string& out) {
    std::vector<std::string> seeded = options;
    seeded.insert(seeded.end(), {"--seed", seed});
    return ReconstructTree(dir, input, out, seeded);
  };
  // Seed 1 is the generator's state before any seeding; the run must still seed it with --seed.
  const TreeFile::Tree first = withSeed("1", "first"), second = withSeed("2", "second");
  EXPECT_LT(RelativeDifference(second, withSeed("2", "again")), 1e-6);
  EXPECT_GT(RelativeDifference(first, second), 1e-3);
}

TEST(EndToEndDriverTest, SolveDepthsChooseTheRelaxedLevels) {
  // Each solve depth is clamped to the depth on its own, before the two are compared; a maxSolveDepth
  // given as 0 is kept, one not given is the depth.
  PlyFixtures::TempDir dir;
  const std::string input = MakeSamples(dir, "circle", 200);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> solved;
  };
  const std::vector<Case> cases = {
      {{"--depth", "5", "--minSolveDepth", "9", "--maxSolveDepth", "7"}, {"Error[32]"}},
      {{"--depth", "3", "--maxSolveDepth", "0"}, {"Error[ 1]"}},
      {{"--depth", "3", "--minSolveDepth", "2"}, {"Error[ 4]", "Error[ 8]"}}};
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--in", input, "--verbose"};
    std::string trace;
    for (const std::string& option : c.options) {
      arguments.push_back(option);
      trace += option + " ";
    }
    SCOPED_TRACE(trace);
    const RunResult run = RunWendelgrid(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SolverLabels(run.out), c.solved) << run.out;
  }
}
