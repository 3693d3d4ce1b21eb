#include "Tamber/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using Orvel::ThreadPool;

namespace {

/// Which worker ran each index.
struct Record {
  std::vector<int> worker;
};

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

TEST(ThreadPoolDeathTest, RefusesMoreBlocksThanTheRuntimeCounts) {
  const size_t n = (size_t(INT_MAX) + 1) * 128;
  EXPECT_EXIT(ThreadPool::ParallelFor(
                  0, n, [](unsigned int, size_t) {}, 2),
              testing::ExitedWithCode(1), "Too many blocks for one parallel loop: 2147483648");
}
