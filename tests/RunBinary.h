#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

/// What a run of the executable gave: its exit status (-1 when a signal ended it), the signal that ended
/// it (0 when it exited) and both output streams.
struct RunResult {
  int status = -1;
  int signal = 0;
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

/// Signals whose default action ends a process, which the tests send to runs.
inline constexpr int StopSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                      SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGTRAP, SIGABRT};

/// Puts every signal of StopSignals at its default action, whatever the test process inherited, and turns
/// off core dumps (SIGQUIT, SIGTRAP and SIGABRT would write one).
inline void ResetSignalsInChild() {
  for (int number : StopSignals) std::signal(number, SIG_DFL);
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

/// A run of the executable in a child process of the test, for runs that need something of their own:
/// a resource limit, another standard output, a signal while they run. The child's standard output and
/// error go to files (read back by `wait`) unless `inChild`, called in the child just before the program
/// starts, sets them otherwise. The child starts as ResetSignalsInChild leaves it.
class ChildRun {
public:
  ChildRun(const std::vector<std::string>& arguments, const std::function<void()>& inChild = {}) {
    const int outFile = mkstemp(outPath);
    const int errFile = mkstemp(errPath);
    // Everything the child needs is built before the fork.
    std::vector<std::string> words = {WENDELGRID_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(outFile, 1);
      dup2(errFile, 2);
      ResetSignalsInChild();
      if (inChild) inChild();
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outFile);
    close(errFile);
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  ~ChildRun() {
    if (pid > 0 && !waited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::remove(outPath);
    std::remove(errPath);
  }

  /// Waits for the child to end.
  RunResult wait() {
    RunResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    waited = true;
    result.out = RunBinaryDetail::Slurp(outPath);
    result.err = RunBinaryDetail::Slurp(errPath);
    return result;
  }

  pid_t pid = -1;

private:
  char outPath[32] = "/tmp/wendelgrid-out-XXXXXX";
  char errPath[32] = "/tmp/wendelgrid-err-XXXXXX";
  bool waited = false;
};
