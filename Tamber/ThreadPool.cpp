#include "Tamber/ThreadPool.h"

#include "Tamber/Message.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Orvel {

namespace {

constexpr const char* kFile = "Tamber/ThreadPool";

/// How many rounds an idle OpenMP thread of GCC's runtime spins before it sleeps, unless the user chose
/// with OMP_WAIT_POLICY or GOMP_SPINCOUNT: the runtime's own default (300,000 rounds, over 10 ms here)
/// keeps every idle worker busy through each stretch of serial work, taking the processors from the
/// calling thread and from other processes; 1,000 rounds (tens of microseconds) still carries a team from
/// one colour class to the next without a sleep.
constexpr const char* kSpinCount = "1000";

/// LLVM's OpenMP runtime (the clang builds) counts the same wait in milliseconds, 200 by default; 0 lets
/// its idle threads sleep at once.
constexpr const char* kBlockTime = "0";

/// Runs before GCC's OpenMP runtime reads its environment. The runtime is linked statically (see
/// CMakeLists.txt), so its own start-up code is an ordinary constructor of the program, which runs after
/// this one of higher priority; LLVM's runtime reads its environment only at the first parallel region.
/// The constructor runs only in programs that link this object file, which every program that uses the
/// parallel loop does, since the loop refers to `DefaultThreadCount` defined below. It sets the variables
/// in the process's own environment, so child processes (a test's death-test child, for instance)
/// inherit them as if the user had set them.
__attribute__((constructor(101))) void ChooseRuntimeWaitPolicy() {
  if (std::getenv("OMP_WAIT_POLICY")) return;
  setenv("GOMP_SPINCOUNT", kSpinCount, 0);
  setenv("KMP_BLOCKTIME", kBlockTime, 0);
}

/// The number of processors in this process's CPU affinity mask, 0 where it cannot be read.
unsigned int AffinityCount() {
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    const bool read = sched_getaffinity(0, size, set) == 0;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read) return count > 0 ? unsigned(count) : 0;
  }
  return 0;
}

/// The first value of OMP_NUM_THREADS (a comma-separated list of positive integers, spaces allowed around
/// each), 0 where the variable is unset or its first value is not such a number.
unsigned int OmpNumThreads() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) text++;
  unsigned long value = 0;
  const char* digit = text;
  for (; std::isdigit(static_cast<unsigned char>(*digit)); digit++) {
    value = value * 10 + unsigned(*digit - '0');
    if (value > UINT_MAX) return 0;
  }
  if (digit == text) return 0;
  while (std::isspace(static_cast<unsigned char>(*digit))) digit++;
  if (*digit != '\0' && *digit != ',') return 0;
  return unsigned(value);
}

unsigned int AvailableThreadCount() {
  unsigned int count = std::thread::hardware_concurrency();
  const unsigned int affinity = AffinityCount();
  if (affinity > 0 && (count == 0 || affinity < count)) count = affinity;
  const unsigned int requested = OmpNumThreads();
  if (requested > 0 && (count == 0 || requested < count)) count = requested;
  return count ? count : 1;
}

} // namespace

const unsigned int ThreadPool::DefaultThreadCount = AvailableThreadCount();
// Teams up to the thread count the system asks for, and at least up to 64 for callers that ask for more.
TeamCosts ThreadPool::teamCosts(std::max(ThreadPool::DefaultThreadCount, 64u));
TeamCosts ThreadPool::heldTeamCosts(std::max(ThreadPool::DefaultThreadCount, 64u), HeldLoopWorkSeconds);

void ThreadPool::RefuseBlockCount(size_t blockCount) {
  ExitWithError(kFile, __LINE__, "Orvel::ThreadPool::ParallelFor",
                "Too many blocks for one parallel loop: ", blockCount);
}

} // namespace Orvel
