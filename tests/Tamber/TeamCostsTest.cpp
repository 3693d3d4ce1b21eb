#include "Tamber/TeamCosts.h"

#include "Tamber/ThreadPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Orvel::TeamCosts;
using Orvel::ThreadPool;

namespace {

/// A model machine: a team of T' workers costs `perWorker` seconds a worker beyond its share of the
/// work, and an index costs `perIndex` seconds on any thread.
struct Machine {
  double perIndex;
  double perWorker;
};

/// Records in `site` what a loop of n indices cost on the team that thread count `ask` gives.
void RunTeam(TeamCosts& costs, TeamCosts::Site& site, const Machine& machine, size_t n, unsigned int ask,
             unsigned int threads) {
  const unsigned int team = ThreadPool::PartitionOf(n, ask, 128).teamSize;
  const double busy = machine.perIndex * double(n);
  costs.noteTeam(site, n, ask, threads, team, machine.perWorker * team + busy / team, busy);
}

/// Records every rung's team once, largest first (a team larger than the last one forked also pays
/// for thread starts, and its overhead is not recorded), then one run on the calling thread.
void MeasureEveryRung(TeamCosts& costs, TeamCosts::Site& site, const Machine& machine, size_t n,
                      unsigned int threads) {
  std::vector<unsigned int> asks;
  for (unsigned int r = 0; asks.empty() || asks.back() != threads; r++)
    asks.push_back(TeamCosts::RungThreads(r, threads));
  for (auto ask = asks.rbegin(); ask != asks.rend(); ++ask) RunTeam(costs, site, machine, n, *ask, threads);
  costs.noteSerial(site, n, machine.perIndex * double(n));
}

/// One decision and the run it chose, recorded as the parallel loop records it; returns the choice.
unsigned int Step(TeamCosts& costs, TeamCosts::Site& site, const Machine& machine, size_t n,
                  unsigned int threads) {
  const unsigned int ask = costs.choose(site, n, threads, 128);
  if (ask < 2)
    costs.noteSerial(site, n, machine.perIndex * double(n));
  else
    RunTeam(costs, site, machine, n, ask, threads);
  return ask;
}

} // namespace

TEST(TeamCostsTest, LadderOfThreadCounts) {
  std::vector<unsigned int> rungs;
  for (unsigned int r = 0; r < TeamCosts::MaxRungs; r++) {
    rungs.push_back(TeamCosts::RungThreads(r, 15));
    EXPECT_EQ(TeamCosts::RungOf(rungs.back(), 15), std::min(r, 6u)) << r;
    if (rungs.back() == 15) break;
  }
  EXPECT_EQ(rungs, (std::vector<unsigned int>{2, 3, 4, 6, 8, 12, 15}));
  EXPECT_EQ(TeamCosts::RungThreads(TeamCosts::MaxRungs - 1, ~0u), 1u << 29);
  EXPECT_EQ(TeamCosts::RungThreads(TeamCosts::MaxRungs - 2, ~0u), 3u << 27);
  EXPECT_EQ(TeamCosts::RungOf(~0u, ~0u), TeamCosts::MaxRungs - 1);
}

