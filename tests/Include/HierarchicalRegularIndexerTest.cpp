/*
 * Pins the numbering of functions (grid vertices) and elements (cells) in a hierarchy of regular
 * grids, where level l has 2^l cells per axis. Positions are turned into indices and back, then
 * the neighbour, corner, parent and child queries are compared with those indices. Queries fill an
 * array owned by the caller, and -1 marks a slot that has no function or cell. The level view
 * wraps the same indexer for one level, so the indexer must outlive it.
 */
#include "Include/HierarchicalRegularIndexer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using Orvel::Point;
using Orvel::Hat::CornerCount;
using Orvel::Hat::HierarchicalRegularIndexer;
using Orvel::Hat::Indexer;
using Orvel::Hat::NeighborCount;

namespace {

template <unsigned int D>
Point<int, D> P(std::initializer_list<int> values) {
  return TestSupport::PointOf<D, int>(values);
}

template <unsigned int D>
Point<double, D> X(std::initializer_list<double> values) {
  return TestSupport::PointOf<D, double>(values);
}

} // namespace

TEST(HierarchicalRegularIndexerTest, NumberingAtLevelOne) {
  HierarchicalRegularIndexer<3> indexer(1);
  // Functions are numbered lexicographically with the first coordinate most significant: with 3
  // vertices per axis, (1, 2, 0) gives 1 * 9 + 2 * 3 + 0 = 15.
  EXPECT_EQ(indexer.functionIndex(1, P<3>({1, 2, 0})), 15u);
  EXPECT_EQ(indexer.functionPosition(1, 15), P<3>({1, 2, 0}));
  // Elements run the other way round: at this level the first coordinate varies fastest, so (1, 1,
  // 0) gives 1 + 2 = 3 and (0, 0, 1) gives 4. Code must not use the function formula for cells.
  EXPECT_EQ(indexer.elementIndex(1, P<3>({1, 1, 0})), 3u);
  EXPECT_EQ(indexer.elementIndex(1, P<3>({1, 0, 0})), 1u);
  EXPECT_EQ(indexer.elementIndex(1, P<3>({0, 0, 1})), 4u);
  EXPECT_EQ(indexer.elementPosition(1, 4), P<3>({0, 0, 1}));
  EXPECT_EQ(indexer.functionCount(1), 27u);
  EXPECT_EQ(indexer.coreFunctionCount(1), 27u);
  EXPECT_EQ(indexer.elementCount(1), 8u);
  EXPECT_EQ(indexer.resolution(1), 2u);
}

TEST(HierarchicalRegularIndexerTest, DepthZeroHasOneCell) {
  HierarchicalRegularIndexer<4> indexer(0);
  EXPECT_EQ(indexer.depth(), 0u);
  // A single cell has 2^4 = 16 corners, and each corner is a function.
  EXPECT_EQ(indexer.functionCount(0), 16u);
  EXPECT_EQ(indexer.coreFunctionCount(0), 16u);
  EXPECT_EQ(indexer.elementCount(0), 1u);
}

TEST(HierarchicalRegularIndexerTest, NeighboursOfTheOrigin) {
  HierarchicalRegularIndexer<3> indexer(1);
  int64_t window[NeighborCount<3>];
  indexer.functionNeighbors(window, 1, 0, 0);
  // Window slots are base 3 numbers of the offset plus one, so 13 is the function itself. The
  // origin has neighbours only at offsets 0 and 1: slot 22 is offset (1, 0, 0), which is function
  // 9. The other 19 slots must hold -1.
  const std::vector<std::pair<unsigned int, int64_t>> present = {{13, 0}, {14, 1},  {16, 3},  {17, 4},
                                                                 {22, 9}, {23, 10}, {25, 12}, {26, 13}};
  std::vector<int64_t> expected(NeighborCount<3>, -1);
  for (auto [slot, index] : present) expected[slot] = index;
  EXPECT_EQ(std::vector<int64_t>(window, window + NeighborCount<3>), expected);

  int64_t cells[CornerCount<3>];
  indexer.functionElements(cells, 1, 0, 0);
  // The origin touches one cell, the one on its upper side along all axes, which is the last slot.
  // The lower cells would lie outside the cube.
  for (unsigned int c = 0; c + 1 < CornerCount<3>; c++) EXPECT_EQ(cells[c], -1) << c;
  EXPECT_EQ(cells[CornerCount<3> - 1], 0);
}

