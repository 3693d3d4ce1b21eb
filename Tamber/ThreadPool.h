#pragma once

#include <omp.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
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

  /// Number of hardware threads, fixed before main; at least 1 even where the platform reports 0, so
  /// per-worker scratch sized by it is never empty.
  static const unsigned int DefaultThreadCount;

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
  static Partition PartitionOf(size_t n, unsigned int threads, size_t blockSize) {
    if (n == 0) return {blockSize, 0, 0};
    if (blockSize == 0) blockSize = 1;
    if (threads < 2) return {blockSize, (n + blockSize - 1) / blockSize, 1};
    if (n <= size_t(threads - 1) * blockSize) {
      const size_t b = (n + threads - 1) / threads;
      const size_t blocks = (n + b - 1) / b;
      return {b, blocks, static_cast<unsigned int>(blocks)};
    }
    return {blockSize, (n + blockSize - 1) / blockSize, threads};
  }

  /// Calls f(t, i) once for every i in [begin, end), t being the worker number (below the team size, 0 on
  /// the serial path). All indices of one block go to one worker in ascending order; which worker gets
  /// which block is not fixed. Everything f did is visible when the call returns. An exception thrown by
  /// f stops the hand-out of further blocks and is rethrown on the calling thread after the join.
  template <typename F>
  static void ParallelFor(size_t begin, size_t end, F&& f, unsigned int threads = DefaultThreadCount,
                          ParallelType parallelType = OPEN_MP, ScheduleType schedule = DYNAMIC,
                          size_t blockSize = 128) {
    if (end <= begin) return;
    const size_t n = end - begin;
    if (threads < 2 || parallelType == NONE) {
      for (size_t i = begin; i < end; i++) f(0u, i);
      return;
    }
    const Partition partition = PartitionOf(n, threads, blockSize);
    if (partition.blockCount > size_t(INT_MAX)) RefuseBlockCount(partition.blockCount);

    std::exception_ptr error;
    std::mutex errorMutex;
    std::atomic<bool> failed(false);
    auto runBlock = [&](unsigned int t, size_t block) {
      if (failed.load(std::memory_order_relaxed)) return;
      const size_t first = begin + block * partition.blockSize;
      const size_t last = first + partition.blockSize < end ? first + partition.blockSize : end;
      try {
        for (size_t i = first; i < last; i++) f(t, i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    };

    // Worker t takes blocks until none is left: the next block not yet taken (dynamic), or every
    // teamSize-th block from its own number on (static). The counter has a cache line of its own, so that
    // taking a block does not evict what every block reads (the partition, the failure flag).
    alignas(64) std::atomic<size_t> nextBlock(0);
    auto worker = [&](unsigned int t) {
      if (schedule == DYNAMIC) {
        for (size_t block; (block = nextBlock.fetch_add(1, std::memory_order_relaxed)) < partition.blockCount;)
          runBlock(t, block);
      } else {
        for (size_t block = t; block < partition.blockCount; block += partition.teamSize) runBlock(t, block);
      }
    };
    if (partition.teamSize == 1) {
      // One block: the calling thread is the whole team, so nothing is forked.
      worker(0);
    } else if (parallelType == OPEN_MP) {
      // The runtime's team always has `threads` members and only the first teamSize of them take
      // blocks. Asking the runtime for teamSize threads would run the same loop, but libgomp ends the
      // surplus threads of its pool whenever a region asks for fewer threads than the one before and
      // starts them again for the next larger one; on the solver's coarse levels, where colour classes of
      // a few functions give a different team size from loop to loop, that cost far more than the work.
#pragma omp parallel num_threads(threads)
      {
        const unsigned int t = static_cast<unsigned int>(omp_get_thread_num());
        if (t < partition.teamSize) worker(t);
      }
    } else {
      // ASYNC: a team of standard threads; the calling thread is worker 0.
      std::vector<std::thread> team;
      team.reserve(partition.teamSize - 1);
      for (unsigned int t = 1; t < partition.teamSize; t++) team.emplace_back(worker, t);
      worker(0);
      for (std::thread& thread : team) thread.join();
    }
    if (error) std::rethrow_exception(error);
  }

private:
  /// Ends the process with an "[ERROR]": a loop has at most 2^31 - 1 blocks, the range of the OpenMP
  /// runtime's signed 32-bit loop counter, whichever back-end hands the blocks out.
  [[noreturn]] static void RefuseBlockCount(size_t blockCount);
};

} // namespace Orvel
