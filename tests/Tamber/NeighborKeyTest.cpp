#include "Tamber/NeighborKey.inl"
#include "Tamber/Random.h"
#include "Tamber/RegularTree.inl"

#include "TestSupport.h"
#include "TreeWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

using Orvel::Point;
using Orvel::RegularTreeNode;
using Orvel::ParameterPack::Pack;

namespace keytest {
struct Plain {};
} // namespace keytest

namespace {

template <unsigned int D>
using Node = RegularTreeNode<D, keytest::Plain, unsigned short>;

/// The same radius r in all D dimensions.
template <unsigned int D, unsigned int r>
struct Radii;
template <unsigned int r>
struct Radii<3, r> {
  using Type = Pack<unsigned int, r, r, r>;
};
template <unsigned int r>
struct Radii<4, r> {
  using Type = Pack<unsigned int, r, r, r, r>;
};

/// A window shape: L below and R above the centre in every dimension.
template <unsigned int L_, unsigned int R_>
struct Shape {
  static constexpr unsigned int L = L_, R = R_;
};
template <unsigned int D, class S>
using LookingKey =
    typename Node<D>::template ConstNeighborKey<typename Radii<D, S::L>::Type, typename Radii<D, S::R>::Type>;
template <unsigned int D, class S>
using CreatingKey =
    typename Node<D>::template NeighborKey<typename Radii<D, S::L>::Type, typename Radii<D, S::R>::Type>;

/// Calls f(Shape<L, R>{}) for every shape the system uses: right 2, left 2, 3-wide, widths 4 to 12.
template <class F>
void ForEachShape(F&& f) {
  f(Shape<0, 1>{});
  f(Shape<1, 0>{});
  f(Shape<1, 1>{});
  f(Shape<1, 2>{});
  f(Shape<2, 3>{});
  f(Shape<3, 4>{});
  f(Shape<4, 5>{});
  f(Shape<5, 6>{});
}

template <unsigned int D>
Point<double, D> Uniform(double x) {
  Point<double, D> p;
  for (unsigned int k = 0; k < D; k++) p[k] = x;
  return p;
}

/// Refines every node below depth maxDepth with probability 1/2 (the root and unit cube always).
template <unsigned int D>
void RefineAtRandom(Node<D>& node, unsigned int maxDepth, Orvel::RandomGenerator& random) {
  if (node.depth >= maxDepth) return;
  if (node.depth >= 2 && random.draw() % 2) return;
  if (!node.children) node._initChildren();
  for (unsigned int j = 0; j < Node<D>::ChildCount; j++) RefineAtRandom(node.children[j], maxDepth, random);
}

/// A root with its children, or a tree refined at random down to maxDepth; released at the end.
template <unsigned int D>
struct Tree {
  Node<D> root;
  Tree() { root._initChildren(); }
  Tree(unsigned int maxDepth, uint32_t seed) {
    Orvel::RandomGenerator random(seed);
    RefineAtRandom<D>(root, maxDepth, random);
  }
  ~Tree() { root.deleteChildren(); }
};

template <unsigned int D>
void PreOrder(Node<D>& node, std::vector<Node<D>*>& out) {
  out.push_back(&node);
  if (node.children)
    for (unsigned int j = 0; j < Node<D>::ChildCount; j++) PreOrder(node.children[j], out);
}

template <unsigned int D>
size_t CountArrays(const Node<D>& node) {
  if (!node.children) return 0;
  size_t count = 1;
  for (unsigned int j = 0; j < Node<D>::ChildCount; j++) count += CountArrays<D>(node.children[j]);
  return count;
}

/// The node of depth d at the offsets o below the root, or null.
template <unsigned int D>
const Node<D>* Lookup(const Node<D>& root, int d, const int (&o)[D]) {
  return TreeWalk::Lookup<Node<D>, D>(root, d, o);
}

/// The offset difference b of window entry i, dimension 0 slowest.
template <unsigned int D, class S>
void Difference(unsigned int i, int (&b)[D]) {
  for (int k = int(D) - 1; k >= 0; k--) {
    b[k] = int(i % (S::L + S::R + 1)) - int(S::L);
    i /= S::L + S::R + 1;
  }
}

/// Expects every entry of window to be the node at the centre's offsets + b (null where there is none).
template <unsigned int D, class S, class Window>
void ExpectWindowOf(const Node<D>& root, const Node<D>* center, const Window& window) {
  for (unsigned int i = 0; i < Window::Size; i++) {
    int b[D], o[D];
    Difference<D, S>(i, b);
    for (unsigned int k = 0; k < D; k++) o[k] = center->offset[k] + b[k];
    ASSERT_EQ(window[i], Lookup<D>(root, center->depth, o)) << "entry " << i << " of depth " << center->depth;
  }
}

template <typename T>
class NeighborKeyTest : public testing::Test {};
TYPED_TEST_SUITE(NeighborKeyTest, Dimensions);

} // namespace

