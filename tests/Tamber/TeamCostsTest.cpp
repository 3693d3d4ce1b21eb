#include "Tamber/TeamCosts.h"

#include "Tamber/ThreadPool.h"

#include <gtest/gtest.h>

#include <vector>

using Orvel::TeamCosts;
using Orvel::ThreadPool;

// The team a range gets is a team of the partition for its thread count: exactly that many workers,
// each with whole blocks, growing with the length of the range and never larger than asked for.
TEST(TeamCostsTest, TeamFitsTheRange) {
  struct Case {
    size_t n;
    unsigned int threads, team;
  };
  const std::vector<Case> cases = {
      {1, 15, 1},   {2, 15, 1},     {3, 15, 2},      {12, 15, 3}, {18, 15, 4}, {64, 15, 8},
      {125, 15, 8}, {133, 15, 12},  {211, 15, 15},   {5, 8, 2},   {57, 8, 8},  {100000, 8, 8},
      {1000, 4, 4}, {2000, 64, 32}, {10000, 64, 64}, {3, 2, 2},   {1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", T = " << c.threads);
    EXPECT_EQ(TeamCosts::TeamFor(c.n, c.threads, 128), c.team);
  }
  for (unsigned int threads : {2u, 3u, 8u, 15u, 64u}) {
    unsigned int previous = 1;
    for (size_t n = 1; n <= 20000; n++) {
      const unsigned int ask = TeamCosts::TeamFor(n, threads, 128);
      ASSERT_LE(ask, threads) << n;
      ASSERT_GE(ask, previous) << "a longer range got a smaller team: n = " << n << ", T = " << threads;
      if (ask >= 2) {
        ASSERT_EQ(ThreadPool::PartitionOf(n, ask, 128).teamSize, ask) << n;
      }
      previous = ask;
    }
    EXPECT_EQ(previous, threads);
  }
}

// Whether a loop forks: not below the serial bound, not where teams of its size cost more than its
// work; and a team size made to look dear (as if its workers had lost their processors for a second)
// is tried again within a bounded number of decisions, and measured afresh.
TEST(TeamCostsTest, DearTeamsAreTriedAgain) {
  TeamCosts costs(16);
  EXPECT_FALSE(costs.forks(8, 10e-6));
  EXPECT_TRUE(costs.forks(8, 100e-6));
  EXPECT_FALSE(costs.forks(1, 1.0));
  EXPECT_TRUE(costs.forks(32, 1e-9)) << "teams beyond the modelled ones are not judged";

  costs.note(8, 1.0);
  EXPECT_FALSE(costs.forks(8, 100e-6));
  EXPECT_TRUE(costs.forks(4, 100e-6)) << "each team size has a figure of its own";
  int decisions = 1;
  while (!costs.forks(8, 100e-6) && decisions < 1000000) decisions++;
  EXPECT_LT(decisions, int(20 * TeamCosts::HalfLife)) << "the dear team was not tried again";
  // Measured again at its usual cost, it stays in use.
  costs.note(8, 5e-6);
  int forked = 0;
  for (int decision = 0; decision < 1000; decision++) {
    const bool forks = costs.forks(8, 100e-6);
    forked += forks;
    if (forks) costs.note(8, 5e-6);
  }
  EXPECT_EQ(forked, 1000);
  EXPECT_NEAR(costs.overhead(8), 5e-6, 0.2e-6);

  // One choice for a sequence of many loops counts as that many decisions: it goes by the figure as it
  // stands, and the choice after it sees the figure faded as far as those loops one by one would have.
  costs.note(8, 1.0);
  EXPECT_FALSE(costs.forks(8, 100e-6, 20 * TeamCosts::HalfLife)) << "a long sequence went by a faded figure";
  EXPECT_TRUE(costs.forks(8, 100e-6, 1)) << "the sequence on the calling thread did not fade the figure";
}

// Between refreshes a figure is a moving average: one dear team among cheap ones moves it by an eighth.
TEST(TeamCostsTest, OneDearTeamMovesTheFigureByAnEighth) {
  TeamCosts costs(16);
  costs.note(6, 10e-6);
  costs.note(6, 810e-6);
  EXPECT_NEAR(costs.overhead(6), 110e-6, 1e-9);
  EXPECT_TRUE(costs.forks(6, 200e-6));
  // The serial bound is the instance's own: a held team's loops pay from a few microseconds on.
  TeamCosts held(16, 5e-6);
  EXPECT_TRUE(held.forks(6, 10e-6));
  EXPECT_FALSE(held.forks(6, 4e-6));
}