// The choice on the partition: what the loop forks is the partition for the count chosen, never a
// larger team than the partition for the requested count, and the count the cheapest team needs.
TEST(TeamCostsTest, TeamFitsTheWork) {
  struct Case {
    size_t n;
    unsigned int threads;
    Machine machine;
    unsigned int smallest, largest; // the range the settled choice must lie in
  };
  const std::vector<Case> cases = {
      {20, 15, {1e-6, 2e-6}, 1, 1},       // 20 us of work: below the serial bound
      {100000, 15, {1e-6, 2e-6}, 15, 15}, // 0.1 s: every thread pays
      {80, 15, {1e-6, 2e-6}, 4, 12},      // 80 us: a few workers of ~10 us each
      {2000, 15, {1e-6, 1e-3}, 1, 1},     // teams that cost more than their work
      {5, 8, {1e-3, 2e-6}, 5, 8},         // five dear indices: one worker each (T' = 5)
      {100000, 4, {1e-6, 2e-6}, 4, 4},    // never more than asked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", T = " << c.threads);
    TeamCosts costs;
    TeamCosts::Site site;
    EXPECT_EQ(costs.choose(site, c.n, c.threads, 128), c.threads) << "nothing measured: the full team";
    MeasureEveryRung(costs, site, c.machine, c.n, c.threads);
    unsigned int ask = 0;
    for (int decision = 0; decision < 50; decision++) ask = Step(costs, site, c.machine, c.n, c.threads);
    EXPECT_GE(ask, c.smallest);
    EXPECT_LE(ask, c.largest);
    const unsigned int team = ThreadPool::PartitionOf(c.n, ask, 128).teamSize;
    EXPECT_LE(team, ThreadPool::PartitionOf(c.n, c.threads, 128).teamSize);
  }
}

// Teams made to look dear (as if every worker had been preempted for a second): after recent cheap
// measurements one such measurement is not enough to leave the team, since a figure rises by at most
// an eighth per measurement. A site that takes it as it comes (figures measured long ago) goes to the
// calling thread, and back to its team within a bounded number of decisions, where it stays.
TEST(TeamCostsTest, DearTeamsAreTriedAgain) {
  const Machine machine{1e-6, 2e-6}, dear{1e-6, 1.0};
  const size_t n = 4000; // 4 ms of work
  {
    TeamCosts costs;
    TeamCosts::Site site;
    MeasureEveryRung(costs, site, machine, n, 8);
    for (int decision = 0; decision < 20; decision++) Step(costs, site, machine, n, 8);
    const unsigned int ask = costs.choose(site, n, 8, 128);
    ASSERT_GT(ask, 1u);
    RunTeam(costs, site, dear, n, ask, 8);
    EXPECT_GT(costs.choose(site, n, 8, 128), 1u);
  }
  TeamCosts costs;
  TeamCosts::Site site;
  MeasureEveryRung(costs, site, dear, n, 8);
  ASSERT_EQ(costs.choose(site, n, 8, 128), 1u);
  int decisions = 1;
  while (Step(costs, site, machine, n, 8) < 2 && decisions < 100000) decisions++;
  EXPECT_LT(decisions, int(40 * TeamCosts::HalfLife)) << "the team was not tried again";
  int onTeam = 0;
  for (int decision = 0; decision < 100; decision++) onTeam += Step(costs, site, machine, n, 8) >= 2;
  EXPECT_GE(onTeam, 95);
}

// One preempted worker (a team that took 100 times its usual time) and one slow run on the calling
// thread do not change the decision.
TEST(TeamCostsTest, OneSlowMeasurementDoesNotMoveTheChoice) {
  const Machine machine{1e-6, 2e-6};
  {
    const size_t n = 4000;
    TeamCosts costs;
    TeamCosts::Site site;
    costs.noteSerial(site, n, 0.004);
    unsigned int ask = 0;
    for (int decision = 0; decision < 50; decision++) ask = Step(costs, site, machine, n, 8);
    ASSERT_GE(ask, 2u);
    const unsigned int team = ThreadPool::PartitionOf(n, ask, 128).teamSize;
    costs.noteTeam(site, n, ask, 8, team, 100 * (0.004 / team + 2e-6 * team), 0.004);
    EXPECT_EQ(costs.choose(site, n, 8, 128), ask);
  }
  {
    const size_t n = 20; // 20 us of work: the calling thread's
    TeamCosts costs;
    TeamCosts::Site site;
    for (int decision = 0; decision < 10; decision++) Step(costs, site, machine, n, 8);
    costs.noteSerial(site, n, 0.01); // preempted once
    EXPECT_EQ(costs.choose(site, n, 8, 128), 1u);
  }
}