TEST(NeighborKeyTest, WindowSizesAndCentres) {
  struct Case {
    unsigned int size3, center3, size4, center4;
  };
  std::vector<Case> actual;
  ForEachShape([&](auto shape) {
    using S = decltype(shape);
    actual.push_back({LookingKey<3, S>::Neighbors::Size, LookingKey<3, S>::Neighbors::CenterIndex,
                      LookingKey<4, S>::Neighbors::Size, LookingKey<4, S>::Neighbors::CenterIndex});
  });
  const std::vector<Case> expected = {
      {8, 0, 16, 0},        {8, 7, 16, 15},         {27, 13, 81, 40},         {64, 21, 256, 85},
      {216, 86, 1296, 518}, {512, 219, 4096, 1755}, {1000, 444, 10000, 4444}, {1728, 785, 20736, 9425}};
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].size3, expected[i].size3);
    EXPECT_EQ(actual[i].center3, expected[i].center3);
    EXPECT_EQ(actual[i].size4, expected[i].size4);
    EXPECT_EQ(actual[i].center4, expected[i].center4);
  }
  static_assert(Pack<unsigned int, 1, 2, 3>::Get<2>() == 3 && Pack<unsigned int, 1, 2, 3>::Size == 3, "");
  EXPECT_EQ((Pack<unsigned int, 5, 5, 5, 5>::Name()),
            "struct Orvel::ParameterPack::Pack<unsigned int,5,5,5,5>");
}

TEST(NeighborKeyTest, ExamplesOfSmallWindows) {
  Tree<3> tree;
  for (unsigned int j = 0; j < 8; j++) tree.root.children[j]._initChildren();
  const Node<3>* unit = tree.root.children;
  const Node<3>* node = &unit->children[0]; // depth 2, offsets 0

  LookingKey<3, Shape<1, 1>> wide;
  wide.set(2);
  const auto& rootWindow = wide.getNeighbors(&tree.root);
  for (unsigned int i = 0; i < 27; i++) EXPECT_EQ(rootWindow[i], i == 13 ? &tree.root : nullptr) << i;
  // The unit cube's window: every entry with some b_k = -1 is null, the others are the root's children.
  const auto& unitWindow = wide.getNeighbors(unit);
  for (unsigned int i = 0; i < 27; i++) {
    const unsigned int b0 = i / 9, b1 = i / 3 % 3, b2 = i % 3; // b_k + 1
    const bool inside = b0 && b1 && b2;
    EXPECT_EQ(unitWindow[i], inside ? unit + ((b0 - 1) | (b1 - 1) << 1 | (b2 - 1) << 2) : nullptr) << i;
  }

  LookingKey<3, Shape<0, 1>> right;
  right.set(2);
  const auto& rightWindow = right.getNeighbors(node);
  EXPECT_EQ(rightWindow[0], node);
  EXPECT_EQ(rightWindow[7], &unit->children[7]); // o + (1, 1, 1)
  EXPECT_EQ(rightWindow[4], &unit->children[1]); // o + (1, 0, 0): dimension 0 slowest, bit 0
  LookingKey<3, Shape<1, 0>> left;
  left.set(2);
  const auto& leftWindow = left.getNeighbors(&unit->children[7]);
  EXPECT_EQ(leftWindow[7], &unit->children[7]);
  EXPECT_EQ(leftWindow[0], node); // o - (1, 1, 1)

  // One dimension of the 3-wide fill: an upper child (c = 1) takes its lower sibling at b = -1 and the
  // lower child of the parent's upper neighbour at b = +1; a lower child the mirror image.
  const Node<3>* upper = &unit->children[1]; // depth 2, offsets (1, 0, 0)
  const auto& upperWindow = wide.getNeighbors(upper);
  EXPECT_EQ(upperWindow[4], &unit->children[0]);    // b = (-1, 0, 0)
  EXPECT_EQ(upperWindow[22], &unit[1].children[0]); // b = (+1, 0, 0): offsets (2, 0, 0)
  const Node<3>* lower = &unit[1].children[0];      // depth 2, offsets (2, 0, 0)
  const auto& lowerWindow = wide.getNeighbors(lower);
  EXPECT_EQ(lowerWindow[4], upper);                 // b = (-1, 0, 0): the parent's lower neighbour
  EXPECT_EQ(lowerWindow[22], &unit[1].children[1]); // b = (+1, 0, 0): the parent's upper child
}

