#pragma once

#include "Tamber/TeamCosts.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvel {

/// The system's one way of running work in parallel: a loop over an index range on a team of worker
/// threads forked for the call and joined before it returns. Indices are handed out in blocks of
/// consecutive indices; the loop body learns its worker number so that callers can keep per-worker scratch.
/// @code
///   std::vector<double> partial(ThreadPool::DefaultThreadCount, 0.0);
///   ThreadPool::ParallelFor(0, n, [&](unsigned int t, size_t i) { partial[t] += value(i); });
/// @endcode
struct ThreadPool {
  enum ParallelType { OPEN_MP, ASYNC, NONE };
  enum ScheduleType { STATIC, DYNAMIC };

  /// Number of hardware threads available to the process, fixed before main: the hardware count, or the
  /// CPU affinity mask (taskset, a batch scheduler's CPU set) where that allows fewer, or the first value
  /// of OMP_NUM_THREADS where that is a smaller positive number. At least 1, so per-worker scratch sized
  /// by it is never empty.
  static const unsigned int DefaultThreadCount;

  /// Indices per block of a loop that does not ask for another size: small against the cost of the
  /// bodies, so that taking a block costs little, and large enough for the dynamic hand-out to balance
  /// bodies of uneven cost.
  static constexpr size_t DefaultBlockSize = 128;

  /// How one call cuts its range: `blockSize` indices per block (the last block may be shorter),
  /// `blockCount` blocks, `teamSize` workers (0 for an empty range, 1 on the serial path).
  struct Partition {
    size_t blockSize;
    size_t blockCount;
    unsigned int teamSize;
  };

  /// The partition of n indices for the requested thread count: blocks of `blockSize`, except that a
  /// range of at most (threads - 1) * blockSize indices is cut into at most `threads` equal blocks, one
  /// per worker, so that all workers start at once; fewer than two threads give one serial worker.
  /// Every quotient is rounded up as a / d + (a % d != 0), which cannot wrap for n near 2^64.
  static Partition PartitionOf(size_t n, unsigned int threads, size_t blockSize) {
    if (n == 0) return {blockSize, 0, 0};
    if (blockSize == 0) blockSize = 1;
    const auto ceilDiv = [](size_t a, size_t d) { return a / d + (a % d != 0); };
    if (threads < 2) return {blockSize, ceilDiv(n, blockSize), 1};
    // n <= (threads - 1) * blockSize, without forming the product.
    if (ceilDiv(n, threads - 1) <= blockSize) {
      const size_t b = ceilDiv(n, threads);
      const size_t blocks = ceilDiv(n, b);
      return {b, blocks, static_cast<unsigned int>(blocks)};
    }
    return {blockSize, ceilDiv(n, blockSize), threads};
  }

