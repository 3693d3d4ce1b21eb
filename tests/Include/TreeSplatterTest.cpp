#include "Include/TreeSplatter.h"

#include "Include/OrderedSampler.h"
#include "Include/Sample.h"
#include "Tamber/Random.h"
#include "Tamber/ThreadPool.h"
#include "TreeWalk.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using Orvel::OrderedSampler;
using Orvel::Point;
using Orvel::GridSamples::BSplineValues;

namespace {

template <unsigned int D>
using Form = Orvel::Hat::SquareMatrix<double, D, 0>;
template <unsigned int D>
using Splatter = Orvel::GridSamples::TreeSplatter<D, Form<D>>;
template <unsigned int D>
using Node = typename Splatter<D>::Node;

/// The record the reconstructor hands to splatSamples: a level, a 2-form and a position.
template <unsigned int D>
struct Record {
  double depth;
  Form<D> value;
  Point<double, D> position;
};

/// The cardinal B-spline of degree n on [0, n + 1], from its truncated-power form
/// N(u) = 1/n! sum_k (-1)^k C(n+1, k) (u - k)_+^n, in long double.
long double CardinalBSpline(unsigned int n, long double u) {
  long double sum = 0, binomial = 1, factorial = 1;
  for (unsigned int k = 1; k <= n; k++) factorial *= k;
  for (unsigned int k = 0; k <= n + 1; k++) {
    if (u > k) sum += (k % 2 ? -1 : 1) * binomial * std::pow(u - k, (long double)n);
    binomial = binomial * (n + 1 - k) / (k + 1);
  }
  return sum / factorial;
}

/// The degree 2r + 1 kernel's weight at x of lattice point l: the window starts r below floor(x), and its
/// entry j carries the cardinal B-spline at t + n - j, t being the fractional part of x.
double KernelWeight(unsigned int r, double x, int l) {
  const double c = std::floor(x);
  const int j = l - (int(c) - int(r)); // window index
  const unsigned int n = 2 * r + 1;
  if (j < 0 || j > int(n)) return 0;
  return double(CardinalBSpline(n, (x - c) + n - j));
}

template <unsigned int D>
Point<double, D> P(std::initializer_list<double> values) {
  return TestSupport::PointOf<D, double>(values);
}

template <unsigned int D>
Form<D> DistinctForm() {
  Form<D> v;
  for (unsigned int i = 0; i < Form<D>::Size; i++) v[i] = 1.0 + 0.25 * i;
  return v;
}

template <unsigned int D>
void ForEachNode(const Node<D>& node, const std::function<void(const Node<D>&)>& f) {
  TreeWalk::ForEachNode<Node<D>>(node, f);
}

/// The sum of entry i of every payload at tree depth d.
template <unsigned int D>
double TotalAtDepth(const Splatter<D>& splatter, unsigned int d, unsigned int i) {
  double total = 0;
  ForEachNode<D>(splatter.root, [&](const Node<D>& node) {
    if (node.depth == d) total += node.nodeData[i];
  });
  return total;
}

/// Splats the records into a fresh splatter of the given depth with kernel radius R.
template <unsigned int D, unsigned int R>
void SplatAll(Splatter<D>& splatter, const std::vector<Record<D>>& records) {
  std::vector<Sample<D>> samples(records.size());
  for (size_t i = 0; i < records.size(); i++) samples[i].first = records[i].position;
  const OrderedSampler<D> sampler(SampleFunctor<D>(samples), samples.size(), 1u << splatter.maxDepth);
  splatter.template splatSamples<R>(records, sampler);
}

template <unsigned int D, unsigned int R>
void SplatOne(Splatter<D>& splatter, double level, const Point<double, D>& p, const Form<D>& v) {
  SplatAll<D, R>(splatter, {Record<D>{level, v, p}});
}

/// The field by brute force: over the depths 1 .. K (K the depth of the deepest node on the path of the
/// query's finest cell), every existing node within one lattice step of p adds its payload times the
/// tent weights prod_k (1 - |res p_k - o_k|).
template <unsigned int D>
Form<D> ReferenceField(const Splatter<D>& splatter, const Point<double, D>& p) {
  const int finest = splatter.maxDepth + 1;
  const Point<int, D> cell = OrderedSampler<D>::CellOf(p, 1u << splatter.maxDepth);
  int K = 1;
  for (int d = 1; d <= finest; d++) {
    int o[D];
    for (unsigned int k = 0; k < D; k++) o[k] = cell[k] >> (finest - d);
    if (TreeWalk::Lookup<Node<D>, D>(splatter.root, d, o)) K = d;
  }
  Form<D> result;
  ForEachNode<D>(splatter.root, [&](const Node<D>& node) {
    if (node.depth < 1 || node.depth > K) return;
    const double res = std::ldexp(1.0, node.depth - 1);
    double weight = 1;
    for (unsigned int k = 0; k < D; k++) {
      if (node.offset[k] > res) return;
      weight *= std::fmax(0.0, 1 - std::fabs(res * p[k] - node.offset[k]));
    }
    if (weight > 0) result += node.nodeData * weight;
  });
  return result;
}

template <typename T>
class TreeSplatterTest : public testing::Test {};
TYPED_TEST_SUITE(TreeSplatterTest, Dimensions);

} // namespace

