#include "Tamber/ThreadPool.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Orvel::ThreadPool;

namespace {

/// Which worker ran each index.
struct Record {
  std::vector<int> worker;
};

/// Keeps the calling thread busy for the given time, as a loop body of known cost.
void BusyFor(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

Record RunLoop(size_t n, unsigned int threads, ThreadPool::ParallelType type = ThreadPool::OPEN_MP,
               ThreadPool::ScheduleType schedule = ThreadPool::DYNAMIC) {
  Record record{std::vector<int>(n, -1)};
  std::vector<std::atomic<int>> calls(n);
  ThreadPool::ParallelFor(
      0, n,
      [&](unsigned int t, size_t i) {
        record.worker[i] = int(t);
        calls[i]++;
      },
      threads, type, schedule);
  for (size_t i = 0; i < n; i++) EXPECT_EQ(calls[i].load(), 1) << i;
  return record;
}

} // namespace

TEST(ThreadPoolTest, BlockPartition) {
  struct Case {
    size_t n;
    unsigned int threads;
    size_t blockSize, blockCount;
    unsigned int team;
  };
  const std::vector<Case> cases = {
      {1000, 4, 128, 8, 4}, {384, 4, 96, 4, 4}, {385, 4, 128, 4, 4}, {1, 8, 1, 1, 1},     {200, 3, 67, 3, 3},
      {5, 8, 1, 5, 5},      {0, 4, 128, 0, 0},  {300, 1, 128, 3, 1}, {300, 0, 128, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", T = " << c.threads);
    const ThreadPool::Partition p = ThreadPool::PartitionOf(c.n, c.threads, 128);
    EXPECT_EQ(p.blockSize, c.blockSize);
    EXPECT_EQ(p.blockCount, c.blockCount);
    EXPECT_EQ(p.teamSize, c.team);

    // The loop uses that partition: every index once, each block on one worker, no worker number at or
    // above the team size.
    const Record record = RunLoop(c.n, c.threads);
    for (size_t i = 0; i < c.n; i++) {
      EXPECT_EQ(record.worker[i], record.worker[i - i % p.blockSize]) << i;
      EXPECT_LT(record.worker[i], int(c.team));
    }
  }
}

TEST(ThreadPoolTest, SerialPathRunsInOrderAsWorkerZero) {
  for (unsigned int threads : {0u, 1u}) {
    std::vector<size_t> order;
    ThreadPool::ParallelFor(
        0, 300,
        [&](unsigned int t, size_t i) {
          EXPECT_EQ(t, 0u);
          order.push_back(i);
        },
        threads);
    ASSERT_EQ(order.size(), 300u);
    for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(order[i], i);
  }
}

TEST(ThreadPoolTest, EmptyRangeCallsNothing) {
  bool called = false;
  ThreadPool::ParallelFor(
      5, 5, [&](unsigned int, size_t) { called = true; }, 8);
  ThreadPool::ParallelFor(
      7, 5, [&](unsigned int, size_t) { called = true; }, 8);
  EXPECT_FALSE(called);
}

TEST(ThreadPoolTest, OtherBackEndsUseTheSamePartition) {
  for (auto type : {ThreadPool::ASYNC, ThreadPool::OPEN_MP})
    for (auto schedule : {ThreadPool::STATIC, ThreadPool::DYNAMIC}) {
      const Record record = RunLoop(1000, 4, type, schedule);
      for (size_t i = 0; i < 1000; i++) {
        EXPECT_EQ(record.worker[i], record.worker[i - i % 128]);
        EXPECT_LT(record.worker[i], 4);
      }
    }
}

TEST(ThreadPoolTest, ExceptionReachesTheCaller) {
  std::atomic<size_t> calls(0);
  EXPECT_THROW(ThreadPool::ParallelFor(
                   0, 100000,
                   [&](unsigned int, size_t i) {
                     calls++;
                     if (i == 500) throw std::runtime_error("body failed");
                   },
                   4),
               std::runtime_error);
  // The hand-out stops after the failure: far fewer than all bodies ran.
  EXPECT_LT(calls.load(), 100000u);
}

TEST(ThreadPoolTest, DefaultThreadCountIsAtLeastOne) {
  EXPECT_GE(ThreadPool::DefaultThreadCount, 1u);
}

namespace {
/// Processors in the calling thread's affinity mask.
unsigned int MaskCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return unsigned(CPU_COUNT(&set));
}
} // namespace