  /// Calls f(t, i) once for every i in [begin, end), t being the worker number (below the team size, 0 on
  /// the serial path). All indices of one block go to one worker in ascending order; which worker gets
  /// which block is not fixed. Everything f did is visible when the call returns. An exception thrown by
  /// f stops the hand-out of further blocks and is rethrown on the calling thread after the join.
  ///
  /// Each call site remembers how long an index took, on average over its workers, the last time it ran;
  /// call sites are told apart by the type of their loop body, so two sites that pass one functor type
  /// share one estimate (every lambda has a type of its own). A call site's first call forks the team of
  /// the partition for `threads`. Afterwards the range is cut for the thread count `TeamCosts::TeamFor`
  /// gives (a team that fits its length), and runs on the calling thread as worker 0 where its predicted
  /// work is less than what that team would cost (`TeamCosts::forks`).
  template <typename F>
  static void ParallelFor(size_t begin, size_t end, F&& f, unsigned int threads = DefaultThreadCount,
                          ParallelType parallelType = OPEN_MP, ScheduleType schedule = DYNAMIC,
                          size_t blockSize = DefaultBlockSize) {
    if (end <= begin) return;
    const size_t n = end - begin;
    if (threads < 2 || parallelType == NONE) {
      for (size_t i = begin; i < end; i++) f(0u, i);
      return;
    }
    const Partition full = PartitionOf(n, threads, blockSize);
    if (full.blockCount > size_t(INT_MAX)) RefuseBlockCount(full.blockCount);
    // Seconds per index at this call site's last call; 0 before its first. Only an estimate: a relaxed
    // atomic, so that calls from several threads do not race on it.
    static std::atomic<double> secondsPerIndex(0.0);
    const double estimate = secondsPerIndex.load(std::memory_order_relaxed);
    const unsigned int ask = estimate > 0 ? TeamCosts::TeamFor(n, threads, blockSize) : threads;
    const Partition partition = ask == threads ? full : PartitionOf(n, ask, blockSize);
    // One block (a single index) runs on the calling thread in any case, since the calling thread is the
    // whole team.
    if (partition.teamSize < 2 ||
        (estimate > 0 && !teamCosts.forks(partition.teamSize, estimate * double(n)))) {
      const Clock::time_point start = Clock::now();
      for (size_t i = begin; i < end; i++) f(0u, i);
      secondsPerIndex.store(SecondsSince(start) / double(n), std::memory_order_relaxed);
      return;
    }

    std::exception_ptr error;
    std::mutex errorMutex;
    std::atomic<bool> failed(false);
    auto runBlock = [&](unsigned int t, size_t block) {
      if (failed.load(std::memory_order_relaxed)) return;
      const size_t first = begin + block * partition.blockSize;
      const size_t last = first + std::min(partition.blockSize, end - first);
      try {
        for (size_t i = first; i < last; i++) f(t, i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    };

    // Worker t of a team of `members` takes blocks until none is left: the next block not yet taken
    // (dynamic), or every members-th block from its own number on (static). The team the runtime gives may
    // be smaller than asked (thread limits, dynamic adjustment, nesting); every block still runs, since
    // the hand-out counts the members that are there. The counter has a cache line of its own, so that
    // taking a block does not evict what every block reads (the partition, the failure flag). Each
    // worker adds the time it spent on its blocks to `busy`, for the call site's estimate.
    alignas(64) std::atomic<size_t> nextBlock(0);
    std::atomic<int64_t> busy(0);
    auto worker = [&](unsigned int t, unsigned int members) {
      const Clock::time_point start = Clock::now();
      if (schedule == DYNAMIC) {
        for (size_t block;
             (block = nextBlock.fetch_add(1, std::memory_order_relaxed)) < partition.blockCount;)
          runBlock(t, block);
      } else {
        for (size_t block = t; block < partition.blockCount; block += members) runBlock(t, block);
      }
      busy.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(),
                     std::memory_order_relaxed);
    };
    const Clock::time_point forked = Clock::now();
    if (parallelType == OPEN_MP) {
      // The runtime is asked for exactly the team the partition needs. GCC's runtime ends the surplus
      // threads of its pool when a region asks for fewer threads than the one before and starts new ones
      // for a larger one; `TeamCosts::TeamFor` gives the colour classes of a level one team size for that
      // reason.
#pragma omp parallel num_threads(partition.teamSize)
      {
        const unsigned int members = static_cast<unsigned int>(omp_get_num_threads());
        worker(static_cast<unsigned int>(omp_get_thread_num()), members);
      }
    } else {
      // ASYNC: a team of standard threads; the calling thread is worker 0.
      std::vector<std::thread> team;
      team.reserve(partition.teamSize - 1);
      for (unsigned int t = 1; t < partition.teamSize; t++) team.emplace_back(worker, t, partition.teamSize);
      worker(0, partition.teamSize);
      for (std::thread& thread : team) thread.join();
    }
    const double busySeconds = 1e-9 * double(std::max<int64_t>(busy.load(), 1));
    secondsPerIndex.store(busySeconds / double(n), std::memory_order_relaxed);
    teamCosts.note(partition.teamSize, SecondsSince(forked) - busySeconds / partition.teamSize);
    if (error) std::rethrow_exception(error);
  }

  /// Worker 0's check that a held team still pays, once every `HeldCheckLoops` loops: one member that
  /// lost its processor once makes one window slow, other processes on every processor make every window
  /// slow, and only the second kind ends the held team.
  class HeldTeamCheck {
  public:
    /// Windows in a row in which the team was slower than worker 0 alone, after which the team leaves.
    static constexpr size_t SlowWindows = 2;
    /// Takes one window's wall seconds and what worker 0 alone would have taken for its loops (its own
    /// seconds per index times their indices); true when the team is to leave after this window.
    bool leaves(double teamSeconds, double aloneSeconds) {
      slowWindows = teamSeconds > aloneSeconds ? slowWindows + 1 : 0;
      return slowWindows >= SlowWindows;
    }

  private:
    size_t slowWindows = 0;
  };

  /// Runs `loops` loops one after the other, loop r calling f(r, t, i) once for every i in
  /// [0, length(r)), on one team held for all of them: the colour classes of a Gauss-Seidel sweep, which
  /// would otherwise fork and join a team each. Loop r is cut as `PartitionOf` cuts a range of length(r)
  /// for `threads`, and every promise of `ParallelFor` holds for each loop: each index once, a block's
  /// indices on one worker in ascending order, worker numbers below the loop's team size (members of the
  /// held team beyond it take no blocks of that loop). The team waits at a barrier after each loop, so
  /// a loop sees everything the loops before it did. `length` is called from every worker, must give
  /// each of them the same value and must not throw. An exception thrown by f stops the hand-out of its
  /// loop's further blocks, no later loop starts, and it is rethrown on the calling thread.
  ///
  /// The team is the largest team of the loops' partitions. Each call site remembers how long an index
  /// took, as `ParallelFor` does. After its first call the loops run on the calling thread where their
  /// predicted work is less than `TeamCosts::SerialWorkSeconds` in all (one fork and join), or less per
  /// loop with indices than `HeldLoopWorkSeconds` or than what such a loop on a held team of that size
  /// has lately cost beyond its share of the work (`heldTeamCosts`, where each of those loops counts
  /// as one decision). A held team that has been slower than worker 0 alone would have been, over
  /// `HeldCheckLoops` loops and again over the next as many (`HeldTeamCheck`), leaves the loops after
  /// them to `ParallelFor`, one call each.
  template <typename Length, typename F>
  static void ParallelForSequence(size_t loops, Length&& length, F&& f,
                                  unsigned int threads = DefaultThreadCount,
                                  size_t blockSize = DefaultBlockSize) {
    size_t running = 0;    // loops with indices
    size_t lastLoop = 0;   // the last of them
    double total = 0;      // indices over all loops, as a double so that no count can wrap
    unsigned int team = 1; // the largest team of their partitions
    for (size_t r = 0; r < loops; r++) {
      const size_t n = length(r);
      if (n == 0) continue;
      const Partition partition = PartitionOf(n, threads, blockSize);
      if (partition.blockCount > size_t(INT_MAX)) RefuseBlockCount(partition.blockCount);
      team = std::max(team, partition.teamSize);
      running++;
      lastLoop = r;
      total += double(n);
    }
    if (running == 0) return;
    const auto serial = [&] {
      for (size_t r = 0; r < loops; r++)
        for (size_t i = 0, n = length(r); i < n; i++) f(r, 0u, i);
    };
    if (threads < 2) {
      serial();
      return;
    }
    static std::atomic<double> secondsPerIndex(0.0);
    const double estimate = secondsPerIndex.load(std::memory_order_relaxed);
    if (team < 2 ||
        (estimate > 0 && (estimate * total < TeamCosts::SerialWorkSeconds ||
                          !heldTeamCosts.forks(team, estimate * total / double(running), running)))) {
      const Clock::time_point start = Clock::now();
      serial();
      secondsPerIndex.store(SecondsSince(start) / total, std::memory_order_relaxed);
      return;
    }

    std::exception_ptr error;
    std::mutex errorMutex;
    // The first loop that threw, or `loops`: written before the barrier that ends that loop, so that
    // every worker reads the same value after it and all leave together.
    std::atomic<size_t> failedLoop(loops);
    // The k-th loop with indices hands out its blocks from counter k % 2; the other one, last used by
    // the loop before, which every worker has left, is reset by worker 0 for the next before the barrier.
    struct alignas(64) Counter {
      std::atomic<size_t> next{0};
    };
    Counter counters[2];
    // The last loop the team runs where it stopped paying (below), or `loops`; written by worker 0
    // before a barrier and read by all after it, as failedLoop.
    std::atomic<size_t> stopAfter(loops);
    std::atomic<int64_t> busy(0);
    unsigned int members = team; // the team the runtime gave, written by worker 0
    double heldIndices = 0;      // indices of the loops the team ran, written by worker 0
    size_t heldLoops = 0;        // and their number, worker 0's count of them at the end
    const Clock::time_point forked = Clock::now();
#pragma omp parallel num_threads(team)
    {
      const unsigned int t = static_cast<unsigned int>(omp_get_thread_num());
      const unsigned int present = static_cast<unsigned int>(omp_get_num_threads());
      if (t == 0) members = present;
      int64_t busyNanoseconds = 0;
      size_t run = 0; // loops with indices so far, the same count on every worker
      // Worker 0's check, every `HeldCheckLoops` loops, that the team is faster than worker 0 alone
      // would be: its own seconds per index times the indices of those loops. Beside other processes
      // a held team waits at every barrier for a member that has lost its processor, and is soon slower.
      Clock::time_point windowStart = forked;
      double windowIndices = 0, ownIndices = 0;
      int64_t ownNanoseconds = 0;
      size_t windowLoops = 0;
      HeldTeamCheck check;
      for (size_t r = 0; r < loops; r++) {
        const size_t n = length(r);
        if (n == 0) continue;
        const Partition partition = PartitionOf(n, threads, blockSize);
        if (t == 0) counters[(run + 1) % 2].next.store(0, std::memory_order_relaxed);
        const auto runBlock = [&](size_t block) {
          const size_t first = block * partition.blockSize;
          const size_t last = first + std::min(partition.blockSize, n - first);
          ownIndices += double(last - first);
          try {
            for (size_t i = first; i < last; i++) f(r, t, i);
          } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error) {
              error = std::current_exception();
              failedLoop.store(r, std::memory_order_relaxed);
            }
          }
        };
        if (t < partition.teamSize) {
          const Clock::time_point start = Clock::now();
          if (partition.blockCount <= present) {
            // No more blocks than members: block t is worker t's, as if each had taken one from the
            // counter, without fifteen threads fighting over its cache line for a few microseconds.
            if (t < partition.blockCount) runBlock(t);
          } else {
            std::atomic<size_t>& next = counters[run % 2].next;
            for (size_t block;
                 (block = next.fetch_add(1, std::memory_order_relaxed)) < partition.blockCount;) {
              if (failedLoop.load(std::memory_order_relaxed) <= r) break;
              runBlock(block);
            }
          }
          const int64_t loopNanoseconds =
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
          busyNanoseconds += loopNanoseconds;
          ownNanoseconds += loopNanoseconds;
        }
        run++;
        if (t == 0) {
          heldIndices += double(n);
          windowIndices += double(n);
          if (++windowLoops == HeldCheckLoops) {
            const Clock::time_point now = Clock::now();
            // Worker 0 took no block of these loops (their teams were smaller): nothing to compare with.
            const double alone = ownIndices > 0 ? 1e-9 * double(ownNanoseconds) / ownIndices * windowIndices
                                                : std::numeric_limits<double>::infinity();
            if (check.leaves(std::chrono::duration<double>(now - windowStart).count(), alone))
              stopAfter.store(r, std::memory_order_relaxed);
            windowStart = now;
            windowIndices = ownIndices = 0;
            ownNanoseconds = 0;
            windowLoops = 0;
          }
        }
        // After the last loop the end of the region is the barrier.
        if (r == lastLoop) break;
#pragma omp barrier
        if (failedLoop.load(std::memory_order_relaxed) <= r || stopAfter.load(std::memory_order_relaxed) <= r)
          break;
      }
      busy.fetch_add(busyNanoseconds, std::memory_order_relaxed);
      if (t == 0) heldLoops = run;
    }
    const double busySeconds = 1e-9 * double(std::max<int64_t>(busy.load(), 1));
    secondsPerIndex.store(busySeconds / heldIndices, std::memory_order_relaxed);
    heldTeamCosts.note(team, (SecondsSince(forked) - busySeconds / members) / double(heldLoops));
    if (error) std::rethrow_exception(error);
    // A team that stopped paying leaves the rest to the loop-by-loop choice of `ParallelFor`, which goes
    // to the calling thread where teams cost more than the work.
    const size_t stop = stopAfter.load(std::memory_order_relaxed);
    for (size_t r = stop + 1; stop < loops && r < loops; r++)
      ParallelFor(
          0, length(r), [&](unsigned int t, size_t i) { f(r, t, i); }, threads, OPEN_MP, DYNAMIC, blockSize);
  }

private:
  using Clock = std::chrono::steady_clock;

  /// What teams of each size have lately cost beyond their share of the work, for every call site.
  static TeamCosts teamCosts;
  /// The same for a loop of `ParallelForSequence`, whose team is forked once for all its loops, and the
  /// work below which such a loop never forks: what a barrier of a team of spinning threads costs.
  static TeamCosts heldTeamCosts;
  static constexpr double HeldLoopWorkSeconds = 5e-6;
  /// Loops after which a held team checks that it still pays.
  static constexpr size_t HeldCheckLoops = 64;

  static double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  /// Ends the process with an "[ERROR]": a loop has at most 2^31 - 1 blocks, the range of the OpenMP
  /// runtime's signed 32-bit loop counter, whichever back-end hands the blocks out.
  [[noreturn]] static void RefuseBlockCount(size_t blockCount);
};

} // namespace Orvel
