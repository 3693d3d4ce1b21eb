/*
 * Keeps one generator shared by seeding and both draw functions.
 */
#include "Tamber/Random.h"

namespace Orvel {

namespace {
RandomGenerator& MainGenerator() {
  // Built on first use, with seed 1.
  static RandomGenerator generator;
  return generator;
}
} // namespace

void Srand(uint32_t seed) {
  MainGenerator().seed(seed);
}

int Rand() {
  return MainGenerator().draw();
}

double UnitRand() {
  return UnitDraw(MainGenerator());
}

} // namespace Orvel