// The child that the death test starts inherits the environment and the affinity mask set here, and
// computes its DefaultThreadCount from them before main.
TEST(ThreadPoolDeathTest, DefaultThreadCountFollowsOmpNumThreadsAndTheAffinityMask) {
  const unsigned int available = std::min(std::thread::hardware_concurrency(), MaskCount());
  struct Case {
    const char* ompNumThreads; // nullptr: unset
    bool oneCpu;               // run the child on one processor
    unsigned int expected;
  };
  const std::vector<Case> cases = {
      {nullptr, false, available},
      {"2", false, std::min(2u, available)},
      {" 3 , 1", false, std::min(3u, available)}, // the first value of a list counts
      {"100000", false, available},               // more than there are: ignored
      {"0", false, available},
      {"two", false, available},
      {"2x", false, available},
      {"99999999999999999999", false, available},
      {nullptr, true, 1},
      {"4", true, 1},
  };
  const char* saved = std::getenv("OMP_NUM_THREADS");
  const std::string savedValue = saved ? saved : "";
  cpu_set_t savedMask;
  ASSERT_EQ(sched_getaffinity(0, sizeof savedMask, &savedMask), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "OMP_NUM_THREADS=" << (c.ompNumThreads ? c.ompNumThreads : "(unset)")
                                    << (c.oneCpu ? ", one processor" : ""));
    if (c.ompNumThreads)
      setenv("OMP_NUM_THREADS", c.ompNumThreads, 1);
    else
      unsetenv("OMP_NUM_THREADS");
    if (c.oneCpu) {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &savedMask)) {
          CPU_SET(cpu, &one);
          break;
        }
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    EXPECT_EXIT(
        {
          std::fprintf(stderr, "threads %u\n", ThreadPool::DefaultThreadCount);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "threads " + std::to_string(c.expected) + "\n");
    ASSERT_EQ(sched_setaffinity(0, sizeof savedMask, &savedMask), 0);
  }
  if (saved)
    setenv("OMP_NUM_THREADS", savedValue.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
}

// With T = 8 and n = 5 the team is five workers: all five must be inside the body at once (each waits at
// a barrier for the others) and the runtime is asked for five threads, not eight. This is the call
// site's first call, which forks whatever the machine's load.
TEST(ThreadPoolTest, ShortRangeForksOneWorkerPerBlock) {
  std::mutex mutex;
  std::condition_variable allThere;
  unsigned int arrived = 0;
  std::vector<int> met(5, 0), teamSize(5, 0), worker(5, -1);
  ThreadPool::ParallelFor(
      0, 5,
      [&](unsigned int t, size_t i) {
        worker[i] = int(t);
        teamSize[i] = omp_get_num_threads();
        std::unique_lock<std::mutex> lock(mutex);
        if (++arrived == 5) allThere.notify_all();
        met[i] = allThere.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == 5; });
      },
      8);
  for (int i = 0; i < 5; i++) {
    EXPECT_TRUE(met[i]) << "index " << i << " waited in vain for the other workers";
    EXPECT_EQ(teamSize[i], 5) << i;
  }
  std::vector<int> sorted = worker;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A loop whose whole range costs less than waking a team runs on the calling thread once the call site