TEST(HierarchicalRegularIndexerTest, CellOfAPoint) {
  HierarchicalRegularIndexer<3> indexer(1);
  int64_t corners[CornerCount<3>];
  // The point (1, 1, 1) lies in the last cell; slot 2^D - 1 is the function at (res, res, res).
  indexer.fNeighbors(corners, 1, X<3>({1, 1, 1}), 0);
  EXPECT_EQ(corners[7], int64_t(indexer.functionIndex(1, P<3>({2, 2, 2}))));
  EXPECT_EQ(corners[0], int64_t(indexer.functionIndex(1, P<3>({1, 1, 1}))));
  // On the interior face x_0 = 0.5 the upper cell is taken.
  indexer.fNeighbors(corners, 1, X<3>({0.5, 0.25, 0.25}), 0);
  EXPECT_EQ(corners[0], int64_t(indexer.functionIndex(1, P<3>({1, 0, 0}))));
  // Far outside the cube and NaN are clamped to boundary cells.
  indexer.fNeighbors(corners, 1, X<3>({-1e300, 1e300, std::nan("")}), 0);
  // Negative overflow and NaN both go to cell 0 of their axis and positive overflow to the last
  // cell, here 1, so the lowest corner is (0, 1, 0).
  EXPECT_EQ(corners[0], int64_t(indexer.functionIndex(1, P<3>({0, 1, 0}))));
}

TEST(HierarchicalRegularIndexerTest, LevelViewParentAndChildren) {
  HierarchicalRegularIndexer<3> indexer(2);
  Indexer<3, HierarchicalRegularIndexer<3>> coarse(&indexer, 0), middle(&indexer, 1), finest(&indexer, 2);
  // The root cell has no parent, just as cells of the finest level have no children; both report
  // -1.
  EXPECT_EQ(coarse.parentElement(0), -1);
  const size_t element = indexer.elementIndex(1, P<3>({1, 0, 1}));
  EXPECT_EQ(middle.parentElement(element), 0);
  int64_t children[CornerCount<3>];
  middle.childElements(children, element);
  for (unsigned int c = 0; c < CornerCount<3>; c++) {
    const Point<int, 3> child = indexer.elementPosition(2, size_t(children[c]));
    // Bit 2 of the child slot belongs to the first coordinate and bit 0 to the last. Cell (1, 0,
    // 1) doubles to (2, 0, 2), so child 5 is (3, 0, 3). Comparing positions instead of indices
    // keeps the check independent of the element numbering.
    const Point<int, 3> expected = P<3>({2 + int((c >> 2) & 1), int((c >> 1) & 1), 2 + int(c & 1)});
    EXPECT_EQ(child, expected) << c;
    EXPECT_EQ(finest.parentElement(size_t(children[c])), int64_t(element));
  }
  finest.childElements(children, 0);
  for (unsigned int c = 0; c < CornerCount<3>; c++) EXPECT_EQ(children[c], -1);
}

#include "MemoryStream.h"

TEST(HierarchicalRegularIndexerTest, RecordIsTheDepth) {
  HierarchicalRegularIndexer<4> indexer(3);
  MemoryStream stream;
  EXPECT_TRUE(indexer.write(stream, false));
  // The whole record is one 32-bit integer. The size is asserted first so that the read below
  // stays inside the buffer.
  ASSERT_EQ(stream.bytes.size(), 4u);
  EXPECT_EQ(stream.count, 4u);
  EXPECT_EQ(stream.read<int32_t>(0), 3);
}
