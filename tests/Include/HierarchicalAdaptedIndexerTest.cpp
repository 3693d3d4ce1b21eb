#include "Include/Hat.adaptive.h"

#include "HatTestGrid.h"
#include "Include/Hat.products.h"
#include "Include/Hat.scalars.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "MemoryStream.h"
#include "Tamber/NeighborKey.inl"
#include "Tamber/Random.h"
#include "Tamber/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using HatTest::P;
using Orvel::Point;
using Orvel::ThreadPool;
using Orvel::Hat::CornerCount;
using Orvel::Hat::HierarchicalAdaptedIndexer;
using Orvel::Hat::HierarchicalRegularIndexer;
using Orvel::Hat::Indexer;
using Orvel::Hat::NeighborCount;

namespace {

template <unsigned int D>
using Adapted = HierarchicalAdaptedIndexer<D>;
template <unsigned int D>
using PositionMap = std::map<Point<int, D>, int64_t>;

/// Samples at the given positions with zero 2-forms.
template <unsigned int D>
std::vector<Sample<D>> SamplesAt(const std::vector<Point<double, D>>& positions) {
  std::vector<Sample<D>> samples(positions.size());
  for (size_t i = 0; i < positions.size(); i++) samples[i].first = positions[i];
  return samples;
}

template <unsigned int D>
Adapted<D> Build(const std::vector<Sample<D>>& samples, unsigned int radius, unsigned int depth) {
  return Adapted<D>(samples.size(), SampleFunctor<D>(samples), radius, depth);
}

/// The point (c + t) / res: t = 1/2 gives the cell's centre.
template <unsigned int D>
Point<double, D> InCell(const Point<int, D>& c, unsigned int res, double t = 0.5) {
  Point<double, D> x;
  for (unsigned int d = 0; d < D; d++) x[d] = (c[d] + t) / res;
  return x;
}

/// Offset o in {-1,0,1}^D of neighbour slot s (first coordinate most significant).
template <unsigned int D>
Point<int, D> NeighborOffset(unsigned int s) {
  Point<int, D> o;
  for (unsigned int d = D; d-- > 0; s /= 3) o[d] = int(s % 3) - 1;
  return o;
}

/// Corner c in {0,1}^D of corner slot s (first coordinate most significant).
template <unsigned int D>
Point<int, D> CornerOffset(unsigned int s) {
  Point<int, D> c;
  for (unsigned int d = 0; d < D; d++) c[d] = int((s >> (D - 1 - d)) & 1);
  return c;
}

template <unsigned int D>
Point<int, D> Shifted(const Point<int, D>& p, int shift) {
  Point<int, D> q;
  for (unsigned int d = 0; d < D; d++) q[d] = p[d] >> shift;
  return q;
}

template <unsigned int D>
bool Inside(const Point<int, D>& p, int last) {
  for (unsigned int d = 0; d < D; d++)
    if (p[d] < 0 || p[d] > last) return false;
  return true;
}

template <unsigned int D>
int64_t Lookup(const PositionMap<D>& map, const Point<int, D>& p) {
  const auto it = map.find(p);
  return it == map.end() ? -1 : it->second;
}

/// One level of the expected structure: positions in index order and the maps back to indices.
template <unsigned int D>
struct LevelModel {
  std::vector<Point<int, D>> functions, elements;
  size_t coreCount = 0;
  PositionMap<D> functionAt, elementAt;
};

/// The position -> index maps of every level of an indexer.
template <unsigned int D, class HI>
std::vector<LevelModel<D>> ModelOf(const HI& indexer) {
  std::vector<LevelModel<D>> levels(indexer.depth() + 1);
  for (unsigned int l = 0; l <= indexer.depth(); l++) {
    LevelModel<D>& level = levels[l];
    level.coreCount = indexer.coreFunctionCount(l);
    for (size_t i = 0; i < indexer.functionCount(l); i++) {
      level.functions.push_back(indexer.functionPosition(l, i));
      level.functionAt[level.functions.back()] = int64_t(i);
    }
    for (size_t i = 0; i < indexer.elementCount(l); i++) {
      level.elements.push_back(indexer.elementPosition(l, i));
      level.elementAt[level.elements.back()] = int64_t(i);
    }
  }
  return levels;
}

/// The position of a node in the tree's pre-order among the nodes of its depth: its path of child indices
/// from the unit-cube level down (child bit k is dimension k), as digits of base 2^D.
template <unsigned int D>
uint64_t PreOrderKey(const Point<int, D>& p, unsigned int level) {
  uint64_t key = 0;
  for (unsigned int t = 0; t <= level; t++) {
    unsigned int child = 0;
    for (unsigned int d = 0; d < D; d++) child |= unsigned((p[d] >> (level - t)) & 1) << d;
    key = (key << D) | child;
  }
  return key;
}

/// The structure the indexer must build, from positions alone: the core functions of level l are the
/// vertices in [0, 2^l]^D of the cells within `radius` cells of an occupied cell's ancestor, in pre-order;
/// then, for each core function in index order and each neighbour in slot order, the new vertices of
/// the level and the new incident cells, numbered as they are met. A neighbour position "exists" where
/// the tree has room for it, inside [0, 2^(l+1))^D.
template <unsigned int D>
std::vector<LevelModel<D>> ReferenceModel(const std::vector<Point<int, D>>& cells, int radius,
                                          unsigned int depth) {
  std::vector<LevelModel<D>> levels(depth + 1);
  for (unsigned int l = 0; l <= depth; l++) {
    LevelModel<D>& level = levels[l];
    const int res = 1 << l;
    std::set<Point<int, D>> core;
    for (const Point<int, D>& cell : cells) {
      const Point<int, D> ancestor = Shifted(cell, int(depth - l));
      Point<int, D> begin, end;
      for (unsigned int d = 0; d < D; d++) {
        begin[d] = ancestor[d] - radius;
        end[d] = ancestor[d] + radius + 2;
      }
      Orvel::Hat::Internal::ForEachPosition<D>(begin, end, [&](const Point<int, D>& v) {
        if (Inside(v, res)) core.insert(v);
      });
    }
    level.functions.assign(core.begin(), core.end());
    std::sort(level.functions.begin(), level.functions.end(),
              [&](const Point<int, D>& a, const Point<int, D>& b) {
                return PreOrderKey(a, l) < PreOrderKey(b, l);
              });
    level.coreCount = level.functions.size();
    for (size_t i = 0; i < level.functions.size(); i++) level.functionAt[level.functions[i]] = int64_t(i);
    for (size_t q = 0; q < level.coreCount; q++) {
      const Point<int, D> p = level.functions[q];
      for (unsigned int s = 0; s < NeighborCount<D>; s++) {
        const Point<int, D> o = NeighborOffset<D>(s), m = p + o;
        if (!Inside(m, 2 * res - 1)) continue;
        if (Inside(m, res) && !level.functionAt.count(m)) {
          level.functionAt[m] = int64_t(level.functions.size());
          level.functions.push_back(m);
        }
        bool incident = Inside(m, res - 1);
        for (unsigned int d = 0; d < D; d++) incident = incident && o[d] <= 0;
        if (incident && !level.elementAt.count(m)) {
          level.elementAt[m] = int64_t(level.elements.size());
          level.elements.push_back(m);
        }
      }
    }
  }
  return levels;
}

/// Checks the numbering and every query of the indexer against the expected structure, through
/// positions: each slot must hold the index of the function or element at the slot's position, or -1
/// where the structure has none. Also checks fNeighbors at the centres of the given finest cells.
template <unsigned int D>
void ExpectStructure(const Adapted<D>& indexer, const std::vector<LevelModel<D>>& expected,
                     const std::vector<Point<int, D>>& sampleCells) {
  const unsigned int depth = indexer.depth();
  ASSERT_EQ(depth + 1, expected.size());
  const std::vector<LevelModel<D>> actual = ModelOf<D>(indexer);
  for (unsigned int l = 0; l <= depth; l++) {
    SCOPED_TRACE("level " + std::to_string(l));
    const LevelModel<D>& level = expected[l];
    EXPECT_EQ(indexer.resolution(l), size_t(1) << l);
    EXPECT_EQ(actual[l].coreCount, level.coreCount);
    ASSERT_EQ(actual[l].functions, level.functions);
    ASSERT_EQ(actual[l].elements, level.elements);

    int64_t slots[NeighborCount<D>];
    for (size_t f = 0; f < level.functions.size(); f++) {
      const Point<int, D> p = level.functions[f];
      indexer.functionNeighbors(slots, l, f, 0);
      for (unsigned int s = 0; s < NeighborCount<D>; s++)
        ASSERT_EQ(slots[s], Lookup(level.functionAt, p + NeighborOffset<D>(s))) << p << " slot " << s;
      indexer.functionElements(slots, l, f, 0);
      for (unsigned int s = 0; s < CornerCount<D>; s++)
        ASSERT_EQ(slots[s], Lookup(level.elementAt, p + CornerOffset<D>(s) - HatTest::Constant<D>(1)))
            << p << " slot " << s;
      indexer.childFunctionNeighbors(slots, l, f, 0);
      for (unsigned int s = 0; s < NeighborCount<D>; s++) {
        const int64_t fine =
            l < depth ? Lookup(expected[l + 1].functionAt, p * 2 + NeighborOffset<D>(s)) : -1;
        ASSERT_EQ(slots[s], fine) << p << " slot " << s;
      }
    }
    for (size_t e = 0; e < level.elements.size(); e++) {
      const Point<int, D> c = level.elements[e];
      indexer.elementFunctions(slots, l, e, 0);
      for (unsigned int s = 0; s < CornerCount<D>; s++) {
        // Every corner of an element is a function of its level.
        ASSERT_NE(slots[s], -1) << c;
        ASSERT_EQ(slots[s], Lookup(level.functionAt, c + CornerOffset<D>(s))) << c << " slot " << s;
      }
      EXPECT_EQ(indexer.parentElement(l, e), l ? Lookup(expected[l - 1].elementAt, Shifted(c, 1)) : -1) << c;
      indexer.childElements(slots, l, e);
      for (unsigned int s = 0; s < CornerCount<D>; s++) {
        const int64_t child = l < depth ? Lookup(expected[l + 1].elementAt, c * 2 + CornerOffset<D>(s)) : -1;
        ASSERT_EQ(slots[s], child) << c << " slot " << s;
      }
    }
    // The cell of a sample always exists at every level, found by the walk.
    for (const Point<int, D>& cell : sampleCells) {
      const Point<int, D> ancestor = Shifted(cell, int(depth - l));
      indexer.fNeighbors(slots, l, InCell(cell, 1u << depth), 0);
      for (unsigned int s = 0; s < CornerCount<D>; s++)
        ASSERT_EQ(slots[s], Lookup(level.functionAt, ancestor + CornerOffset<D>(s))) << cell << " slot " << s;
    }
  }
}

/// count distinct random finest cells of [0, 2^depth)^D.
template <unsigned int D>
std::vector<Point<int, D>> RandomCells(size_t count, unsigned int depth, unsigned int seed) {
  Orvel::RandomGenerator random(seed);
  std::set<Point<int, D>> cells;
  while (cells.size() < count) {
    Point<int, D> c;
    for (unsigned int d = 0; d < D; d++) c[d] = int(random.draw() % (1u << depth));
    cells.insert(c);
  }
  return {cells.begin(), cells.end()};
}

/// One sample strictly inside each cell, at a random place of it.
template <unsigned int D>
std::vector<Sample<D>> SamplesInCells(const std::vector<Point<int, D>>& cells, unsigned int depth,
                                      unsigned int seed) {
  Orvel::RandomGenerator random(seed);
  std::vector<Point<double, D>> positions;
  for (const Point<int, D>& c : cells) {
    Point<double, D> x;
    for (unsigned int d = 0; d < D; d++) x[d] = (c[d] + 0.05 + 0.9 * random.draw() / 32767.0) / (1u << depth);
    positions.push_back(x);
  }
  return SamplesAt<D>(positions);
}

template <typename DimensionType>
class HierarchicalAdaptedIndexerTest : public ::testing::Test {};
TYPED_TEST_SUITE(HierarchicalAdaptedIndexerTest, HatTest::Dimensions);

} // namespace