// has seen what an index costs; at the same call site, a range of dear indices forks again as soon as a
// call has measured them.
TEST(ThreadPoolTest, CheapRangeRunsOnTheCallingThread) {
  const auto run = [](size_t n, std::chrono::microseconds bodyTime) {
    std::vector<int> worker(n, -1);
    ThreadPool::ParallelFor(
        0, n,
        [&](unsigned int t, size_t i) {
          BusyFor(bodyTime);
          worker[i] = int(t);
        },
        8);
    return worker;
  };
  run(64, std::chrono::microseconds(0)); // the first call of a call site forks and measures
  // A worker that another process preempts inside its blocks makes one call's estimate dear, so a few
  // tries are allowed on a loaded machine.
  bool serial = false;
  for (int attempt = 0; attempt < 10 && !serial; attempt++)
    serial = run(16, std::chrono::microseconds(0)) == std::vector<int>(16, 0);
  EXPECT_TRUE(serial);
  // Still the cheap estimate: serial, and it measures 5 ms an index.
  EXPECT_EQ(run(16, std::chrono::microseconds(5000)), std::vector<int>(16, 0));
  const std::vector<int> dear = run(16, std::chrono::microseconds(5000));
  EXPECT_GT(*std::max_element(dear.begin(), dear.end()), 0);
}

// A call site whose team was made to look dear once (a worker that lost its processor for 50 ms
// inside its block) keeps forking its team: the next calls measure the work again.
TEST(ThreadPoolTest, OnePreemptedTeamDoesNotSendTheSiteToTheCallingThread) {
  const auto run = [](bool preempted) {
    std::vector<int> worker(64, -1);
    ThreadPool::ParallelFor(
        0, worker.size(),
        [&](unsigned int t, size_t i) {
          BusyFor(std::chrono::microseconds(preempted && i == 0 ? 50000 : 1000));
          worker[i] = int(t);
        },
        4);
    return *std::max_element(worker.begin(), worker.end()) > 0;
  };
  // 64 ms of work: a team of four pays for itself many times over, even on a loaded machine or under a
  // sanitizer whose teams cost milliseconds.
  for (int call = 0; call < 5; call++) run(false);
  run(true);
  int onTeam = 0;
  for (int call = 0; call < 5; call++) onTeam += run(false);
  EXPECT_GE(onTeam, 4);
}

// A runtime that gives fewer threads than asked (here: a loop inside a parallel region, whose nested
// team has one thread) still runs every index exactly once, with either schedule.
TEST(ThreadPoolTest, SmallerTeamThanAskedRunsEveryIndex) {
  for (auto schedule : {ThreadPool::STATIC, ThreadPool::DYNAMIC}) {
    std::vector<std::atomic<int>> calls(1000);
#pragma omp parallel num_threads(2)
    {
      if (omp_get_thread_num() == 0)
        ThreadPool::ParallelFor(
            0, calls.size(),
            [&](unsigned int, size_t i) {
              BusyFor(std::chrono::microseconds(10));
              calls[i]++;
            },
            4, ThreadPool::OPEN_MP, schedule);
    }
    for (size_t i = 0; i < calls.size(); i++) ASSERT_EQ(calls[i].load(), 1) << i;
  }
}

