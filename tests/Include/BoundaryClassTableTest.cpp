#include "Include/BoundaryClassTable.h"

#include "HatTestGrid.h"

#include <gtest/gtest.h>

using HatTest::P;
using Orvel::Point;
using Orvel::Hat::BoundaryClassTable;
using Orvel::Hat::NeighborCount;
using Orvel::Hat::Internal::ForEachPosition;
using Orvel::Hat::Internal::NeighborOffset;

namespace {

template <typename DimensionType>
class BoundaryClassTableTest : public ::testing::Test {};
TYPED_TEST_SUITE(BoundaryClassTableTest, HatTest::Dimensions);

template <unsigned int D>
bool InBox(const Point<int, D>& q, unsigned int res) {
  for (unsigned int d = 0; d < D; d++)
    if (q[d] < 0 || q[d] > int(res)) return false;
  return true;
}

} // namespace

TYPED_TEST(BoundaryClassTableTest, CountsAndNumbersTheWindowInsideTheBox) {
  constexpr unsigned int D = TypeParam::value;
  // Resolution 3 is no level of the system; it is the one where coordinates would overflow the class box.
  for (unsigned int res : {1u, 2u, 3u, 4u, 8u}) {
    SCOPED_TRACE(::testing::Message() << "res " << res);
    const BoundaryClassTable<D> table(res);
    ForEachPosition<D>(
        HatTest::Constant<D>(0), HatTest::Constant<D>(int(res) + 1), [&](const Point<int, D>& p) {
          // Brute force around p itself: the window positions in the box, numbered from p on.
          int64_t inBox = 0, before = 0, next = 0;
          int64_t numbers[NeighborCount<D>];
          for (unsigned int slot = 0; slot < NeighborCount<D>; slot++) {
            const Point<int, D> q = p + NeighborOffset<D>(slot);
            numbers[slot] = -1;
            if (!InBox<D>(q, res)) continue;
            inBox++;
            if (q < p)
              before++;
            else
              numbers[slot] = next++;
          }
          ASSERT_EQ(table.neighborCount(p), inBox) << p;
          const auto& record = table.record(p);
          EXPECT_EQ(record.beforeCount, before) << p;
          EXPECT_EQ(record.numberedCount, next) << p;
          for (unsigned int slot = 0; slot < NeighborCount<D>; slot++)
            EXPECT_EQ(record.numbers[slot], numbers[slot]) << p << " slot " << slot;
          EXPECT_EQ(record.numbers[(NeighborCount<D> - 1) / 2], 0) << p; // the centre is number 0
        });
  }
}

TYPED_TEST(BoundaryClassTableTest, ClassesAndRepresentatives) {
  constexpr unsigned int D = TypeParam::value;
  // Below resolution 3 the digits are the coordinates: at resolution 1 the coordinate 1 has digit 1.
  const BoundaryClassTable<D> one(1);
  EXPECT_EQ(one.classOf(P<D>({1, 0, 1, 1})), P<D>({1, 0, 1, 1}));
  EXPECT_EQ(one.representative(P<D>({1, 0, 1, 1})), P<D>({1, 0, 1, 1}));
  EXPECT_EQ(one.classBox.end, HatTest::Constant<D>(2));
  const BoundaryClassTable<D> two(2);
  EXPECT_EQ(two.classOf(P<D>({2, 1, 0, 2})), P<D>({2, 1, 0, 2}));
  // From there on: 0 at the lower face, 2 at the upper face, 1 inside; representatives 0, res / 2, res.
  const BoundaryClassTable<D> eight(8);
  EXPECT_EQ(eight.classOf(P<D>({8, 3, 0, 7})), P<D>({2, 1, 0, 1}));
  EXPECT_EQ(eight.representative(P<D>({2, 1, 0, 1})), P<D>({8, 4, 0, 4}));
  EXPECT_EQ(eight.classBox.end, HatTest::Constant<D>(3));
  EXPECT_EQ(eight.functionBox.end, HatTest::Constant<D>(9));
  EXPECT_EQ(eight.centre, HatTest::Constant<D>(1));
}
