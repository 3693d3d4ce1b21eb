#include "Tamber/TeamCosts.h"

#include "Tamber/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace Orvel {

namespace {
constexpr std::memory_order Relaxed = std::memory_order_relaxed;
} // namespace

unsigned int TeamCosts::TeamFor(size_t n, unsigned int threads, size_t blockSize) {
  // A range of more than k (k - 1) indices gives a team of exactly k workers (and so does one of whole
  // blocks for each); the rungs that qualify are the shorter ones, so the search stops at the first
  // that does not.
  const auto fits = [&](uint64_t k) {
    return n > k * (k - 1) || ThreadPool::PartitionOf(n, unsigned(k), blockSize).blockSize == blockSize;
  };
  if (fits(threads)) return threads;
  unsigned int best = 1;
  // The ladder 2, 3, 4, 6, 8, 12, ...: 3/2 of a power of two, then the next power of two.
  for (uint64_t power = 2, rung = 2; rung < threads; rung = rung == power ? power / 2 * 3 : (power *= 2)) {
    if (!fits(rung)) break;
    best = unsigned(rung);
  }
  return best;
}

TeamCosts::TeamCosts(unsigned int largestTeam, double serialWorkSeconds)
    : largest(std::max(largestTeam, 2u)), serialWork(serialWorkSeconds),
      entries(new Entry[size_t(largest) + 1]) {}

double TeamCosts::overheadAt(unsigned int team, uint64_t now) const {
  const Entry& entry = entries[team];
  const uint64_t at = entry.measuredAt.load(Relaxed);
  return entry.seconds.load(Relaxed) * std::exp2(-double(now > at ? now - at : 0) / double(HalfLife));
}

double TeamCosts::overhead(unsigned int team) const {
  return overheadAt(std::min(std::max(team, 2u), largest), decisions.load(Relaxed));
}

bool TeamCosts::forks(unsigned int team, double work, uint64_t loops) {
  // This choice goes by the figure as one decision fades it; the calls after it see all `loops`.
  const uint64_t now = decisions.fetch_add(loops, Relaxed) + 1;
  if (team < 2) return false;
  if (team > largest) return true;
  return work >= std::max(serialWork, overheadAt(team, now));
}

void TeamCosts::note(unsigned int team, double seconds) {
  if (team < 2 || team > largest) return;
  Entry& entry = entries[team];
  const uint64_t now = decisions.load(Relaxed);
  const double sample = std::max(seconds, 0.0);
  const uint64_t at = entry.measuredAt.exchange(now, Relaxed);
  if (now - at > HalfLife || entry.seconds.load(Relaxed) <= 0) {
    // Never measured, or faded by more than half: what was just measured is all that is known.
    entry.seconds.store(sample, Relaxed);
    return;
  }
  // The faded figure is what the last decision went by; the measurement moves it from there.
  const double average = entry.seconds.load(Relaxed) * std::exp2(-double(now - at) / double(HalfLife));
  entry.seconds.store(average + (sample - average) * AverageWeight, Relaxed);
}

} // namespace Orvel
