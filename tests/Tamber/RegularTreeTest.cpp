/*
 * Builds small trees and checks their geometry, the walks through them, their memory and their
 * error texts. A root of width 2 holds an array of 2^D children, and child 0 is the unit cube from
 * which most walks start. insert creates what is missing on its way down, find returns null where
 * the tree ends, and findLeaf stops at the first node without children. insert and find take the
 * centre and width of the starting node and change the centre as they descend, so a test has to
 * set it again before the next walk. The typed tests run once for each dimension in Dimensions.
 */
#include "Tamber/RegularTree.inl"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using Orvel::Point;
using Orvel::RegularTreeNode;

namespace treetest {
struct Plain {
  int64_t value = -1;
};
/// Counts the payloads alive, so a test can tell whether child arrays were released.
struct Counted {
  // Goes up on default construction and down on destruction, and is shared by all trees in the
  // process. It balances as long as payloads are default-constructed, one per node.
  static int live;
  Counted() { live++; }
  ~Counted() { live--; }
};
int Counted::live = 0;

// Stand-ins for the system's payloads, named as the real ones are named in messages.
template <unsigned int D>
struct AdaptedData {};
template <unsigned int D>
struct DensityData {};
template <unsigned int D>
struct FormData {};
} // namespace treetest

namespace Orvel {
// The specialisations stand in Orvel, where the general template lives, and ahead of the tests,
// because they must be declared before the first use that needs them. The general template would
// otherwise supply the name.
template <unsigned int D>
struct RegularTreeNodeDataName<treetest::AdaptedData<D>> {
  static const char* Get() {
    return D == 3 ? "struct Orvel::Hat::HierarchicalAdaptedIndexer<3>::NodeData"
                  : "struct Orvel::Hat::HierarchicalAdaptedIndexer<4>::NodeData";
  }
};
template <unsigned int D>
struct RegularTreeNodeDataName<treetest::DensityData<D>> {
  static const char* Get() {
    return D == 3 ? "struct Orvel::GridSamples::DensityAndNoiseInfo<3>"
                  : "struct Orvel::GridSamples::DensityAndNoiseInfo<4>";
  }
};
template <unsigned int D>
struct RegularTreeNodeDataName<treetest::FormData<D>> {
  static const char* Get() {
    return D == 3 ? "struct Orvel::Hat::SquareMatrix<double,3,0>"
                  : "struct Orvel::Hat::SquareMatrix<double,4,0>";
  }
};
} // namespace Orvel

namespace {

// Offsets are unsigned short, so 65535 is the largest cell index along an axis.
template <unsigned int D>
using Node = RegularTreeNode<D, treetest::Plain, unsigned short>;

// A point on the diagonal takes the same turn in every dimension, so one number describes the
// whole path and one offset is expected in all dimensions.
template <unsigned int D>
Point<double, D> Uniform(double x) {
  Point<double, D> p;
  for (unsigned int k = 0; k < D; k++) p[k] = x;
  return p;
}

/// A root with its children, as every owner holds it; the child arrays are released at the end.
template <unsigned int D, class Data = treetest::Plain>
struct Tree {
  RegularTreeNode<D, Data, unsigned short> root;
  Tree() { root._initChildren(); }
  // The tree is released explicitly here. This also runs after a test has already deleted the
  // children, so deleteChildren has to accept a node that has none.
  ~Tree() { root.deleteChildren(); }
  // Child 0 is the lower half in every dimension, the cube from 0 to 1. The pointer is null once
  // the root's children are deleted.
  RegularTreeNode<D, Data, unsigned short>* unitCube() { return root.children; }
};

// Counts the nodes that have children, which equals the number of child arrays. A new Tree gives
// 1, for the root's own array.
template <class N>
size_t CountArrays(const N& node) {
  if (!node.children) return 0;
  size_t count = 1;
  for (unsigned int j = 0; j < N::ChildCount; j++) count += CountArrays(node.children[j]);
  return count;
}

template <typename T>
class RegularTreeTest : public testing::Test {};
TYPED_TEST_SUITE(RegularTreeTest, Dimensions);

} // namespace