TYPED_TEST(HierarchicalAdaptedIndexerTest, StructureAndQueriesMatchThePositionalReference) {
  constexpr unsigned int D = TypeParam::value;
  struct Case {
    unsigned int depth, radius;
    size_t cellCount;
  };
  const std::vector<Case> cases = {{0, 0, 1}, {3, 0, 1}, {3, 1, 6}, {D == 3 ? 4u : 3u, 2, 12},
                                   {3, 3, 3}, {2, 4, 2}, {2, 5, 3}};
  for (const Case& c : cases) {
    const unsigned int seed = 17 + c.depth * 7 + c.radius;
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", radius " + std::to_string(c.radius) + ", seed " +
                 std::to_string(seed));
    const std::vector<Point<int, D>> cells = RandomCells<D>(c.cellCount, c.depth, seed);
    const std::vector<Sample<D>> samples = SamplesInCells(cells, c.depth, seed);
    const Adapted<D> indexer = Build(samples, c.radius, c.depth);
    ExpectStructure(indexer, ReferenceModel(cells, int(c.radius), c.depth), cells);
  }
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, FullCoverageHoldsTheRegularGrids) {
  // Samples in every finest cell: every level holds every function and element of the regular indexer,
  // all functions core, with the same relations (compared through positions: the numberings differ).
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = D == 3 ? 3 : 2;
  std::vector<Point<int, D>> cells;
  Orvel::Hat::Internal::ForEachPosition<D>(Point<int, D>(), HatTest::Constant<D>(1 << depth),
                                           [&](const Point<int, D>& c) { cells.push_back(c); });
  const std::vector<Sample<D>> samples = SamplesInCells(cells, depth, 5);
  const HierarchicalRegularIndexer<D> regular(depth);
  const std::vector<LevelModel<D>> grid = ModelOf<D>(regular);
  for (unsigned int radius : {0u, 3u}) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    const Adapted<D> indexer = Build(samples, radius, depth);
    const std::vector<LevelModel<D>> adapted = ModelOf<D>(indexer);
    for (unsigned int l = 0; l <= depth; l++) {
      ASSERT_EQ(indexer.functionCount(l), regular.functionCount(l));
      ASSERT_EQ(indexer.coreFunctionCount(l), regular.functionCount(l));
      ASSERT_EQ(indexer.elementCount(l), regular.elementCount(l));
      // The regular indexer's answer, translated slot by slot into the adapted numbering.
      auto translate = [&](const int64_t* slots, unsigned int n, unsigned int level, bool functions) {
        std::vector<int64_t> out(n, -1);
        for (unsigned int s = 0; s < n; s++)
          if (slots[s] != -1)
            out[s] = functions ? Lookup(adapted[level].functionAt, grid[level].functions[size_t(slots[s])])
                               : Lookup(adapted[level].elementAt, grid[level].elements[size_t(slots[s])]);
        return out;
      };
      int64_t a[NeighborCount<D>], r[NeighborCount<D>];
      for (size_t f = 0; f < indexer.functionCount(l); f++) {
        const size_t g = size_t(grid[l].functionAt.at(adapted[l].functions[f]));
        indexer.functionNeighbors(a, l, f, 0);
        regular.functionNeighbors(r, l, g, 0);
        ASSERT_EQ(std::vector<int64_t>(a, a + NeighborCount<D>), translate(r, NeighborCount<D>, l, true));
        indexer.functionElements(a, l, f, 0);
        regular.functionElements(r, l, g, 0);
        ASSERT_EQ(std::vector<int64_t>(a, a + CornerCount<D>), translate(r, CornerCount<D>, l, false));
        if (l == depth) continue;
        indexer.childFunctionNeighbors(a, l, f, 0);
        regular.childFunctionNeighbors(r, l, g, 0);
        ASSERT_EQ(std::vector<int64_t>(a, a + NeighborCount<D>), translate(r, NeighborCount<D>, l + 1, true));
      }
      for (size_t e = 0; e < indexer.elementCount(l); e++) {
        const size_t g = size_t(grid[l].elementAt.at(adapted[l].elements[e]));
        indexer.elementFunctions(a, l, e, 0);
        regular.elementFunctions(r, l, g, 0);
        ASSERT_EQ(std::vector<int64_t>(a, a + CornerCount<D>), translate(r, CornerCount<D>, l, true));
        // Off the cell faces the walk and the regular indexer's floor agree on the cell.
        const Point<double, D> x = InCell(adapted[l].elements[e], 1u << l, 0.3);
        indexer.fNeighbors(a, l, x, 0);
        regular.fNeighbors(r, l, x, 0);
        ASSERT_EQ(std::vector<int64_t>(a, a + CornerCount<D>), translate(r, CornerCount<D>, l, true));
        indexer.childElements(a, l, e);
        regular.childElements(r, l, g);
        // At the finest level both are all -1, and nothing is translated.
        ASSERT_EQ(std::vector<int64_t>(a, a + CornerCount<D>), translate(r, CornerCount<D>, l + 1, false));
        const int64_t parent = regular.parentElement(l, g);
        EXPECT_EQ(indexer.parentElement(l, e),
                  parent == -1 ? -1 : Lookup(adapted[l - 1].elementAt, grid[l - 1].elements[size_t(parent)]));
      }
    }
  }
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, DepthZeroIsTheUnitCube) {
  constexpr unsigned int D = TypeParam::value;
  const std::vector<Sample<D>> samples = SamplesAt<D>({InCell(Point<int, D>(), 1, 0.3)});
  const Adapted<D> indexer = Build(samples, 2, 0);
  EXPECT_EQ(indexer.depth(), 0u);
  ASSERT_EQ(indexer.functionCount(0), CornerCount<D>);
  EXPECT_EQ(indexer.coreFunctionCount(0), CornerCount<D>);
  ASSERT_EQ(indexer.elementCount(0), 1u);
  EXPECT_EQ(indexer.elementPosition(0, 0), (Point<int, D>()));
  // In the order of the root's children: bit k of the index is coordinate k.
  for (size_t f = 0; f < CornerCount<D>; f++) {
    Point<int, D> p;
    for (unsigned int d = 0; d < D; d++) p[d] = int((f >> d) & 1);
    EXPECT_EQ(indexer.functionPosition(0, f), p) << f;
  }
  int64_t slots[NeighborCount<D>];
  indexer.functionNeighbors(slots, 0, 3, 0);
  EXPECT_EQ(slots[(NeighborCount<D> - 1) / 2], 3);
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, SamplesInTheSameCellGiveTheSameStructure) {
  // Positions on the unit cube's faces, on interior cell faces, outside the cube and NaN fall into the
  // same finest cell as the reference position: the structures are identical.
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = 3, res = 1u << depth;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> coordinates; // coordinate 0 of the samples; the others are 0.4
    int cell;                        // the finest cell in coordinate 0 they all fall into
  };
  const std::vector<Case> cases = {
      {"on the upper face", {1.0}, int(res) - 1},
      {"on an interior face", {3.0 / res}, 3},
      {"below the cube", {-0.3, -1e300}, 0},
      {"above the cube", {1.7, 1e300, std::numeric_limits<double>::infinity()}, int(res) - 1},
      {"NaN", {nan}, 0},
      {"several in one cell", {2.1 / res, 2.5 / res, 2.9 / res}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point<double, D>> positions;
    for (double x0 : c.coordinates) {
      Point<double, D> x = InCell(Point<int, D>(), 1, 0.4);
      x[0] = x0;
      positions.push_back(x);
    }
    Point<int, D> cell = HatTest::Constant<D>(int(0.4 * res));
    cell[0] = c.cell;
    const Adapted<D> indexer = Build(SamplesAt<D>(positions), 1, depth);
    const Adapted<D> reference = Build(SamplesAt<D>({InCell(cell, res)}), 1, depth);
    const std::vector<LevelModel<D>> actual = ModelOf<D>(indexer), expected = ModelOf<D>(reference);
    for (unsigned int l = 0; l <= depth; l++) {
      EXPECT_EQ(actual[l].coreCount, expected[l].coreCount);
      EXPECT_EQ(actual[l].functions, expected[l].functions);
      EXPECT_EQ(actual[l].elements, expected[l].elements);
    }
  }
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, NoSamplesGiveEmptyLevels) {
  constexpr unsigned int D = TypeParam::value;
  const Adapted<D> indexer = Build(std::vector<Sample<D>>(), 3, 2);
  EXPECT_EQ(indexer.depth(), 2u);
  for (unsigned int l = 0; l <= 2; l++) {
    EXPECT_EQ(indexer.functionCount(l), 0u);
    EXPECT_EQ(indexer.coreFunctionCount(l), 0u);
    EXPECT_EQ(indexer.elementCount(l), 0u);
  }
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, PointWhereTheTreeEndsWarnsEveryTime) {
  // A sample near the origin with radius 0: the tree reaches the finest level only around it.
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = 3;
  const Adapted<D> indexer = Build(SamplesAt<D>({InCell(Point<int, D>(), 1u << depth)}), 0, depth);
  Point<double, D> far;
  for (unsigned int d = 0; d < D; d++) far[d] = 0.9;
  const std::string expected = "[WARNING] Include/Hat.adaptive (Line 528)\n          "
                               "Orvel::Hat::HierarchicalAdaptedIndexer<" +
                               std::to_string(D) +
                               ">::fNeighbors\n          Could not find point @ depth: ( 0.9" +
                               std::string(D == 3 ? " , 0.9 , 0.9" : " , 0.9 , 0.9 , 0.9") + " ) @ 3\n";
  for (int repeat = 0; repeat < 2; repeat++) {
    int64_t corners[CornerCount<D>];
    for (int64_t& c : corners) c = 7;
    testing::internal::CaptureStderr();
    indexer.fNeighbors(corners, depth, far, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    for (int64_t c : corners) EXPECT_EQ(c, -1);
  }
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, RadiusAboveFiveEndsTheRun) {
  constexpr unsigned int D = TypeParam::value;
  const std::vector<Sample<D>> samples = SamplesAt<D>({InCell(Point<int, D>(), 2)});
  const std::string name = "Orvel::Hat::HierarchicalAdaptedIndexer<" + std::to_string(D) + ">";
  EXPECT_EXIT(
      Build(samples, 6, 2), testing::ExitedWithCode(1),
      "^\\[ERROR\\] Include/Hat.adaptive \\(Line 370\\)\n        " + name + "::" +
          "HierarchicalAdaptedIndexer\n        Only kernel radius in the range \\[0,5\\] supported: 6\n$");
  EXPECT_EXIT(Build(samples, 4294967294u, 2), testing::ExitedWithCode(1), "supported: 4294967294\n$");
  // The finest nodes lie at tree depth depth + 1, whose offsets must fit in 16 bits.
  EXPECT_EXIT(Build(samples, 0, 16), testing::ExitedWithCode(1),
              "Depth exceeds the maximum tree depth: 16 > 15");
  EXPECT_EXIT(Build(samples, 0, 4294967295u), testing::ExitedWithCode(1), "4294967295 > 15");
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, RecordHoldsTheImageAndConsistentNodeAddresses) {
  constexpr unsigned int D = TypeParam::value;
  constexpr size_t S = D == 3 ? 40 : 48, N = CornerCount<D>, Payload = D == 3 ? 24 : 32;
  const unsigned int depth = 3;
  const std::vector<Point<int, D>> cells = RandomCells<D>(4, depth, 3);
  const Adapted<D> indexer = Build(SamplesInCells(cells, depth, 3), 1, depth);
  MemoryStream stream;
  ASSERT_TRUE(indexer.write(stream, false));
  ASSERT_EQ(stream.count, stream.bytes.size());

  // Rebuild the address of every record from the image alone: a record with a non-zero children address
  // C owns the next unread block, its child i having the address C + i S and the owner's address as
  // parent; the root's address is the parent value of its children.
  auto parentOf = [&](size_t record) { return stream.read<uint64_t>(record + Payload - 16); };
  auto childrenOf = [&](size_t record) { return stream.read<uint64_t>(record + Payload - 8); };
  EXPECT_EQ(parentOf(0), 0u);
  ASSERT_NE(childrenOf(0), 0u);
  std::map<uint64_t, size_t> recordAt{{parentOf(S), 0}}; // address -> byte position of the record
  size_t position = S, blocks = 0;
  auto readBlocks = [&](auto& self, size_t record, uint64_t address) -> void {
    const uint64_t children = childrenOf(record);
    if (!children) return;
    const size_t block = position;
    position += N * S;
    blocks++;
    ASSERT_LE(position, stream.bytes.size());
    for (size_t i = 0; i < N; i++) {
      recordAt[children + i * S] = block + i * S;
      EXPECT_EQ(parentOf(block + i * S), address);
    }
    for (size_t i = 0; i < N; i++) self(self, block + i * S, children + i * S);
  };
  readBlocks(readBlocks, 0, parentOf(S));
  ASSERT_EQ(position, S * (1 + N * blocks));
  ASSERT_EQ(recordAt.size(), 1 + N * blocks) << "addresses must be distinct";

  // After the image: the record's size formula, then its contents.
  size_t listed = 0;
  for (unsigned int l = 0; l <= depth; l++) listed += 2 + indexer.functionCount(l) + indexer.elementCount(l);
  ASSERT_EQ(stream.bytes.size() - position, 8 + 8 * (depth + 1) + 2 * 8 + 8 * listed);
  auto next = [&]() {
    const uint64_t value = stream.read<uint64_t>(position);
    position += 8;
    return value;
  };
  ASSERT_EQ(next(), depth + 1);
  for (unsigned int l = 0; l <= depth; l++) EXPECT_EQ(next(), indexer.coreFunctionCount(l));
  for (bool elements : {false, true}) {
    ASSERT_EQ(next(), depth + 1);
    for (unsigned int l = 0; l <= depth; l++) {
      const size_t count = elements ? indexer.elementCount(l) : indexer.functionCount(l);
      ASSERT_EQ(next(), count);
      for (size_t i = 0; i < count; i++) {
        const auto found = recordAt.find(next());
        ASSERT_NE(found, recordAt.end()) << "level " << l << " index " << i;
        const size_t record = found->second;
        const Point<int, D> p = elements ? indexer.elementPosition(l, i) : indexer.functionPosition(l, i);
        EXPECT_EQ(stream.read<uint16_t>(record), l + 1);
        for (unsigned int d = 0; d < D; d++) EXPECT_EQ(stream.read<uint16_t>(record + 2 + 2 * d), p[d]);
        EXPECT_EQ(stream.read<int64_t>(record + Payload + (elements ? 8 : 0)), int64_t(i));
      }
    }
  }

  // A failing write is reported, and the byte count still covers the whole record.
  MemoryStream failing;
  failing.failAfter = stream.bytes.size() - 8;
  EXPECT_FALSE(indexer.write(failing, false));
  EXPECT_EQ(failing.count, stream.count);
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, QueriesFromManyThreadsMatchOneThread) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = D == 3 ? 5 : 3;
  const std::vector<Point<int, D>> cells = RandomCells<D>(D == 3 ? 40 : 12, depth, 11);
  const Adapted<D> indexer = Build(SamplesInCells(cells, depth, 11), 2, depth);

  // Every query of every function and element of every level, one row of output slots per query.
  struct Query {
    unsigned int level;
    size_t index;
    bool element;
  };
  std::vector<Query> queries;
  for (unsigned int l = 0; l <= depth; l++) {
    for (size_t f = 0; f < indexer.functionCount(l); f++) queries.push_back({l, f, false});
    for (size_t e = 0; e < indexer.elementCount(l); e++) queries.push_back({l, e, true});
  }
  constexpr unsigned int Row = 2 * NeighborCount<D> + CornerCount<D>;
  auto run = [&](std::vector<int64_t>& out, unsigned int threads) {
    out.assign(queries.size() * Row, -2);
    ThreadPool::ParallelFor(
        0, queries.size(),
        [&](unsigned int t, size_t q) {
          const Query& query = queries[q];
          int64_t* row = out.data() + q * Row;
          if (query.element) {
            indexer.elementFunctions(row, query.level, query.index, t);
            indexer.fNeighbors(row + CornerCount<D>, query.level,
                               InCell(indexer.elementPosition(query.level, query.index), 1u << query.level),
                               t);
            indexer.childElements(row + 2 * CornerCount<D>, query.level, query.index);
          } else {
            indexer.functionNeighbors(row, query.level, query.index, t);
            indexer.functionElements(row + NeighborCount<D>, query.level, query.index, t);
            if (query.level < depth)
              indexer.childFunctionNeighbors(row + NeighborCount<D> + CornerCount<D>, query.level,
                                             query.index, t);
          }
        },
        threads, ThreadPool::OPEN_MP, ThreadPool::DYNAMIC, 7);
  };
  std::vector<int64_t> serial, parallel;
  run(serial, 1);
  for (int repeat = 0; repeat < 3; repeat++) {
    run(parallel, ThreadPool::DefaultThreadCount);
    ASSERT_EQ(parallel, serial) << "repeat " << repeat;
  }
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, OperatorsRefuseMoreWorkersThanTheIndexerHasKeysFor) {
  // The operators take a team size, while the indexer's per-thread keys were made for the default team:
  // a larger team would hand its last workers keys that do not exist.
  constexpr unsigned int D = TypeParam::value;
  using Orvel::Hat::ProductFunctions;
  using Orvel::Hat::ScalarFunctions;
  const unsigned int depth = 2, res = 1u << depth;
  const Adapted<D> indexer = Build(SamplesAt<D>({InCell(Point<int, D>(), res)}), 1, depth);
  EXPECT_EQ(indexer.threadCount(), ThreadPool::DefaultThreadCount);
  const Indexer<D, Adapted<D>> coarse(&indexer, depth - 1), finest(&indexer, depth);
  const ScalarFunctions<D> scalars(res);
  const typename ScalarFunctions<D>::ScalarStencil S(ScalarFunctions<D>::ElementIntegrals(res), res);
  const ProductFunctions<D, 0> products;
  const typename ProductFunctions<D, 0>::ProductStencil W(ProductFunctions<D, 0>::ElementIntegrals(res), res);
  const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(Eigen::Index(finest.functionCount()), 0.0, 1.0);
  const size_t fineCount = finest.functionCount();

  struct Case {
    std::string function; // as the report names it, a regular expression
    std::function<void(unsigned int threads)> run;
  };
  const std::string d = std::to_string(D);
  const std::vector<Case> cases = {
      {"Orvel::Hat::ScalarFunctions<" + d + ">::operator \\(\\)",
       [&](unsigned int threads) { scalars(finest, S, x, x, threads); }},
      {"Orvel::Hat::ProductFunctions<" + d + ",0>::operator \\(\\)",
       [&](unsigned int threads) { products(finest, W, x, x, x, x, threads); }},
      {"Orvel::Hat::ScalarFunctions<" + d + ">::prolongation",
       [&](unsigned int threads) { ScalarFunctions<D>(res / 2).prolongation(coarse, fineCount, threads); }},
  };
  const unsigned int keys = indexer.threadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    c.run(keys); // a full team of the default size is served
    EXPECT_EXIT(c.run(keys + 1), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] Include/Hat.scalars \\(Line [0-9]+\\)\n        " + c.function +
                    "\n        Thread count exceeds the indexer's per-thread keys: " +
                    std::to_string(keys + 1) + " > " + std::to_string(keys) + "\n$");
  }
}

