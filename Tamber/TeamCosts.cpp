#include "Tamber/TeamCosts.h"

#include "Tamber/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace Orvel {

namespace {

constexpr std::memory_order Relaxed = std::memory_order_relaxed;

/// The thread count of rung r of the endless ladder 2, 3, 4, 6, 8, 12, ...; saturates beyond 2^31.
uint64_t Ladder(unsigned int rung) {
  const unsigned int shift = std::min(rung / 2, 31u);
  return rung % 2 == 0 ? uint64_t(2) << shift : uint64_t(3) << shift;
}

/// `average` moved towards `sample` by the moving-average rule, or replaced by it where there was none
/// or it was measured more than `HalfLife` decisions ago.
double Follow(double average, double sample, uint64_t age) {
  if (average <= 0 || age > TeamCosts::HalfLife) return sample;
  return average +
         std::min((sample - average) * TeamCosts::AverageWeight, average * TeamCosts::AverageWeight);
}

} // namespace

unsigned int TeamCosts::RungThreads(unsigned int rung, unsigned int threads) {
  return unsigned(std::min<uint64_t>(Ladder(rung), threads));
}

unsigned int TeamCosts::RungOf(unsigned int ask, unsigned int threads) {
  unsigned int rung = 0;
  while (rung + 1 < MaxRungs && Ladder(rung) < std::min(ask, threads)) rung++;
  return rung;
}

unsigned int TeamCosts::choose(Site& site, size_t n, unsigned int threads, size_t blockSize) {
  const uint64_t now = decisions.fetch_add(1, Relaxed) + 1;
  if (ThreadPool::PartitionOf(n, threads, blockSize).teamSize < 2) return 1;
  const double lastSerial = site.serial[0].load(Relaxed), otherSerial = site.serial[1].load(Relaxed);
  double serial = otherSerial > 0 ? std::min(lastSerial, otherSerial) : lastSerial;
  if (serial <= 0) serial = site.work.load(Relaxed);
  if (serial <= 0) return threads; // nothing measured yet
  const double serialWork = serial * double(n);
  if (serialWork < SerialWorkSeconds) return 1;

  const unsigned int previous = last.load(Relaxed);
  unsigned int best = 1;
  double bestSeconds = serialWork;
  unsigned int triedTeam = 0;
  for (unsigned int rung = 0;; rung++) {
    const unsigned int ask = RungThreads(rung, threads);
    const unsigned int team = ThreadPool::PartitionOf(n, ask, blockSize).teamSize;
    if (team >= 2 && team != triedTeam) {
      triedTeam = team;
      // A rung not measured yet counts as a perfect share of the work; one measured long ago nearly so.
      const uint64_t at = site.measuredAt[rung].load(Relaxed);
      const double fade = std::exp2(-double(now > at ? now - at : 0) / double(HalfLife));
      const double perIndex = std::max(site.perIndex[rung].load(Relaxed), serial);
      const unsigned int change = previous == 0 ? 0 : team > previous ? team - previous : previous - team;
      const double seconds =
          serialWork / double(team) +
          fade * (site.overhead[rung].load(Relaxed) + (perIndex - serial) * double(n) / double(team)) +
          TeamChangeSeconds * double(change);
      if (seconds < bestSeconds) {
        best = ask;
        bestSeconds = seconds;
      }
    }
    if (ask == threads || rung + 1 == MaxRungs) break;
  }
  return best;
}

void TeamCosts::noteSerial(Site& site, size_t n, double seconds) {
  site.serial[1].store(site.serial[0].load(Relaxed), Relaxed);
  site.serial[0].store(std::max(seconds, 1e-12) / double(n), Relaxed);
}

void TeamCosts::noteTeam(Site& site, size_t n, unsigned int ask, unsigned int threads, unsigned int team,
                         double wallSeconds, double busySeconds) {
  const uint64_t now = decisions.load(Relaxed);
  const unsigned int previous = last.exchange(team, Relaxed);
  const double work = std::max(busySeconds, 1e-12) / double(n);
  site.work.store(Follow(site.work.load(Relaxed), work, 0), Relaxed);
  const unsigned int rung = RungOf(ask, threads);
  const uint64_t age = now - site.measuredAt[rung].exchange(now, Relaxed);
  site.perIndex[rung].store(Follow(site.perIndex[rung].load(Relaxed), work, age), Relaxed);
  // A team larger than the last one also waited for the runtime to start threads, which is not what
  // the team costs from then on: its overhead stays as the decision saw it.
  const double average = site.overhead[rung].load(Relaxed);
  const double overhead = team > previous && previous != 0
                              ? average * std::exp2(-double(age) / double(HalfLife))
                              : Follow(average, std::max(wallSeconds - busySeconds / double(team), 0.0), age);
  site.overhead[rung].store(overhead, Relaxed);
}

} // namespace Orvel