TYPED_TEST(RegularTreeTest, ChildNumberingAndGeometry) {
  constexpr unsigned int D = TypeParam::value;
  Tree<D> tree;
  EXPECT_EQ(tree.root.width(), 2.0);
  EXPECT_EQ(tree.root.center(), Uniform<D>(1.0));
  Node<D>& unit = *tree.unitCube();
  EXPECT_EQ(unit.width(), 1.0);
  EXPECT_EQ(unit.center(), Uniform<D>(0.5));

  // A node at depth 2 with mixed offsets, then its children.
  unit._initChildren();
  // 5 = 0b101, so this node has offset 1 in dimensions 0 and 2 and offset 0 in the others. Unequal
  // offsets would expose a mix-up of dimensions.
  Node<D>& node = unit.children[5];
  node._initChildren();
  for (unsigned int j = 0; j < Node<D>::ChildCount; j++) {
    SCOPED_TRACE(j);
    const Node<D>& child = node.children[j];
    EXPECT_EQ(child.depth, 3);
    EXPECT_EQ(child.parent, &node);
    EXPECT_EQ(child.children, nullptr);
    EXPECT_EQ(child.childIndex(), j);
    for (unsigned int k = 0; k < D; k++) {
      // Bit k of the child index chooses the half in dimension k. For j = 6 = 0b110 the first
      // three offsets are 2, 1 and 3.
      EXPECT_EQ(child.offset[k], 2 * node.offset[k] + ((j >> k) & 1));
      // The cell [o 2^(1-d), (o+1) 2^(1-d)) of width 1/4.
      EXPECT_EQ(child.center()[k], (child.offset[k] + 0.5) / 4);
    }
    EXPECT_EQ(child.width(), 0.25);
  }
}

TEST(RegularTreeTest, ChildNineOfAFourDimensionalNode) {
  Tree<4> tree;
  // 9 = 0b1001: the upper half in dimensions 0 and 3.
  const Node<4>& child = tree.root.children[9];
  EXPECT_EQ(child.offset[0], 1);
  EXPECT_EQ(child.offset[1], 0);
  EXPECT_EQ(child.offset[2], 0);
  EXPECT_EQ(child.offset[3], 1);
  // The position in the array is the child index itself.
  EXPECT_EQ(&child - tree.root.children, 9);
}

