/*
 * Checks how samples are grouped by the grid cell that contains them. A coordinate is scaled by
 * the resolution, floored and clamped to the grid; samples with equal cells then form one entry
 * holding their indices. Entries exist only for occupied cells and are ordered lexicographically
 * by cell, with ascending indices inside each. The rule for one point is tested first, then small
 * groupings, then a large random one against a direct computation.
 */
#include "Include/OrderedSampler.h"

#include "Tamber/Random.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

using Orvel::OrderedSampler;
using Orvel::Point;

namespace {

template <unsigned int D>
Sample<D> At(std::initializer_list<double> position) {
  Sample<D> sample;
  sample.first = TestSupport::PointOf<D, double>(position);
  return sample;
}

template <unsigned int D>
Point<int, D> Cell(std::initializer_list<int> values) {
  return TestSupport::PointOf<D, int>(values);
}

} // namespace

template <typename T>
class OrderedSamplerTest : public testing::Test {};
TYPED_TEST_SUITE(OrderedSamplerTest, Dimensions);

TYPED_TEST(OrderedSamplerTest, CellRule) {
  constexpr unsigned int D = TypeParam::value;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double coordinate;
    uint32_t res;
    int cell;
  };
  // Values such as 1e300 * 16, infinity and NaN do not fit an int, and converting them directly is
  // undefined, so the clamp has to come before the conversion. NaN is expected in cell 0.
  const std::vector<Case> cases = {
      {0.0, 8, 0},
      {1.0, 8, 7},
      {0.375, 8, 3}, // an inner face k / res lies in cell k
      {0.3749, 8, 2},
      {-0.5, 8, 0},
      {1.7, 8, 7},
      {-0.0, 8, 0},
      {0.999, 1, 0},
      {nan, 8, 0},
      {inf, 8, 7},
      {-inf, 8, 0},
      {1e300, 16, 15},
      {-1e300, 16, 0},
      {0.5, 1u << 31, 1 << 30},
      {2.0, 4294967295u, INT32_MAX}, // the last cell is INT32_MAX
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.coordinate << " at res " << c.res);
    Point<double, D> position;
    // Only axis 1 gets the tested coordinate. The others stay at 0.5, so a result leaking from one
    // axis to another is noticed.
    for (unsigned int d = 0; d < D; d++) position[d] = d == 1 ? c.coordinate : 0.5;
    const Point<int, D> cell = OrderedSampler<D>::CellOf(position, c.res);
    EXPECT_EQ(cell[1], c.cell);
    // A coordinate of 0.5 lands in cell res / 2. For res = 4294967295 that is 2147483647, exactly
    // the largest int.
    EXPECT_EQ(cell[0], c.res == 1 ? 0 : int(std::min<double>(c.res / 2, INT32_MAX)));
  }
}

TYPED_TEST(OrderedSamplerTest, EmptyAndSingleCell) {
  constexpr unsigned int D = TypeParam::value;
  std::vector<Sample<D>> samples;
  // Zero samples give no entries, not one empty entry.
  EXPECT_TRUE(OrderedSampler<D>(SampleFunctor<D>(samples), 0, 4).empty());
  // At resolution 1 the points outside the cube, such as the one with -3 and 7, share the single
  // cell with the others; no sample is dropped.
  samples = {At<D>({0.1, 0.9, 0.5}), At<D>({1.0, 0.0, 0.0}), At<D>({-3, 7, 0.2})};
  const OrderedSampler<D> sampler(SampleFunctor<D>(samples), samples.size(), 1);
  ASSERT_EQ(sampler.size(), 1u);
  EXPECT_EQ(sampler[0].cell, (Point<int, D>()));
  EXPECT_EQ(sampler[0].sampleIndices, (std::vector<size_t>{0, 1, 2}));
}

TYPED_TEST(OrderedSamplerTest, CellsInLexicographicOrder) {
  constexpr unsigned int D = TypeParam::value;
  // At resolution 2 the cells split at 0.5. The first sample belongs to cell (1, 0, 0) and must
  // come out last, while samples 2 and 3 share (0, 1, 0) and merge into one entry.
  std::vector<Sample<D>> samples = {At<D>({0.6, 0.1, 0.1}), At<D>({0.1, 0.1, 0.6}), At<D>({0.1, 0.6, 0.1}),
                                    At<D>({0.2, 0.7, 0.3})};
  const OrderedSampler<D> sampler(SampleFunctor<D>(samples), samples.size(), 2);
  ASSERT_EQ(sampler.size(), 3u);
  EXPECT_EQ(sampler[0].cell, Cell<D>({0, 0, 1}));
  EXPECT_EQ(sampler[1].cell, Cell<D>({0, 1, 0}));
  EXPECT_EQ(sampler[2].cell, Cell<D>({1, 0, 0}));
  EXPECT_EQ(sampler[1].sampleIndices, (std::vector<size_t>{2, 3}));
}

TYPED_TEST(OrderedSamplerTest, MatchesABruteForceGrouping) {
  // Many samples in few cells, with coordinates on faces and outside the cube: every index in exactly
  // one entry, in ascending order within its cell, cells as a map keyed by cell would list them.
  constexpr unsigned int D = TypeParam::value;
  const uint32_t seed = 12345;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  Orvel::RandomGenerator random(seed);
  const uint32_t res = 4;
  std::vector<Sample<D>> samples(20000);
  // The coordinates are multiples of 1/8, exact in binary, so scaling by 4 gives exact halves and
  // wholes. Faces are therefore hit exactly, with no rounding to blur the comparison.
  for (Sample<D>& sample : samples)
    for (unsigned int d = 0; d < D; d++) sample.first[d] = (random.draw() % 13) / 8.0 - 0.25; // -0.25 .. 1.25
  std::map<Point<int, D>, std::vector<size_t>> expected;
  for (size_t i = 0; i < samples.size(); i++) {
    Point<int, D> cell;
    for (unsigned int d = 0; d < D; d++) {
      // floor is needed because a plain cast rounds towards zero. For example 0.375 * 4 = 1.5
      // gives cell 1, 0.5 * 4 = 2 gives cell 2, and -0.25 * 4 = -1 is clamped to 0.
      const int f = int(std::floor(samples[i].first[d] * res));
      cell[d] = std::max(0, std::min(int(res) - 1, f));
    }
    // Samples are visited by rising index, so each list is already sorted.
    expected[cell].push_back(i);
  }
  const OrderedSampler<D> sampler(SampleFunctor<D>(samples), samples.size(), res);
  // Equal sizes are asserted first because the loop below walks both containers with one counter.
  ASSERT_EQ(sampler.size(), expected.size());
  size_t k = 0;
  for (const auto& entry : expected) {
    EXPECT_EQ(sampler[k].cell, entry.first);
    EXPECT_EQ(sampler[k].sampleIndices, entry.second);
    k++;
  }
}