TYPED_TEST(HierarchicalAdaptedIndexerTest, TheChildWindowWarningNamesTheIndexersNodeAndKeyTypes) {
  // The key of the function-neighbour queries, on the indexer's own node type: with no window filled,
  // the child-window query gives the once-only warning, whose function name spells out both types.
  constexpr unsigned int D = TypeParam::value;
  using Node = typename Adapted<D>::Node;
  using Radius1 = Orvel::ParameterPack::Uniform<D, 1>;
  typename Node::template ConstNeighborKey<Radius1, Radius1> key;
  key.set(2);
  typename decltype(key)::Neighbors out;
  testing::internal::CaptureStderr();
  key.getChildNeighbors(0, 1, out);
  key.getChildNeighbors(0, 2, out);
  const std::string expected =
      D == 3 ? "Orvel::RegularTreeNode<3,struct Orvel::Hat::HierarchicalAdaptedIndexer<3>::NodeData,unsigned "
               "short>::ConstNeighborKey<struct Orvel::ParameterPack::Pack<unsigned int,1,1,1>,struct "
               "Orvel::ParameterPack::Pack<unsigned int,1,1,1> >::getChildNeighbors"
             : "Orvel::RegularTreeNode<4,struct Orvel::Hat::HierarchicalAdaptedIndexer<4>::NodeData,unsigned "
               "short>::ConstNeighborKey<struct Orvel::ParameterPack::Pack<unsigned int,1,1,1,1>,struct "
               "Orvel::ParameterPack::Pack<unsigned int,1,1,1,1> >::getChildNeighbors";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Tamber/RegularTree (Line 1042)\n          " +
                                                        expected +
                                                        "\n          Center parent node not set\n");
}