// Idle workers sleep soon instead of spinning through the caller's serial work: while the calling
// thread sleeps after a loop, the process uses a small fraction of the CPU time that spinning workers
// would take (the runtime's own default spins for over ten milliseconds per thread).
TEST(ThreadPoolTest, IdleWorkersSleepSoon) {
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  const char* spinCount = std::getenv("GOMP_SPINCOUNT");
  if ((policy && std::string(policy) != "passive" && std::string(policy) != "PASSIVE") ||
      (spinCount && std::strtoull(spinCount, nullptr, 10) > 10000))
    GTEST_SKIP() << "the environment asks the runtime to spin";
  const auto cpuSeconds = [] {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  double idleCpu = 0;
  for (int round = 0; round < 10; round++) {
    std::vector<double> sink(8, 0.0);
    ThreadPool::ParallelFor(
        0, 8 * 128,
        [&](unsigned int t, size_t i) {
          BusyFor(std::chrono::microseconds(1));
          sink[t] += double(i);
        },
        8);
    const double before = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    idleCpu += cpuSeconds() - before;
  }
  // Seven idle workers spinning 10 ms each would use 0.7 s over the ten rounds.
  EXPECT_LT(idleCpu, 0.1);
}

// A sequence of loops on one held team: for every table row, each loop is cut as a loop of its own would
// be (each index once, one worker per block, worker numbers below the loop's team), and no index of a loop
// starts before every index of the loop before it has finished. Bodies cost 20 us, so that the loops
// fork; at least one row must have run on more than the calling thread.
TEST(ThreadPoolTest, SequenceRunsEachLoopAsItsOwnLoopInOrder) {
  struct Case {
    std::vector<size_t> lengths;
    unsigned int threads;
  };
  const std::vector<Case> cases = {
      {{1000, 5, 0, 385, 1, 0, 0, 200, 1000}, 4},
      {{64, 125, 64, 100, 64, 125, 64, 100}, 15},
      {{5, 5, 5, 5}, 8},
      {{0, 0, 3}, 8},
  };
  bool forked = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "T = " << c.threads << ", " << c.lengths.size() << " loops");
    const size_t loops = c.lengths.size();
    std::vector<std::vector<int>> worker(loops), calls(loops);
    std::vector<std::vector<size_t>> order(loops); // when each index ran, counted over the whole call
    std::atomic<size_t> clock(0);
    std::vector<std::atomic<size_t>> done(loops);
    std::vector<size_t> previous(loops, loops); // the loop with indices before each, `loops` if none
    for (size_t r = 0, last = loops; r < loops; r++) {
      worker[r].assign(c.lengths[r], -1);
      calls[r].assign(c.lengths[r], 0);
      order[r].assign(c.lengths[r], 0);
      previous[r] = last;
      if (c.lengths[r] > 0) last = r;
    }
    std::atomic<int> early(0);
    ThreadPool::ParallelForSequence(
        loops, [&](size_t r) { return c.lengths[r]; },
        [&](size_t r, unsigned int t, size_t i) {
          if (previous[r] < loops && done[previous[r]].load() != c.lengths[previous[r]]) early++;
          BusyFor(std::chrono::microseconds(20));
          worker[r][i] = int(t);
          calls[r][i]++;
          order[r][i] = clock++;
          done[r]++;
        },
        c.threads);
    EXPECT_EQ(early.load(), 0) << "a loop started before the one before it had finished";
    for (size_t r = 0; r < loops; r++) {
      const ThreadPool::Partition partition = ThreadPool::PartitionOf(c.lengths[r], c.threads, 128);
      for (size_t i = 0; i < c.lengths[r]; i++) {
        ASSERT_EQ(calls[r][i], 1) << "loop " << r << ", index " << i;
        ASSERT_LT(worker[r][i], int(partition.teamSize)) << "loop " << r << ", index " << i;
        ASSERT_EQ(worker[r][i], worker[r][i - i % partition.blockSize]) << "loop " << r << ", index " << i;
        if (i % partition.blockSize) {
          ASSERT_GT(order[r][i], order[r][i - 1]) << "loop " << r << ", index " << i;
        }
        forked |= worker[r][i] > 0;
      }
    }
  }
  EXPECT_TRUE(forked);
}