TEST(BSplineValuesTest, ExamplesAndTheTruncatedPowerForm) {
  struct Case {
    unsigned int n;
    double x;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {1, 0.25, {0.75, 0.25}},
      {3, 0.0, {1.0 / 6, 2.0 / 3, 1.0 / 6, 0}},
      {3, 1.0, {0, 1.0 / 6, 2.0 / 3, 1.0 / 6}},
      {3, 0.5, {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48}},
      {0, 0.7, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("degree " + std::to_string(c.n) + " at " + std::to_string(c.x));
    double out[10];
    BSplineValues(c.n, c.x, out);
    for (unsigned int i = 0; i <= c.n; i++) EXPECT_NEAR(out[i], c.expected[i], 1e-15) << i;
  }
  // Every degree the system uses (and the ones between) against the independent form, with the
  // partition of unity; the fixed-degree instance gives the same bits.
  for (unsigned int n = 1; n <= 9; n++)
    for (double x : {0.0, 0.1, 0.25, 0.5, 0.6180339887, 0.9, 1.0}) {
      SCOPED_TRACE("degree " + std::to_string(n) + " at " + std::to_string(x));
      double out[10];
      BSplineValues(n, x, out);
      double sum = 0;
      for (unsigned int i = 0; i <= n; i++) {
        EXPECT_NEAR(out[i], double(CardinalBSpline(n, x + n - i)), 1e-13) << i;
        EXPECT_GE(out[i], 0) << i;
        sum += out[i];
      }
      EXPECT_NEAR(sum, 1.0, 1e-14);
    }
  double fixed[10], runtime[10];
  BSplineValues<7>(0.3, fixed);
  BSplineValues(7, 0.3, runtime);
  for (unsigned int i = 0; i <= 7; i++) EXPECT_EQ(fixed[i], runtime[i]);
}

TEST(TreeSplatterTest, TwoFormNodesAndTheirRecords) {
  EXPECT_EQ((Orvel::RegularTreeNodeRecordSize<3, Form<3>>), 48u);
  EXPECT_EQ((Orvel::RegularTreeNodeRecordSize<4, Form<4>>), 80u);
  EXPECT_EQ(Node<3>::TypeName(),
            "Orvel::RegularTreeNode<3,struct Orvel::Hat::SquareMatrix<double,3,0>,unsigned short>");
  EXPECT_EQ(Node<4>::TypeName(),
            "Orvel::RegularTreeNode<4,struct Orvel::Hat::SquareMatrix<double,4,0>,unsigned short>");
}

TEST(TreeSplatterTest, RefusesDepthsTheOffsetsCannotHold) {
  EXPECT_EXIT(Splatter<3> splatter(16), ::testing::ExitedWithCode(1),
              "Include/GridSamples.*\n.*TreeSplatter<3,struct Orvel::Hat::SquareMatrix<double,3,0> "
              ">::TreeSplatter\n.*Maximum depth must be in range \\[0,15\\]: 16");
  EXPECT_EXIT(Splatter<4> splatter(-1), ::testing::ExitedWithCode(1),
              "Maximum depth must be in range \\[0,15\\]: -1");
}

TYPED_TEST(TreeSplatterTest, LinearKernelAtTheCoarsestDepth) {
  constexpr unsigned int D = TypeParam::value;
  Splatter<D> splatter(2);
  const Point<double, D> p = P<D>({0.25, 0.5, 0.75, 0.375});
  const Form<D> v = DistinctForm<D>();
  SplatOne<D, 0>(splatter, 0.0, p, v); // level 0: tree depth 1, unscaled
  // The 2^D corners of the unit cube are the root's children: corner bits are the child index.
  double total = 0;
  for (unsigned int j = 0; j < Node<D>::ChildCount; j++) {
    double weight = 1;
    for (unsigned int k = 0; k < D; k++) weight *= (j >> k) & 1 ? p[k] : 1 - p[k];
    total += weight;
    for (unsigned int i = 0; i < Form<D>::Size; i++)
      EXPECT_DOUBLE_EQ(splatter.root.children[j].nodeData[i], v[i] * weight) << "corner " << j;
  }
  EXPECT_DOUBLE_EQ(total, 1.0);
  for (unsigned int d = 2; d <= 3; d++) EXPECT_EQ(TotalAtDepth<D>(splatter, d, 0), 0.0) << d;
}

TYPED_TEST(TreeSplatterTest, WideKernelsSkipTheLatticePointsBeyondTheFaces) {
  constexpr unsigned int D = TypeParam::value;
  const Point<double, D> p = P<D>({0.2, 0.7, 0.45, 0.9});
  const Form<D> v = DistinctForm<D>();
  auto check = [&](auto radius) {
    constexpr unsigned int R = decltype(radius)::value;
    SCOPED_TRACE("radius " + std::to_string(R));
    Splatter<D> splatter(2);
    SplatOne<D, R>(splatter, 0.0, p, v);
    // At depth 1 only the lattice points 0 and 1 are in range; they are the root's children.
    double total = 0;
    for (unsigned int j = 0; j < Node<D>::ChildCount; j++) {
      double weight = 1;
      for (unsigned int k = 0; k < D; k++) weight *= KernelWeight(R, p[k], (j >> k) & 1);
      total += weight;
      EXPECT_NEAR(splatter.root.children[j].nodeData[0], v[0] * weight, 1e-13) << "corner " << j;
    }
    EXPECT_LT(total, 1.0);
    EXPECT_NEAR(TotalAtDepth<D>(splatter, 1, 0), v[0] * total, 1e-13);
  };
  check(std::integral_constant<unsigned int, 1>{});
  check(std::integral_constant<unsigned int, 2>{});
  check(std::integral_constant<unsigned int, 3>{});
  check(std::integral_constant<unsigned int, 4>{});
}

TYPED_TEST(TreeSplatterTest, FractionalDepthsBlendAndScaleByTheCellCount) {
  constexpr unsigned int D = TypeParam::value;
  const int maxDepth = 4;
  const double v = 3.0;
  const Point<double, D> p = P<D>({0.3, 0.55, 0.8, 0.1});
  struct Case {
    double x;                   // tree depth
    std::vector<double> totals; // expected total at tree depths 1 .. 5, in units of v
  };
  const double c1 = std::ldexp(1.0, D), c2 = std::ldexp(1.0, 2 * D), c4 = std::ldexp(1.0, 4 * D);
  const std::vector<Case> cases = {
      {2.5, {0, 0.5 * c1, 0.5 * c2, 0, 0}},
      {2.25, {0, 0.75 * c1, 0.25 * c2, 0, 0}},
      {0.3, {1, 0, 0, 0, 0}},
      {1.0, {1, 0, 0, 0, 0}},
      {-5.0, {1, 0, 0, 0, 0}},
      {5.0, {0, 0, 0, 0, c4}},
      {9.5, {0, 0, 0, 0, c4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.x));
    Splatter<D> splatter(maxDepth);
    Form<D> value;
    value[0] = v;
    SplatOne<D, 0>(splatter, c.x - 1, p, value); // the record holds a level
    for (unsigned int d = 1; d <= 5; d++)
      EXPECT_NEAR(TotalAtDepth<D>(splatter, d, 0), v * c.totals[d - 1], 1e-9) << d;
  }
}

TYPED_TEST(TreeSplatterTest, TheFinestFactorBeyondThirtyTwoBits) {
  constexpr unsigned int D = TypeParam::value;
  Splatter<D> splatter(11);
  Form<D> value;
  value[0] = 1;
  SplatOne<D, 0>(splatter, 20.0, P<D>({0.3, 0.55, 0.8, 0.1}), value);
  EXPECT_DOUBLE_EQ(TotalAtDepth<D>(splatter, 12, 0), std::ldexp(1.0, 11 * D)); // 2^33 for D = 3
  EXPECT_EQ(TotalAtDepth<D>(splatter, 11, 0), 0.0);
}

TYPED_TEST(TreeSplatterTest, APositionClampedIntoABoundaryCellKeepsItsOwnWeights) {
  constexpr unsigned int D = TypeParam::value;
  const int maxDepth = 3, res = 8;
  Splatter<D> splatter(maxDepth);
  Form<D> value;
  value[0] = 1;
  SplatOne<D, 0>(splatter, 10.0, P<D>({1.0, 0.3, 0.3, 0.3}), value);
  // t = 0 in dimension 0, so the whole weight lies at lattice index res - 1 there.
  double atLast = 0, total = 0;
  ForEachNode<D>(splatter.root, [&](const Node<D>& node) {
    if (node.depth != maxDepth + 1) return;
    total += node.nodeData[0];
    if (node.offset[0] == res - 1) atLast += node.nodeData[0];
  });
  const double factor = std::ldexp(1.0, D * maxDepth);
  EXPECT_DOUBLE_EQ(total, factor);
  EXPECT_DOUBLE_EQ(atLast, factor);
}

TYPED_TEST(TreeSplatterTest, EvaluateOfAnEmptyTreeIsZero) {
  constexpr unsigned int D = TypeParam::value;
  Splatter<D> splatter(3);
  for (double x : {0.0, 0.3, 0.5, 1.0, 1.5}) {
    const Form<D> m = splatter.evaluate(P<D>({x, 0.2, 0.9, 0.6}), 0);
    for (unsigned int i = 0; i < Form<D>::Size; i++) EXPECT_EQ(m[i], 0.0) << x;
  }
}

TYPED_TEST(TreeSplatterTest, EvaluateSumsTheInterpolationOfEveryDepthDownToTheLeaf) {
  constexpr unsigned int D = TypeParam::value;
  const int maxDepth = 4;
  Splatter<D> splatter(maxDepth);
  Orvel::RandomGenerator random(17);
  auto uniform = [&](double low, double high) { return low + (high - low) * random.draw() / 32767.0; };
  // Samples in one corner region at various depths, so the tree is deep there and shallow elsewhere.
  std::vector<Record<D>> records;
  for (int i = 0; i < 40; i++) {
    Record<D> record;
    record.depth = uniform(-0.5, maxDepth + 0.5);
    for (unsigned int k = 0; k < D; k++) record.position[k] = uniform(0.0, 0.45);
    for (unsigned int e = 0; e < Form<D>::Size; e++) record.value[e] = uniform(-1, 1);
    records.push_back(record);
  }
  SplatAll<D, 1>(splatter, records);

  std::vector<Point<double, D>> queries;
  for (int i = 0; i < 60; i++) {
    Point<double, D> q;
    for (unsigned int k = 0; k < D; k++) q[k] = uniform(0.0, 1.0);
    queries.push_back(q);
  }
  // Points on dyadic faces (the centre's coordinate 0.5, a finest face 0.3125) and on the upper face.
  queries.push_back(P<D>({0.5, 0.25, 0.3125, 0.125}));
  queries.push_back(P<D>({0.3125, 0.4, 0.5, 0.5}));
  queries.push_back(P<D>({1.0, 0.2, 0.3, 1.0}));
  queries.push_back(P<D>({1.0, 1.0, 1.0, 1.0}));
  for (const Point<double, D>& q : queries) {
    SCOPED_TRACE(testing::Message() << q);
    const Form<D> expected = ReferenceField<D>(splatter, q);
    const Form<D> actual = splatter.evaluate(q, 0);
    for (unsigned int i = 0; i < Form<D>::Size; i++)
      EXPECT_NEAR(actual[i], expected[i], 1e-9 * (1 + std::fabs(expected[i]))) << i;
  }
}

TYPED_TEST(TreeSplatterTest, EvaluateFromEveryWorkerMatchesOneThread) {
  constexpr unsigned int D = TypeParam::value;
  Splatter<D> splatter(5);
  Orvel::RandomGenerator random(5);
  auto unit = [&] { return random.draw() / 32767.0; };
  std::vector<Record<D>> records(300);
  for (Record<D>& record : records) {
    record.depth = 6 * unit() - 0.5;
    for (unsigned int k = 0; k < D; k++) record.position[k] = unit();
    for (unsigned int e = 0; e < Form<D>::Size; e++) record.value[e] = 2 * unit() - 1;
  }
  SplatAll<D, 2>(splatter, records);

  const size_t n = 5000;
  std::vector<Point<double, D>> queries(n);
  for (Point<double, D>& q : queries)
    for (unsigned int k = 0; k < D; k++) q[k] = unit();
  std::vector<Form<D>> serial(n), parallel(n);
  for (size_t i = 0; i < n; i++) serial[i] = splatter.evaluate(queries[i], 0);
  Orvel::ThreadPool::ParallelFor(
      0, n, [&](unsigned int t, size_t i) { parallel[i] = splatter.evaluate(queries[i], t); });
  for (size_t i = 0; i < n; i++)
    for (unsigned int e = 0; e < Form<D>::Size; e++) ASSERT_EQ(parallel[i][e], serial[i][e]) << i;
}

TEST(KernelRadiusTest, WithRadiusCallsTheInstanceOfThatRadiusOnly) {
  for (unsigned int radius = 0; radius <= Orvel::MaxKernelRadius + 2; radius++) {
    std::vector<unsigned int> called;
    Orvel::WithRadius<Orvel::MaxKernelRadius>(radius, [&](auto r) { called.push_back(decltype(r)::value); });
    if (radius <= Orvel::MaxKernelRadius)
      EXPECT_EQ(called, std::vector<unsigned int>{radius});
    else
      EXPECT_TRUE(called.empty()) << radius;
  }
}