TYPED_TEST(NeighborKeyTest, LookingWindowsHoldExactlyTheExistingNeighbours) {
  constexpr unsigned int D = TypeParam::value;
  constexpr unsigned int maxDepth = D == 3 ? 5 : 3;
  const uint32_t seed = 2024;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Tree<D> tree(maxDepth, seed);
  Orvel::RandomGenerator random(seed + 1); // for the shuffle
  std::vector<Node<D>*> nodes;
  PreOrder<D>(tree.root, nodes);
  // Pre-order first (neighbouring queries reuse their ancestors' windows), then a shuffled order.
  std::vector<Node<D>*> queries = nodes;
  for (size_t i = nodes.size(); i > 1; i--) std::swap(nodes[i - 1], nodes[size_t(random.draw()) % i]);
  queries.insert(queries.end(), nodes.begin(), nodes.end());

  ForEachShape([&](auto shape) {
    using S = decltype(shape);
    SCOPED_TRACE("L " + std::to_string(S::L) + " R " + std::to_string(S::R));
    LookingKey<D, S> key;
    key.set(maxDepth);
    // Every query runs; a budget of about a million entries per shape is checked, spread evenly.
    constexpr size_t Size = LookingKey<D, S>::Neighbors::Size;
    const size_t step = std::max<size_t>(1, queries.size() * Size * (maxDepth + 1) / 1000000);
    for (size_t q = 0; q < queries.size(); q++) {
      const Node<D>* node = queries[q];
      const auto& window = key.getNeighbors(node);
      if (q % step) continue;
      ExpectWindowOf<D, S>(tree.root, node, window);
      // Every shallower window is the window of the node's ancestor at that depth.
      for (const Node<D>* a = node->parent; a; a = a->parent)
        ExpectWindowOf<D, S>(tree.root, a, key.neighbors[a->depth]);
      if (testing::Test::HasFatalFailure()) return;
    }
  });
}