// A sequence with fewer than two threads runs every loop on the calling thread, in order, as worker 0;
// one whose loops are all empty calls nothing.
TEST(ThreadPoolTest, SequenceSerialPathAndEmptyLoops) {
  std::vector<std::pair<size_t, size_t>> order;
  ThreadPool::ParallelForSequence(
      3, [](size_t r) { return r + 1; },
      [&](size_t r, unsigned int t, size_t i) {
        EXPECT_EQ(t, 0u);
        order.emplace_back(r, i);
      },
      1);
  EXPECT_EQ(order, (std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}}));
  bool called = false;
  ThreadPool::ParallelForSequence(
      4, [](size_t) { return size_t(0); }, [&](size_t, unsigned int, size_t) { called = true; }, 8);
  ThreadPool::ParallelForSequence(
      0, [](size_t) { return size_t(1); }, [&](size_t, unsigned int, size_t) { called = true; }, 8);
  EXPECT_FALSE(called);
}

// A sequence inside a parallel region gets a team of one thread from the runtime: every index of every
// loop still runs once, through the counter, though the loops have more blocks than the team members.
TEST(ThreadPoolTest, SequenceOnASmallerTeamRunsEveryIndex) {
  std::vector<std::vector<std::atomic<int>>> calls(3);
  for (auto& loop : calls) loop = std::vector<std::atomic<int>>(40);
  std::atomic<int> largestTeam(0);
#pragma omp parallel num_threads(2)
  {
    if (omp_get_thread_num() == 0)
      ThreadPool::ParallelForSequence(
          calls.size(), [&](size_t r) { return calls[r].size(); },
          [&](size_t r, unsigned int, size_t i) {
            BusyFor(std::chrono::microseconds(10));
            calls[r][i]++;
            int team = omp_get_num_threads();
            for (int seen = largestTeam.load();
                 team > seen && !largestTeam.compare_exchange_weak(seen, team);) {
            }
          },
          8);
  }
  if (largestTeam.load() > 1) GTEST_SKIP() << "the runtime allows nested teams here";
  for (size_t r = 0; r < calls.size(); r++)
    for (size_t i = 0; i < calls[r].size(); i++) ASSERT_EQ(calls[r][i].load(), 1) << r << ", " << i;
}

// An exception thrown in one loop of a sequence reaches the caller, on the counter's path and on the
// one-block-per-worker path, in a middle loop and in the last: the team does not wait for ever at a
// barrier, the loops before it ran whole, and no loop after it starts.
TEST(ThreadPoolTest, SequenceExceptionEndsTheLaterLoops) {
  struct Case {
    size_t length;
    unsigned int threads;
    size_t failingLoop, failingIndex;
  };
  const std::vector<Case> cases = {{1000, 4, 2, 500}, {5, 8, 2, 3}, {1000, 4, 5, 999}, {5, 8, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n = " << c.length << ", T = " << c.threads << ", loop "
                                    << c.failingLoop);
    std::vector<std::atomic<size_t>> calls(6);
    EXPECT_THROW(ThreadPool::ParallelForSequence(
                     calls.size(), [&](size_t) { return c.length; },
                     [&](size_t r, unsigned int, size_t i) {
                       calls[r]++;
                       if (r == c.failingLoop && i == c.failingIndex) throw std::runtime_error("body failed");
                     },
                     c.threads),
                 std::runtime_error);
    for (size_t r = 0; r < c.failingLoop; r++) EXPECT_EQ(calls[r].load(), c.length) << r;
    for (size_t r = c.failingLoop + 1; r < calls.size(); r++) EXPECT_EQ(calls[r].load(), 0u) << r;
  }
}

