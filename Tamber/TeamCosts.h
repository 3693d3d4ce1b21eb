#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Orvel {

/// The parallel loop's choices: how many threads to cut a range for, and whether a team pays at all.
///
/// The team: thread counts are taken from a ladder, 2, 3, 4, 6, 8, 12, 16, ... (each rung 3/2 or 4/3 of
/// the one before) topped by the requested count, and a range gets the largest rung whose partition
/// gives exactly that many workers (`TeamFor`). So a short range gets a team of about the square root
/// of its length, each worker with whole blocks of the same size, and the colour classes of one level,
/// which differ somewhat in length, get one team size: GCC's runtime ends the surplus threads of its
/// pool when a team is smaller than the one before and starts new ones when it is larger, so teams that
/// changed from class to class would trade threads all the time.
///
/// Whether to fork it: a loop whose predicted work (the call site's seconds per index times n) is less
/// than `SerialWorkSeconds`, or than what teams of that size have lately cost beyond their share of the
/// work (`overhead`), runs on the calling thread. That overhead is kept per team size, shared by all call
/// sites: the wall time of a loop less its workers' busy time over the team size, a moving average with
/// the weight `AverageWeight`. It cannot lock the calling thread in: every decision that does not
/// measure a team size fades its figure (by half every `HalfLife` decisions), so a size that looked dear
/// is tried again after a while and measured afresh; a measurement after so long replaces the figure.
///
/// The figures are read and written with relaxed atomics: calls from several threads at once see
/// somewhat older figures, never torn ones.
/// @code
///   const unsigned int ask = Orvel::TeamCosts::TeamFor(n, 16, 128);
///   const unsigned int team = ThreadPool::PartitionOf(n, ask, 128).teamSize;
///   if (costs.forks(team, secondsPerIndex * n)) { /* fork, then */ costs.note(team, wall - busy / team); }
/// @endcode
class TeamCosts {
public:
  /// Work below which a loop runs on the calling thread whatever teams have cost: about what waking and
  /// joining a team of sleeping threads costs on an idle machine.
  static constexpr double SerialWorkSeconds = 30e-6;
  /// Decisions after which a team size's figure, if not measured again, counts half.
  static constexpr uint64_t HalfLife = 256;
  /// The weight of a new measurement in a team size's moving average.
  static constexpr double AverageWeight = 1.0 / 8;

  /// The thread count to cut a range of n indices for, given `threads` requested: the largest rung of
  /// the ladder (at most `threads`) whose partition has exactly that many workers, `threads` itself
  /// where its partition has; 1 where no team of two or more has whole blocks for each worker.
  static unsigned int TeamFor(size_t n, unsigned int threads, size_t blockSize);

  /// Figures for teams of 2 to `largestTeam` workers; work below `serialWorkSeconds` never forks.
  explicit TeamCosts(unsigned int largestTeam, double serialWorkSeconds = SerialWorkSeconds);

  /// Whether a loop of `work` predicted seconds should fork a team of `team` workers rather than run
  /// on the calling thread. Counts as `loops` decisions (one choice made for that many loops): it goes
  /// by the figure as one decision fades it, and the calls after it see the figure faded by all of them.
  /// Teams larger than the largest modelled always fork.
  bool forks(unsigned int team, double work, uint64_t loops = 1);

  /// Records what a team of `team` workers cost beyond its share of the work.
  void note(unsigned int team, double seconds);

  /// The overhead of a team of `team` workers as the next decision sees it.
  double overhead(unsigned int team) const;

private:
  struct Entry {
    std::atomic<double> seconds{0.0};
    std::atomic<uint64_t> measuredAt{0};
  };
  double overheadAt(unsigned int team, uint64_t now) const;

  unsigned int largest;
  double serialWork;
  std::unique_ptr<Entry[]> entries; // index: team size
  std::atomic<uint64_t> decisions{0};
};

} // namespace Orvel