TYPED_TEST(NeighborKeyTest, CreatingWindowsMakeEveryNeighbourInsideTheRootCube) {
  constexpr unsigned int D = TypeParam::value;
  auto check = [](auto shape) {
    using S = decltype(shape);
    SCOPED_TRACE("L " + std::to_string(S::L) + " R " + std::to_string(S::R));
    // Points near the lower corner, inside, and at the upper corner of the root's cube [0,2)^D.
    for (double x : {0.01, 0.7, 1.99}) {
      SCOPED_TRACE(x);
      Tree<D> tree;
      Point<double, D> center = Uniform<D>(1.0);
      Node<D>* node = tree.root.insert(Uniform<D>(x), 4, center, 2.0);
      CreatingKey<D, S> key;
      key.set(5);
      const auto& window = key.getNeighbors(node);
      for (const Node<D>* a = node; a; a = a->parent) {
        const auto& w = key.neighbors[a->depth];
        for (unsigned int i = 0; i < CreatingKey<D, S>::Neighbors::Size; i++) {
          int b[D], o[D];
          Difference<D, S>(i, b);
          bool inside = true;
          for (unsigned int k = 0; k < D; k++) {
            o[k] = a->offset[k] + b[k];
            inside = inside && o[k] >= 0 && o[k] < (1 << a->depth);
          }
          ASSERT_EQ(w[i] != nullptr, inside) << "entry " << i << " of depth " << a->depth;
          ASSERT_EQ(w[i], Lookup<D>(tree.root, a->depth, o));
        }
      }
      EXPECT_EQ(&window, &key.neighbors[4]);
      constexpr unsigned int C = CreatingKey<D, S>::Neighbors::CenterIndex;
      EXPECT_EQ(window[C], node);
    }
  };
  check(Shape<0, 1>{});
  check(Shape<1, 1>{});
  check(Shape<1, 2>{});
  check(Shape<5, 6>{});
}

TYPED_TEST(NeighborKeyTest, WindowsAreReusedAndClearedByTheRules) {
  constexpr unsigned int D = TypeParam::value;
  using S = Shape<1, 1>;
  constexpr unsigned int C = LookingKey<D, S>::Neighbors::CenterIndex;
  Tree<D> tree(4, 7);
  Node<D>* unit = tree.root.children;
  Point<double, D> center = Uniform<D>(0.5);
  Node<D>* deep = unit->insert(Uniform<D>(0.9), 3, center, 1.0); // depth 4, offsets 7
  Node<D>* other2 = unit->children;                              // a depth-2 node that is not deep's ancestor
  Node<D>* other1 = tree.root.children + 1;
  Node<D> sentinel;

  // set: -1 leaves no windows, d gives d + 1 cleared ones.
  LookingKey<D, S> key;
  EXPECT_EQ(key.depth, -1);
  EXPECT_FALSE(key.neighbors);
  key.set(-1);
  EXPECT_FALSE(key.neighbors);
  key.set(4);
  for (int d = 0; d <= 4; d++)
    for (unsigned int i = 0; i < LookingKey<D, S>::Neighbors::Size; i++)
      ASSERT_EQ(key.neighbors[d][i], nullptr);

  // A looking key returns a window centred on the node as it is (a marked entry stays).
  auto& window = key.getNeighbors(deep);
  window[0] = &sentinel;
  EXPECT_EQ(&key.getNeighbors(deep), &window);
  EXPECT_EQ(window[0], &sentinel);
  // A query at a smaller depth clears the centres of the deeper windows up to the first clear one.
  key.getNeighbors(other2);
  for (int d = 3; d <= deep->depth; d++) EXPECT_EQ(key.neighbors[d][C], nullptr) << d;
  key.neighbors[deep->depth][C] = &sentinel;
  key.getNeighbors(other1);
  EXPECT_EQ(key.neighbors[2][C], nullptr);
  EXPECT_EQ(key.neighbors[deep->depth][C], &sentinel); // behind the already clear window 3
  key.neighbors[deep->depth][C] = nullptr;

  // A creating key returns a window centred on the node as it is and creates nothing, also when the
  // window reaches out of the root's cube (its null entries are exactly those outside, which stay so).
  CreatingKey<D, S> creating;
  creating.set(4);
  auto& inner = creating.getNeighbors(deep);
  const size_t arrays = CountArrays<D>(tree.root);
  inner[0] = &sentinel;
  creating.getNeighbors(deep);
  EXPECT_EQ(inner[0], &sentinel);
  EXPECT_EQ(CountArrays<D>(tree.root), arrays);

  Node<D>* corner = unit;
  while (corner->children) corner = corner->children; // offsets 0: half its window lies outside
  auto& outer = creating.getNeighbors(corner);
  const size_t cornerArrays = CountArrays<D>(tree.root);
  outer[C + 1] = &sentinel;
  EXPECT_EQ(&creating.getNeighbors(corner), &outer);
  EXPECT_EQ(outer[C + 1], &sentinel);
  EXPECT_EQ(CountArrays<D>(tree.root), cornerArrays);
}