// A held team slower than its worker 0 alone (here its other members take 200 us an index, worker 0
// nothing, as if they had lost their processors) stops after its second check and leaves the loops after
// it to one ParallelFor each, whose teams are cut for their length: a loop of 8 indices there gets 3
// workers or the calling thread, never the held team of 8.
TEST(ThreadPoolTest, SequenceLeavesATeamThatStoppedPaying) {
  const size_t loops = 400;
  std::vector<std::atomic<int>> teamSeen(loops);
  std::vector<std::atomic<int>> calls(loops * 8);
  ThreadPool::ParallelForSequence(
      loops, [](size_t) { return size_t(8); },
      [&](size_t r, unsigned int t, size_t i) {
        if (t > 0) BusyFor(std::chrono::microseconds(200));
        calls[8 * r + i]++;
        const int team = omp_get_num_threads();
        for (int seen = teamSeen[r].load(); team > seen && !teamSeen[r].compare_exchange_weak(seen, team);) {
        }
      },
      8);
  for (size_t k = 0; k < calls.size(); k++) ASSERT_EQ(calls[k].load(), 1) << k;
  EXPECT_EQ(teamSeen[0].load(), 8) << "the sequence did not start on its held team";
  // It leaves after its second slow check in a row, at the latest after one more.
  for (size_t r = 3 * 64; r < loops; r++)
    ASSERT_LT(teamSeen[r].load(), 8) << "loop " << r << " still on the held team";
}

// A held team leaves after two slow windows in a row, not after one slow window among fast ones.
TEST(ThreadPoolTest, HeldTeamLeavesAfterTwoSlowWindowsInARow) {
  struct Case {
    std::vector<double> teamSeconds; // per window, against 1 s alone
    int leavesAfter;                 // the window after which the team leaves, -1 for none
  };
  const Case cases[] = {
      {{0.2, 5.0, 0.2, 5.0, 0.2}, -1}, // held up once now and then
      {{0.2, 5.0, 5.0, 0.2}, 2},       // slow twice in a row
      {{5.0, 5.0}, 1},                 // slow from the start
      {{1.0, 1.0, 1.0}, -1},           // exactly as fast as one thread is not slower
  };
  for (const Case& c : cases) {
    ThreadPool::HeldTeamCheck check;
    int left = -1;
    for (size_t w = 0; w < c.teamSeconds.size() && left < 0; w++)
      if (check.leaves(c.teamSeconds[w], 1.0)) left = int(w);
    EXPECT_EQ(left, c.leavesAfter) << c.teamSeconds.size() << " windows, first " << c.teamSeconds[0];
  }
}

// A sequence whose whole work is less than one fork and join runs on the calling thread once its call
// site has seen what an index costs, even where each of its loops (two of four 2 us indices) would pay
// on a held team.
TEST(ThreadPoolTest, CheapSequenceRunsOnTheCallingThread) {
  const auto run = [] {
    std::vector<int> worker(8, -1);
    ThreadPool::ParallelForSequence(
        2, [](size_t) { return size_t(4); },
        [&](size_t r, unsigned int t, size_t i) {
          BusyFor(std::chrono::microseconds(2));
          worker[4 * r + i] = int(t);
        },
        8);
    return worker == std::vector<int>(8, 0);
  };
  // Loops of four workers on a held team are measured cheap first, at another call site: the
  // calling thread is chosen for the sequence's whole work, not for what its loops cost.
  ThreadPool::ParallelForSequence(
      100, [](size_t) { return size_t(4); },
      [](size_t, unsigned int, size_t) { BusyFor(std::chrono::microseconds(50)); }, 8);
  run(); // the first call of a call site forks and measures
  // A worker preempted inside its block makes one call's estimate dear, so a few tries are allowed.
  bool serial = false;
  for (int attempt = 0; attempt < 10 && !serial; attempt++) serial = run();
  EXPECT_TRUE(serial);
}

TEST(ThreadPoolDeathTest, RefusesMoreBlocksThanTheRuntimeCounts) {
  struct Case {
    size_t n;
    const char* message;
  };
  // The second range is so large that rounding its block count up in n + blockSize - 1 would wrap to 0.
  const std::vector<Case> cases = {
      {(size_t(INT_MAX) + 1) * 128, "Too many blocks for one parallel loop: 2147483648"},
      {SIZE_MAX, "Too many blocks for one parallel loop: 144115188075855872"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(ThreadPool::ParallelFor(
                    0, c.n, [](unsigned int, size_t) {}, 2),
                testing::ExitedWithCode(1), c.message);
}
