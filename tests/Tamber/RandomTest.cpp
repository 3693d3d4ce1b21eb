#include "Tamber/Random.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RandomTest, KnownSequences) {
  const std::vector<int> seedOne = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419};
  const std::vector<int> seedZero = {0, 21468, 9988, 22117, 3498, 16927, 16045, 19741};
  Orvel::RandomGenerator unseeded, zero(0);
  for (size_t i = 0; i < seedOne.size(); i++) {
    EXPECT_EQ(unseeded.draw(), seedOne[i]) << i;
    EXPECT_EQ(zero.draw(), seedZero[i]) << i;
  }
  // The run's generator starts in the state seeding with 1 gives, and reseeding restarts a sequence.
  for (size_t i = 0; i < seedOne.size(); i++) EXPECT_EQ(Orvel::Rand(), seedOne[i]) << i;
  Orvel::Srand(0);
  for (size_t i = 0; i < seedZero.size(); i++) EXPECT_EQ(Orvel::Rand(), seedZero[i]) << i;
}

TEST(RandomTest, DrawsStayInFifteenBits) {
  Orvel::RandomGenerator generator(123456789);
  for (int i = 0; i < 100000; i++) {
    const int value = generator.draw();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
  }
}

TEST(RandomTest, UnitDrawTakesTheHighHalfFirst) {
  // Seed 1 draws 16838, 5758, 10113, 17515: the first of each pair is the high 15 bits.
  Orvel::RandomGenerator generator;
  EXPECT_EQ(Orvel::UnitDraw(generator), (16838.0 * 32768 + 5758) / 1073741823.0);
  EXPECT_EQ(Orvel::UnitDraw(generator), (10113.0 * 32768 + 17515) / 1073741823.0);
  // The main generator's draw is the same helper on the run's sequence.
  Orvel::Srand(1);
  EXPECT_EQ(Orvel::UnitRand(), (16838.0 * 32768 + 5758) / 1073741823.0);
}