// One creating key serves a long run of requests while its own fills grow the tree: every window it
// returns, reused or refilled, must hold exactly the nodes that a fresh lookup finds in the tree as it is
// then (null exactly outside the root's cube), at the node's depth and at every ancestor's.
TYPED_TEST(NeighborKeyTest, ReusedCreatingWindowsMatchTheGrowingTree) {
  constexpr unsigned int D = TypeParam::value;
  auto check = [](auto shape) {
    using S = decltype(shape);
    SCOPED_TRACE("L " + std::to_string(S::L) + " R " + std::to_string(S::R));
    Tree<D> tree;
    CreatingKey<D, S> key;
    key.set(5);
    Orvel::RandomGenerator random(7);
    for (unsigned int request = 0; request < 200; request++) {
      // Mostly near the lower faces, where windows reach outside, and a few anywhere in the unit cube.
      Point<double, D> p;
      for (unsigned int k = 0; k < D; k++) p[k] = (request % 4 ? 0.1 : 1.0) * random.draw() / 32768.0;
      Point<double, D> center = Uniform<D>(1.0);
      Node<D>* node = tree.root.insert(p, 1 + random.draw() % 4, center, 2.0);
      key.getNeighbors(node);
      for (const Node<D>* a = node; a; a = a->parent)
        ASSERT_NO_FATAL_FAILURE((ExpectWindowOf<D, S>(tree.root, a, key.neighbors[a->depth])))
            << "request " << request;
    }
  };
  check(Shape<1, 1>{});
  check(Shape<3, 4>{});
}

TYPED_TEST(NeighborKeyTest, ChildWindowsOfLeavesAndInnerNodes) {
  constexpr unsigned int D = TypeParam::value;
  using S = Shape<1, 1>;
  Tree<D> tree(3, 11);
  std::vector<Node<D>*> nodes;
  PreOrder<D>(tree.root, nodes);
  LookingKey<D, S> key;
  key.set(3);
  typename LookingKey<D, S>::Neighbors out;
  for (const Node<D>* node : nodes) {
    if (node->depth > 2) continue;
    key.getNeighbors(node);
    // For a leaf every entry whose parent would be the node itself is null.
    for (unsigned int c : {0u, Node<D>::ChildCount - 1}) {
      key.getChildNeighbors(c, node->depth, out);
      int o[D], b[D], child[D];
      for (unsigned int i = 0; i < LookingKey<D, S>::Neighbors::Size; i++) {
        Difference<D, S>(i, b);
        for (unsigned int k = 0; k < D; k++) {
          child[k] = 2 * node->offset[k] + ((c >> k) & 1);
          o[k] = child[k] + b[k];
        }
        ASSERT_EQ(out[i], Lookup<D>(tree.root, node->depth + 1, o)) << "entry " << i << " child " << c;
      }
    }
  }
}

TYPED_TEST(NeighborKeyTest, ChildWindowWithoutCentreWarnsOnce) {
  constexpr unsigned int D = TypeParam::value;
  using S = Shape<1, 1>;
  LookingKey<D, S> key;
  key.set(2);
  typename LookingKey<D, S>::Neighbors out;
  Node<D> marker;
  out[0] = &marker;
  testing::internal::CaptureStderr();
  key.getChildNeighbors(0, 1, out);
  key.getChildNeighbors(3, 2, out);
  const std::string warnings = testing::internal::GetCapturedStderr();
  for (unsigned int i = 0; i < LookingKey<D, S>::Neighbors::Size; i++) EXPECT_EQ(out[i], nullptr);
  // The name of the node type (whose payload names are tested with the tree) and of the key's packs.
  const std::string pack =
      std::string("struct Orvel::ParameterPack::Pack<unsigned int,") + (D == 3 ? "1,1,1" : "1,1,1,1") + ">";
  EXPECT_EQ(warnings, "[WARNING] Tamber/RegularTree (Line 1042)\n          " + Node<D>::TypeName() +
                          "::ConstNeighborKey<" + pack + "," + pack +
                          " >::getChildNeighbors\n          Center parent node not set\n");
}

