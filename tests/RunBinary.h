#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

/// What a run of the executable gave: its exit status and both output streams.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

namespace RunBinaryDetail {
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
inline std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
} // namespace RunBinaryDetail

/// Runs the built Wendelgrid executable with the given arguments (argv[0] is the executable's path).
inline RunResult RunWendelgrid(const std::vector<std::string>& arguments) {
  using namespace RunBinaryDetail;
  char outPath[] = "/tmp/wendelgrid-out-XXXXXX";
  char errPath[] = "/tmp/wendelgrid-err-XXXXXX";
  const int outFile = mkstemp(outPath);
  const int errFile = mkstemp(errPath);
  close(outFile);
  close(errFile);
  std::string command = Quote(WENDELGRID_BINARY);
  for (const std::string& a : arguments) command += " " + Quote(a);
  command += " >" + Quote(outPath) + " 2>" + Quote(errPath);
  RunResult result;
  const int status = std::system(command.c_str());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  std::remove(outPath);
  std::remove(errPath);
  return result;
}
