#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Orvel {

/// The parallel loop's choice between the calling thread and a team, and of the team's size, from what
/// each call site has lately measured.
///
/// Thread counts are tried on a ladder, 2, 3, 4, 6, 8, 12, 16, ... (each rung 3/2 or 4/3 of the one
/// before), topped by the requested count itself; rung r stands for the team of T' workers of the
/// partition for its thread count. A call site (a `Site`) keeps what an index cost on the calling
/// thread, and for each rung what its team cost beyond the workers' share of the work (the wall time
/// less the workers' busy time over T': waking and joining the team, uneven blocks, workers that start
/// late) and what an index cost a worker (busy time over the index count: more than on the calling
/// thread where the indices of a small loop wait for data that other processors wrote). A loop of n
/// indices is predicted to take n s on the calling thread, and overhead + n s' / T' on a rung's team;
/// it goes where that is least, except that a loop of less than `SerialWorkSeconds` of work runs on the
/// calling thread in any case. GCC's runtime ends the surplus threads of its pool when a team is smaller
/// than the one before and starts new ones when it is larger, so a move away from the last team's size
/// pays `TeamChangeSeconds` a thread of difference in the comparison: the loops of a level settle on one
/// team instead of trading threads.
///
/// No figure can lock a decision in. A rung's figures fade with every decision after their measurement
/// (its overhead towards 0, its cost per index towards the calling thread's, halving the difference
/// every `HalfLife` decisions), so a team that looked dear once is tried again after a while, and a
/// measurement after so long replaces the faded figures. Between such refreshes a rung's figures follow
/// each measurement with the weight `AverageWeight` and rise by at most that fraction of themselves per
/// measurement, so that one worker preempted inside its block does not make a team look dear. The
/// calling thread's figure is the lower of its last two measurements, for the same reason.
///
/// The figures are read and written with relaxed atomics: calls from several threads at once see
/// somewhat older figures, never torn ones.
/// @code
///   static Orvel::TeamCosts::Site site; // one per call site
///   const unsigned int ask = costs.choose(site, n, 16, 128);
///   // ask 1: run on the calling thread, then costs.noteSerial(site, n, seconds);
///   // otherwise fork the team of ThreadPool::PartitionOf(n, ask, 128), then
///   //   costs.noteTeam(site, n, ask, 16, teamSize, wallSeconds, busySeconds);
/// @endcode
class TeamCosts {
public:
  /// Rungs of the ladder, the top one of 2^29 threads; larger requests share it.
  static constexpr unsigned int MaxRungs = 57;

  /// What one call site has measured; a zero-initialised record has measured nothing.
  struct Site {
    std::atomic<double> serial[2] = {};              // seconds per index on the calling thread, the last two
    std::atomic<double> work{0.0};                   // seconds per index of the last team's workers
    std::atomic<double> overhead[MaxRungs] = {};     // seconds beyond the share of the work, per rung
    std::atomic<double> perIndex[MaxRungs] = {};     // a worker's seconds per index, per rung (0: none)
    std::atomic<uint64_t> measuredAt[MaxRungs] = {}; // the decision count at the rung's last measurement
  };

  /// Work below which a loop runs on the calling thread whatever a team would cost: so little that
  /// a team would spend it passing the few cache lines the loop writes between processors.
  static constexpr double SerialWorkSeconds = 30e-6;
  /// Decisions after which what a rung's figures add to a perfect share of the work counts half.
  static constexpr uint64_t HalfLife = 512;
  /// The weight of a new measurement in a rung's moving average, and the largest rise it may cause as
  /// a fraction of the average.
  static constexpr double AverageWeight = 1.0 / 8;
  /// The price, per thread of difference, of choosing a team of another size than the last one forked:
  /// a thread start (about 30 us here) spread over the 16 loops or so that a choice usually stands for.
  static constexpr double TeamChangeSeconds = 2e-6;

  /// The ladder's rung for a thread count: the rung whose thread count it is, or the top rung.
  static unsigned int RungOf(unsigned int ask, unsigned int threads);
  /// The thread count of rung r of the ladder for `threads` requested.
  static unsigned int RungThreads(unsigned int rung, unsigned int threads);

  /// The thread count to cut a loop of n indices at `site` for, given `threads` requested: 1 runs the
  /// loop on the calling thread; otherwise the loop forks the team of
  /// `ThreadPool::PartitionOf(n, result, blockSize)`. A site that has measured nothing yet gets
  /// `threads`. Counts as one decision.
  unsigned int choose(Site& site, size_t n, unsigned int threads, size_t blockSize);

  /// Records that n indices took `seconds` on the calling thread.
  void noteSerial(Site& site, size_t n, double seconds);

  /// Records that n indices took `wallSeconds` on the team of `team` workers that thread count `ask`
  /// (of `threads` requested) gave, its workers busy for `busySeconds` in all; that team is now the last
  /// one forked. The overhead of a team larger than the one before is not recorded: it includes starting
  /// the threads the runtime's pool lacked.
  void noteTeam(Site& site, size_t n, unsigned int ask, unsigned int threads, unsigned int team,
                double wallSeconds, double busySeconds);

  /// The size of the last team recorded (0 before the first).
  unsigned int lastTeam() const { return last.load(std::memory_order_relaxed); }

private:
  std::atomic<uint64_t> decisions{0};
  std::atomic<unsigned int> last{0};
};

} // namespace Orvel