TYPED_TEST(NeighborKeyTest, KeysOwnTheirWindows) {
  constexpr unsigned int D = TypeParam::value;
  using S = Shape<1, 2>;
  Tree<D> tree(3, 3);
  Node<D>* node = tree.root.children;
  while (node->children) node = node->children;
  using Key = LookingKey<D, S>;
  Key key;
  key.set(3);
  key.getNeighbors(node);
  auto same = [](const Key& a, const Key& b) {
    if (a.depth != b.depth) return false;
    for (int d = 0; d <= a.depth; d++)
      if (!std::equal(a.neighbors[d].neighbors, a.neighbors[d].neighbors + Key::Neighbors::Size,
                      b.neighbors[d].neighbors))
        return false;
    return true;
  };

  Key copy(key);
  EXPECT_TRUE(same(copy, key));
  EXPECT_NE(copy.neighbors.get(), key.neighbors.get());
  copy.neighbors[1][0] = node;
  EXPECT_FALSE(same(copy, key));
  copy = key;
  EXPECT_TRUE(same(copy, key));

  // A growing vector of keys keeps every key's windows.
  std::vector<Key> keys(1, key);
  for (int i = 0; i < 8; i++) keys.push_back(key);
  for (const Key& k : keys) EXPECT_TRUE(same(k, key));

  Key moved(std::move(copy));
  EXPECT_TRUE(same(moved, key));
  EXPECT_EQ(copy.depth, -1);
  EXPECT_FALSE(copy.neighbors);
  Key assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(same(assigned, key));
  EXPECT_EQ(moved.depth, -1);
  EXPECT_FALSE(moved.neighbors);
  // The windows still serve queries after the move.
  EXPECT_EQ(assigned.getNeighbors(node)[Key::Neighbors::CenterIndex], node);
}

TYPED_TEST(NeighborKeyTest, QueriesBeyondTheKeysDepthAreRefused) {
  constexpr unsigned int D = TypeParam::value;
  using S = Shape<1, 1>;
  Tree<D> tree;
  Point<double, D> center = Uniform<D>(0.5);
  Node<D>* node = tree.root.children->insert(Uniform<D>(0.3), 2, center, 1.0); // depth 3
  const std::string keyName =
      "Orvel::RegularTreeNode<" + std::to_string(D) + ",keytest::Plain,unsigned short>::";
  const std::string error = "^\\[ERROR\\] Tamber/RegularTree \\(Line [0-9]+\\)\n        " + keyName;

  CreatingKey<D, S> creating;
  creating.set(2);
  EXPECT_EXIT(creating.getNeighbors(node), testing::ExitedWithCode(1),
              error + "NeighborKey<.*>::getNeighbors\n        Node depth exceeds key depth: 3 > 2\n$");
  LookingKey<D, S> looking;
  EXPECT_EXIT(looking.getNeighbors(node), testing::ExitedWithCode(1),
              error + "ConstNeighborKey<.*>::getNeighbors\n        Node depth exceeds key depth: 3 > -1\n$");
  looking.set(3);
  typename LookingKey<D, S>::Neighbors out;
  EXPECT_EXIT(looking.getChildNeighbors(0, 4, out), testing::ExitedWithCode(1),
              "Depth outside the key's windows: 4 \\(key depth 3\\)\n$");
  EXPECT_EXIT(looking.set(17), testing::ExitedWithCode(1),
              error + "ConstNeighborKey<.*>::set\n        Maximum tree depth exceeded: 17 > 16\n$");
}
