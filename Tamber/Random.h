#pragma once

#include <cstdint>

namespace Orvel {

/// The system's own 15-bit generator, the C standard's example `rand`: next = next * 1103515245 + 12345
/// in unsigned 32-bit arithmetic, a draw is (next / 65536) % 32768. The same sequence on every platform.
class RandomGenerator {
public:
  /// A generator in the state that seeding with `seed` gives; 1 is the state before any seeding.
  explicit RandomGenerator(uint32_t seed = 1) : next(seed) {}

  void seed(uint32_t seed) { next = seed; }

  /// The next draw, 0 to 32767.
  int draw() {
    next = next * 1103515245u + 12345u;
    return static_cast<int>((next / 65536u) % 32768u);
  }

private:
  uint32_t next;
};

/// A uniform value in [0, 1] from two draws of `random`, the first one the high 15 bits:
/// (r1 * 32768 + r2) / (2^30 - 1). The draws are made in two statements, so that their order does not
/// depend on the compiler (the operands of one expression may be evaluated in either order).
inline double UnitDraw(RandomGenerator& random) {
  const int high = random.draw();
  const int low = random.draw();
  return (double(high) * 32768 + double(low)) / 1073741823.0;
}

/// Seeds the run's main generator (the `srand` of the system). Main thread only.
void Srand(uint32_t seed);
/// The next draw of the run's main generator (the `rand` of the system), 0 to 32767. Main thread only.
int Rand();
/// UnitDraw of the run's main generator: two draws of Rand. Main thread only.
double UnitRand();

} // namespace Orvel