TYPED_TEST(RegularTreeTest, WalksSendFacesAndOutsidersToTheRightCells) {
  constexpr unsigned int D = TypeParam::value;
  // One coordinate, used in all dimensions, and the cell expected for it.
  struct Case {
    double x;
    unsigned short offset; // at depth 4 (resolution 8) below the unit cube
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 0.5 goes low first, then high: the cell whose upper corner is 0.5. A coordinate on an inner face
  // (0.625 = 5/8) goes low as well; outside the cube it clamps to the boundary cells; NaN goes low.
  for (const Case& c : {Case{0.5, 3}, Case{0.0, 0}, Case{1.0, 7}, Case{-0.3, 0}, Case{1.7, 7}, Case{0.3, 2},
                        Case{0.625, 4}, Case{0.6251, 5}, Case{nan, 0}}) {
    SCOPED_TRACE(c.x);
    Tree<D> tree;
    const Point<double, D> p = Uniform<D>(c.x);
    Point<double, D> center = Uniform<D>(0.5);
    // Three steps down from depth 1 reach depth 4. For 0.3 the splits are at 0.5, 0.25 and 0.375,
    // giving low, high, low, which is 0b010 = 2.
    Node<D>* node = tree.unitCube()->insert(p, 3, center, 1.0);
    EXPECT_EQ(node->depth, 4);
    EXPECT_EQ(node->children, nullptr);
    for (unsigned int k = 0; k < D; k++) EXPECT_EQ(node->offset[k], c.offset);
    // The centre passed in has moved to that of the node reached. Exact comparison works because
    // these centres are sums of powers of two.
    EXPECT_EQ(center, node->center());

    Point<double, D> findCenter = Uniform<D>(0.5);
    // find takes the number of steps last, while insert takes it right after the point. It must
    // follow the same turns as insert, also for points on a face or outside the cube.
    EXPECT_EQ(tree.unitCube()->find(p, findCenter, 1.0, 3), node);
    EXPECT_EQ(findCenter, node->center());
    EXPECT_EQ(tree.unitCube()->findLeaf(p), node);
  }
}

TYPED_TEST(RegularTreeTest, InsertCreatesOnlyAlongItsPath) {
  constexpr unsigned int D = TypeParam::value;
  Tree<D> tree;
  const Point<double, D> p = Uniform<D>(0.2);
  Point<double, D> center = Uniform<D>(0.5);
  // Zero steps return the starting node, leave the centre alone and create nothing.
  EXPECT_EQ(tree.unitCube()->insert(p, 0, center, 1.0), tree.unitCube());
  EXPECT_EQ(center, Uniform<D>(0.5));
  EXPECT_EQ(CountArrays(tree.root), 1u);

  Node<D>* node = tree.unitCube()->insert(p, 5, center, 1.0);
  EXPECT_EQ(node->depth, 6);
  // The root's array plus one for each of the five steps.
  EXPECT_EQ(CountArrays(tree.root), 6u);
  // The last insert left the centre at the node it reached. Starting again from there would
  // compare the point with the wrong splits.
  center = Uniform<D>(0.5);
  EXPECT_EQ(tree.unitCube()->insert(p, 5, center, 1.0), node);
  EXPECT_EQ(CountArrays(tree.root), 6u);
  // 0.1 shares the cell [0, 1/4) of depth 3 with 0.2 and parts from it below: two new arrays.
  center = Uniform<D>(0.5);
  // The array made for 0.2 already holds the depth 4 cell [0, 1/8) as a sibling, so new arrays are
  // needed just for depths 5 and 6.
  tree.unitCube()->insert(Uniform<D>(0.1), 5, center, 1.0);
  EXPECT_EQ(CountArrays(tree.root), 8u);
}

TYPED_TEST(RegularTreeTest, FindReturnsNullBelowTheTree) {
  constexpr unsigned int D = TypeParam::value;
  Tree<D> tree;
  const Point<double, D> p = Uniform<D>(0.8);
  Point<double, D> center = Uniform<D>(0.5);
  Node<D>* leaf = tree.unitCube()->insert(p, 3, center, 1.0);
  const Node<D>* unit = tree.unitCube();

  center = Uniform<D>(0.5);
  // The path to 0.8 ends at depth 4, and four steps from the unit cube would need depth 5.
  EXPECT_EQ(unit->find(p, center, 1.0, 4), nullptr);
  center = Uniform<D>(0.5);
  // Two steps stop at depth 3, one level above the leaf, although the tree goes on.
  EXPECT_EQ(unit->find(p, center, 1.0, 2), leaf->parent);
  center = leaf->center();
  EXPECT_EQ(leaf->find(p, center, leaf->width(), 0), leaf);
  // Elsewhere the tree ends at depth 2.
  center = Uniform<D>(0.5);
  // This cell exists because children are created as a whole array, though no insert went through
  // it. It has no children of its own, so one more step gives null.
  EXPECT_EQ(unit->find(Uniform<D>(0.1), center, 1.0, 1), &unit->children[0]);
  center = Uniform<D>(0.5);
  EXPECT_EQ(unit->find(Uniform<D>(0.1), center, 1.0, 2), nullptr);

  // The point lies outside this leaf's cell, yet the leaf is returned: findLeaf does not check
  // that the starting node contains the point.
  EXPECT_EQ(leaf->findLeaf(Uniform<D>(0.0)), leaf);
  EXPECT_EQ(unit->findLeaf(Uniform<D>(0.1)), &unit->children[0]);
}

TYPED_TEST(RegularTreeTest, DeleteChildrenReleasesTheWholeTree) {
  constexpr unsigned int D = TypeParam::value;
  using CountedNode = RegularTreeNode<D, treetest::Counted, unsigned short>;
  {
    // The inner block ends the tree's life before the last check, so that check covers the root's
    // payload too.
    Tree<D, treetest::Counted> tree;
    for (double x : {0.1, 0.4, 0.9}) {
      Point<double, D> center = Uniform<D>(0.5);
      tree.unitCube()->insert(Uniform<D>(x), 4, center, 1.0);
    }
    // The root is a single node, and each array adds 2^D more.
    const int nodes = int(1 + CountArrays(tree.root) * CountedNode::ChildCount);
    EXPECT_EQ(treetest::Counted::live, nodes);

    // Giving children to a node that has some first releases its whole subtree.
    tree.unitCube()->_initChildren();
    // What remains is the root's array and the new one under the unit cube.
    EXPECT_EQ(CountArrays(tree.root), 2u);
    EXPECT_EQ(treetest::Counted::live, int(1 + 2 * CountedNode::ChildCount));
    tree.root.deleteChildren();
    EXPECT_EQ(tree.root.children, nullptr);
    // The root is a member of Tree and not part of an array, so its payload is still alive.
    EXPECT_EQ(treetest::Counted::live, 1);
  }
  EXPECT_EQ(treetest::Counted::live, 0);
}

TYPED_TEST(RegularTreeTest, TheDeepestDepthIsSixteen) {
  constexpr unsigned int D = TypeParam::value;
  Tree<D> tree;
  // From the root (centre 1, width 2) toward its upper corner: depth 16 holds offsets up to 65535.
  Point<double, D> center = Uniform<D>(1.0);
  // Sixteen steps from depth 0 reach depth 16, with 2^16 = 65536 cells along each axis. The point
  // is 1e-8 below 2, much less than a cell's width of about 3e-5, so it falls in the last cell.
  Node<D>* deepest = tree.root.insert(Uniform<D>(1.99999999), 16, center, 2.0);
  EXPECT_EQ(deepest->depth, 16);
  for (unsigned int k = 0; k < D; k++) EXPECT_EQ(deepest->offset[k], 65535);

  const std::string name = "Orvel::RegularTreeNode<" + std::to_string(D) + ",treetest::Plain,unsigned short>";
  // One level deeper the offsets would reach 2 * 65535 + 1 = 131071, too large for unsigned short.
  EXPECT_EXIT(deepest->_initChildren(), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/RegularTree \\(Line [0-9]+\\)\n        " + name +
                  "::_initChildren\n        Maximum tree depth exceeded: 17 > 16\n$");
  center = tree.unitCube()->center();
  // The limit applies to the depth reached, not to the number of steps: 16 steps from the unit
  // cube at depth 1 make 17. With 4294967295 steps the sum is 4294967296, which in 32 bits would
  // wrap to 0 and pass the check.
  EXPECT_EXIT(tree.unitCube()->insert(Uniform<D>(0.3), 16, center, 1.0), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/RegularTree \\(Line [0-9]+\\)\n        " + name +
                  "::insert\n        Maximum tree depth exceeded: 17 > 16\n$");
  // Refused before anything is created, even for counts beyond 32 bits of depth.
  EXPECT_EXIT(tree.unitCube()->insert(Uniform<D>(0.3), 4294967295u, center, 1.0), testing::ExitedWithCode(1),
              "Maximum tree depth exceeded: 4294967296 > 16\n$");
}

TEST(RegularTreeTest, FunctionNamesOfTheSystemsNodeTypes) {
  using treetest::AdaptedData;
  using treetest::DensityData;
  using treetest::FormData;
  // Pairs the name built by TypeName with the full text expected: dimension, payload name with its
  // "struct" prefix, and offset type. Both dimensions are listed for each payload, since each
  // specialisation picks its text by D.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {RegularTreeNode<4, AdaptedData<4>, unsigned short>::TypeName(),
       "Orvel::RegularTreeNode<4,struct Orvel::Hat::HierarchicalAdaptedIndexer<4>::NodeData,unsigned short>"},
      {RegularTreeNode<3, AdaptedData<3>, unsigned short>::TypeName(),
       "Orvel::RegularTreeNode<3,struct Orvel::Hat::HierarchicalAdaptedIndexer<3>::NodeData,unsigned short>"},
      {RegularTreeNode<4, DensityData<4>, unsigned short>::TypeName(),
       "Orvel::RegularTreeNode<4,struct Orvel::GridSamples::DensityAndNoiseInfo<4>,unsigned short>"},
      {RegularTreeNode<3, DensityData<3>, unsigned short>::TypeName(),
       "Orvel::RegularTreeNode<3,struct Orvel::GridSamples::DensityAndNoiseInfo<3>,unsigned short>"},
      {RegularTreeNode<4, FormData<4>, unsigned short>::TypeName(),
       "Orvel::RegularTreeNode<4,struct Orvel::Hat::SquareMatrix<double,4,0>,unsigned short>"},
      {RegularTreeNode<3, FormData<3>, unsigned short>::TypeName(),
       "Orvel::RegularTreeNode<3,struct Orvel::Hat::SquareMatrix<double,3,0>,unsigned short>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.first, c.second);
}
