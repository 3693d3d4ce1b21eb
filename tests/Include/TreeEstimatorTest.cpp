#include "Include/TreeEstimator.h"

#include "Include/OrderedSampler.h"
#include "Include/Sample.h"
#include "MemoryStream.h"
#include "Tamber/Random.h"
#include "Tamber/ThreadPool.h"
#include "TreeWalk.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using Orvel::OrderedSampler;
using Orvel::Point;
using Orvel::GridSamples::DensityAndNoiseInfo;

namespace {

using TestSupport::Uniform;

template <unsigned int D>
using Estimator = Orvel::GridSamples::TreeEstimator<D, 2>;
template <unsigned int D>
using Node = typename Estimator<D>::Node;

template <unsigned int D>
Point<double, D> P(std::initializer_list<double> values) {
  return TestSupport::PointOf<D, double>(values);
}

/// The estimator the driver builds: a sampler of resolution 2^depth and the target 2^(D-2).
template <unsigned int D>
std::unique_ptr<Estimator<D>> Build(unsigned int radius, unsigned int depth,
                                    const std::vector<Point<double, D>>& positions) {
  std::vector<Sample<D>> samples(positions.size());
  for (size_t i = 0; i < positions.size(); i++) samples[i].first = positions[i];
  const SampleFunctor<D> functor(samples);
  const OrderedSampler<D> sampler(functor, samples.size(), 1u << depth);
  return std::make_unique<Estimator<D>>(radius, depth, functor, sampler, std::ldexp(1.0, int(D) - 2));
}

template <unsigned int D>
void ForEachNode(const Node<D>& node, const std::function<void(const Node<D>&)>& f) {
  TreeWalk::ForEachNode<Node<D>>(node, f);
}

template <unsigned int D>
double WeightAtDepth(const Estimator<D>& estimator, unsigned int d) {
  double total = 0;
  ForEachNode<D>(estimator.root, [&](const Node<D>& node) {
    if (node.depth == d) total += node.nodeData.weight;
  });
  return total;
}

/// prod_k (t_k^2 + (1 - t_k)^2), t_k the fractional part of res p_k: the multilinear read at p of the
/// multilinear splat of one unit sample at p.
template <unsigned int D>
double SelfOverlap(const Point<double, D>& p, double res) {
  double product = 1;
  for (unsigned int k = 0; k < D; k++) {
    const double t = res * p[k] - std::floor(res * p[k]);
    product *= t * t + (1 - t) * (1 - t);
  }
  return product;
}

template <typename T>
class TreeEstimatorTest : public testing::Test {};
TYPED_TEST_SUITE(TreeEstimatorTest, Dimensions);

} // namespace

TEST(TreeEstimatorTest, DensityNodesAndTheirRecords) {
  EXPECT_EQ((Orvel::RegularTreeNodeRecordSize<3, DensityAndNoiseInfo<3>>), 144u);
  EXPECT_EQ((Orvel::RegularTreeNodeRecordSize<4, DensityAndNoiseInfo<4>>), 216u);
  EXPECT_EQ(Node<3>::TypeName(),
            "Orvel::RegularTreeNode<3,struct Orvel::GridSamples::DensityAndNoiseInfo<3>,unsigned short>");
  EXPECT_EQ(Node<4>::TypeName(),
            "Orvel::RegularTreeNode<4,struct Orvel::GridSamples::DensityAndNoiseInfo<4>,unsigned short>");
}

TEST(TreeEstimatorTest, RadiiOutsideTheKernelTableEndTheRun) {
  struct Case {
    unsigned int radius;
    const char* shown;
  };
  // 4294967295 is what "--dRadius -1" stores.
  for (const Case& c : std::vector<Case>{{5, "5"}, {9, "9"}, {4294967295u, "4294967295"}}) {
    SCOPED_TRACE(c.shown);
    EXPECT_EXIT(Build<3>(c.radius, 3, {Uniform<3>(0.3)}), ::testing::ExitedWithCode(1),
                std::string("\\[ERROR\\] Include/GridSamples \\(Line 769\\)\n +"
                            "Orvel::GridSamples::TreeEstimator<3,2>::TreeEstimator\n +"
                            "Only radii \\[0,4\\] supported: ") +
                    c.shown);
  }
  EXPECT_EXIT(Build<4>(7, 2, {Uniform<4>(0.3)}), ::testing::ExitedWithCode(1),
              "Orvel::GridSamples::TreeEstimator<4,2>::TreeEstimator\n +Only radii \\[0,4\\] supported: 7");
}

TYPED_TEST(TreeEstimatorTest, PerDepthWeightsOfTheLinearAndCubicKernels) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = 4;
  const Point<double, D> p = Uniform<D>(0.4);
  struct Case {
    unsigned int radius;
    double c;
    unsigned int firstDepth; // from this tree depth on no kernel entry lies beyond a face
  };
  for (const Case& c : std::vector<Case>{{0, 4.0, 1}, {1, (48.0 / 23) * (48.0 / 23), 3}}) {
    SCOPED_TRACE("radius " + std::to_string(c.radius));
    const auto estimator = Build<D>(c.radius, depth, {p});
    for (unsigned int j = c.firstDepth; j <= depth + 1; j++)
      EXPECT_NEAR(WeightAtDepth<D>(*estimator, j), c.c * std::ldexp(1.0, int((D - 2) * (j - 1))), 1e-9) << j;
    // The moments are those of the sample, weighted alike.
    const Node<D>& corner = *estimator->unitCube;
    EXPECT_DOUBLE_EQ(corner.nodeData.positionSum[0], corner.nodeData.weight * 0.4);
    EXPECT_DOUBLE_EQ(corner.nodeData.momentSum(1, 0), corner.nodeData.weight * 0.4 * 0.4);
  }
}

TYPED_TEST(TreeEstimatorTest, NoiseTellsSpreadSamplesFromCodimensionTwoOnes) {
  constexpr unsigned int D = TypeParam::value;
  const uint32_t seed = 11;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Orvel::RandomGenerator random(seed);
  auto uniform = [&](double low, double high) { return low + (high - low) * random.draw() / 32767.0; };

  std::vector<Point<double, D>> spread(4000), flat(400);
  for (Point<double, D>& q : spread)
    for (unsigned int k = 0; k < D; k++) q[k] = uniform(0.0, 1.0);
  // A line for D = 3 and a plane for D = 4 (sets of dimension D - 2), not aligned with the axes.
  for (Point<double, D>& q : flat) {
    const double a = uniform(-0.3, 0.3), b = D == 4 ? uniform(-0.3, 0.3) : 0.0;
    q = P<D>({0.5 + 0.6 * a + 0.3 * b, 0.45 + 0.5 * a - 0.4 * b, 0.52 + 0.2 * a + 0.5 * b,
              0.48 - 0.3 * a + 0.2 * b});
  }
  const auto spreadEstimator = Build<D>(1, 2, spread);
  const auto flatEstimator = Build<D>(1, 5, flat);
  for (size_t i = 0; i < 20; i++) {
    const Point<double, D> inner = P<D>({0.4 + 0.01 * i, 0.6 - 0.01 * i, 0.45 + 0.005 * i, 0.55});
    EXPECT_NEAR(spreadEstimator->noise(inner, 0), 1.0, 0.15) << i;
    EXPECT_NEAR(flatEstimator->noise(flat[i], 0), 0.0, 1e-6) << i;
  }
}

TYPED_TEST(TreeEstimatorTest, NoiseOfSamplesAtOnePointIsZeroNotNaN) {
  constexpr unsigned int D = TypeParam::value;
  // Power-of-two coordinates keep every moment an exact multiple of the weight: the covariance is 0.
  const Point<double, D> p = P<D>({0.5, 0.25, 0.125, 0.0625});
  const auto estimator = Build<D>(1, 3, std::vector<Point<double, D>>(5, p));
  EXPECT_EQ(estimator->noise(p, 0), 0.0);
}

TYPED_TEST(TreeEstimatorTest, DepthBelowZeroWhereEvenTheCoarsestDepthIsThin) {
  constexpr unsigned int D = TypeParam::value;
  const Point<double, D> p = Uniform<D>(1.0 / 3);
  const auto estimator = Build<D>(0, 3, {p});
  // t is 1/3 or 2/3 at every depth, so every depth reads 4 (5/9)^D, below the target 2^(D-2).
  const double count = 4 * std::pow(5.0 / 9, D);
  const double level = estimator->depth(p, 0);
  EXPECT_LT(level, 0);
  EXPECT_NEAR(level, std::log2(count / std::ldexp(1.0, D - 2)), 1e-12);
  EXPECT_NEAR((*estimator)(p, 0).weight, count, 1e-12); // the moments of depth 1
  EXPECT_NEAR(estimator->inverseDensity(p, 0), 1 / count, 1e-12);
}

TYPED_TEST(TreeEstimatorTest, DepthAtLeastTheFinestLevelWhereTheFinestCellIsFull) {
  constexpr unsigned int D = TypeParam::value;
  const unsigned int depth = 3;
  const Point<double, D> p = Uniform<D>(1.0 / 3);
  const auto estimator = Build<D>(0, depth, std::vector<Point<double, D>>(64, p));
  EXPECT_GE(estimator->depth(p, 0), double(depth));
  const double finest = 64 * 4 * std::ldexp(1.0, int((D - 2) * depth)) * SelfOverlap<D>(p, 1 << depth);
  EXPECT_NEAR((*estimator)(p, 0).weight, finest, 1e-9 * finest);
}

TYPED_TEST(TreeEstimatorTest, QueriesInARegionNeverRefined) {
  constexpr unsigned int D = TypeParam::value;
  const auto estimator = Build<D>(0, 3, {Uniform<D>(0.1)});
  const Point<double, D> far = Uniform<D>(0.9);
  // The depth query answers from the shallower leaf; the moments need the finest one.
  EXPECT_LT(estimator->depth(far, 0), 0);
  const std::string name = "Orvel::GridSamples::TreeEstimator<" + std::to_string(D) + ",2>::operator \\(\\)";
  const std::string point = D == 3 ? "\\( 0.9 , 0.9 , 0.9 \\)" : "\\( 0.9 , 0.9 , 0.9 , 0.9 \\)";
  EXPECT_EXIT(estimator->inverseDensity(far, 0), ::testing::ExitedWithCode(1),
              "\\[ERROR\\] Include/GridSamples \\(Line 824\\)\n +" + name +
                  "\n +Couldn't find node: " + point);
}

TYPED_TEST(TreeEstimatorTest, SamplesOnDyadicFacesAndOnTheUpperFace) {
  constexpr unsigned int D = TypeParam::value;
  // A coordinate at the bounding box's centre maps to exactly 0.5; one at its maximum to 1.0. With the
  // linear kernel the window reaches only the upper neighbours, so the query must read the cell that
  // holds the point by the floor rule, and interpolate toward the face it lies on.
  struct Case {
    double coordinate, neighbour;
  };
  for (const Case& c : std::vector<Case>{{0.5, std::nextafter(0.5, 1.0)},
                                         {1.0, std::nextafter(1.0, 0.0)},
                                         {0.3125, std::nextafter(0.3125, 1.0)}}) {
    SCOPED_TRACE(c.coordinate);
    const Point<double, D> p = P<D>({c.coordinate, 0.3, 0.7, 0.6});
    Point<double, D> q = p;
    q[0] = c.neighbour;
    const auto estimator = Build<D>(0, 4, {p});
    const double atFace = estimator->inverseDensity(p, 0);
    EXPECT_TRUE(std::isfinite(atFace));
    EXPECT_NEAR(atFace, estimator->inverseDensity(q, 0), 1e-9 * atFace);
    EXPECT_NEAR(estimator->depth(p, 0), estimator->depth(q, 0), 1e-9);
  }
}

TYPED_TEST(TreeEstimatorTest, AMeanRoundedOutOfItsCellIsSplattedInside) {
  constexpr unsigned int D = TypeParam::value;
  // 49 samples at 0.5 average to 0.49999999999999994, below the cell they lie in; splatted there, every
  // weight would land one lattice step away from where the single sample's weight lands.
  const Point<double, D> p = P<D>({0.5, 0.3, 0.7, 0.6});
  const auto one = Build<D>(1, 4, {p});
  const auto many = Build<D>(1, 4, std::vector<Point<double, D>>(49, p));
  std::vector<const Node<D>*> oneNodes, manyNodes;
  ForEachNode<D>(one->root, [&](const Node<D>& node) { oneNodes.push_back(&node); });
  ForEachNode<D>(many->root, [&](const Node<D>& node) { manyNodes.push_back(&node); });
  ASSERT_EQ(oneNodes.size(), manyNodes.size());
  for (size_t i = 0; i < oneNodes.size(); i++) {
    const double expected = 49 * oneNodes[i]->nodeData.weight;
    ASSERT_NEAR(manyNodes[i]->nodeData.weight, expected, 1e-9 * (1 + expected)) << "node " << i;
  }
}

TYPED_TEST(TreeEstimatorTest, TheDensityRecordReadsBack) {
  constexpr unsigned int D = TypeParam::value;
  constexpr size_t S = D == 3 ? 144 : 216, P0 = D == 3 ? 24 : 32;
  const auto estimator = Build<D>(1, 2, {P<D>({0.3, 0.6, 0.2, 0.8}), P<D>({0.7, 0.1, 0.4, 0.5})});
  size_t blocks = 0;
  ForEachNode<D>(estimator->root, [&](const Node<D>& node) { blocks += node.children != nullptr; });

  MemoryStream stream;
  estimator->write(stream);
  ASSERT_EQ(stream.bytes.size(), S * (1 + (size_t(1) << D) * blocks) + 8);
  EXPECT_EQ(stream.count, stream.bytes.size());
  EXPECT_EQ(stream.read<double>(stream.bytes.size() - 8), D == 3 ? 2.0 : 4.0);
  EXPECT_EQ(stream.read<uint64_t>(P0 - 16), 0u); // the root has no parent

  // The unit-cube node is the first record of the root's block.
  const DensityAndNoiseInfo<D>& info = estimator->unitCube->nodeData;
  const size_t at = S + P0;
  EXPECT_EQ(stream.read<uint16_t>(S), 1u);
  EXPECT_GT(info.weight, 0);
  EXPECT_EQ(stream.read<double>(at), info.weight);
  for (unsigned int k = 0; k < D; k++) EXPECT_EQ(stream.read<double>(at + 8 + 8 * k), info.positionSum[k]);
  EXPECT_EQ(stream.read<uint64_t>(at + 8 + 8 * D), 0u); // the dispatch-table slot
  EXPECT_EQ(stream.read<uint64_t>(at + 16 + 8 * D), 0u);
  for (unsigned int i = 0; i < D * D; i++)
    EXPECT_EQ(stream.read<double>(at + 24 + 8 * D + 8 * i), info.momentSum.entries[i]) << i;
}

TYPED_TEST(TreeEstimatorTest, QueriesFromEveryWorkerMatchOneThread) {
  constexpr unsigned int D = TypeParam::value;
  Orvel::RandomGenerator random(23);
  std::vector<Point<double, D>> positions(3000);
  for (Point<double, D>& q : positions)
    for (unsigned int k = 0; k < D; k++) q[k] = random.draw() / 32767.0;
  const auto estimator = Build<D>(2, 5, positions);
  const size_t n = positions.size();
  std::vector<double> serial(3 * n), parallel(3 * n);
  for (size_t i = 0; i < n; i++) {
    serial[3 * i] = estimator->inverseDensity(positions[i], 0);
    serial[3 * i + 1] = estimator->noise(positions[i], 0);
    serial[3 * i + 2] = estimator->depth(positions[i], 0);
  }
  Orvel::ThreadPool::ParallelFor(0, n, [&](unsigned int t, size_t i) {
    parallel[3 * i] = estimator->inverseDensity(positions[i], t);
    parallel[3 * i + 1] = estimator->noise(positions[i], t);
    parallel[3 * i + 2] = estimator->depth(positions[i], t);
  });
  for (size_t i = 0; i < 3 * n; i++) ASSERT_EQ(parallel[i], serial[i]) << i;
}

TYPED_TEST(TreeEstimatorTest, FractionalDepthAndBlendedMomentsOfEachBranch) {
  // Radius 0 splats n samples at a onto the 2^D lattice nodes around a with the multilinear weights, and
  // a query at p reads them back multilinearly, so the normalised count at tree depth e is
  // c(e) = 4 n prod_k overlap_e(a_k, p_k), the overlap of the two hats on the lattice of spacing
  // 2^(1-e). The weight read there is W(e) = c(e) 2^((D-2)(e-1)).
  constexpr unsigned int D = TypeParam::value;
  const double target = std::ldexp(1.0, int(D) - 2);
  auto overlap = [](double a, double p, unsigned int e) {
    const double res = std::ldexp(1.0, int(e) - 1);
    const double cellA = std::floor(res * a), cellP = std::floor(res * p);
    const double ta = res * a - cellA, tp = res * p - cellP;
    if (cellA == cellP) return (1 - ta) * (1 - tp) + ta * tp;
    // Neighbouring cells share the node between them; cells further apart share none.
    if (cellA + 1 == cellP) return ta * (1 - tp);
    if (cellP + 1 == cellA) return tp * (1 - ta);
    return 0.0;
  };
  auto count = [&](const Point<double, D>& a, const Point<double, D>& p, double n, unsigned int e) {
    double c = 4 * n;
    for (unsigned int k = 0; k < D; k++) c *= overlap(a[k], p[k], e);
    return c;
  };
  auto weight = [&](double c, unsigned int e) { return c * std::ldexp(1.0, int((D - 2) * (e - 1))); };

  struct Case {
    const char* branch;
    Point<double, D> a, p;
    size_t n;
    unsigned int depth;     // the estimator's finest level; the scan starts at tree depth K = depth + 1
    double fractionalDepth; // the expected tree depth
    double blendedWeight;   // the expected weight of operator()
  };
  std::vector<Case> cases;
  {
    // c(3) < target <= c(2): the log-linear interpolation between tree depths 2 and 3 (c(2) = 2.9296875
    // and c(3) = 1.5 give 2.5703 for D = 3; 4.8828125 and 2 give 2.2234 for D = 4).
    const Point<double, D> a = Uniform<D>(0.375);
    const size_t n = D == 3 ? 3 : 8;
    const double c2 = count(a, a, n, 2), c3 = count(a, a, n, 3);
    EXPECT_LT(c3, target);
    EXPECT_GE(c2, target);
    const double x = 2 + std::log(target / c2) / std::log(c3 / c2);
    EXPECT_NEAR(x, D == 3 ? 2.5703 : 2.2234, 1e-4);
    const double t = x - 2;
    cases.push_back({"log-linear", a, a, n, 2, x, (1 - t) * weight(c2, 2) + t * weight(c3, 3)});
  }
  {
    // The samples lie on a lattice plane of depths 3 and 4 in coordinate 0 and p in the next cell of
    // depth 4: c(4) = 0 exactly, c(3) >= target, so the depth is 3 and the moments those of depth 3.
    const Point<double, D> a = P<D>({0.25, 0.4, 0.4, 0.4}), p = Uniform<D>(0.4);
    const size_t n = D == 3 ? 5 : 20;
    EXPECT_EQ(count(a, p, n, 4), 0.0);
    EXPECT_GE(count(a, p, n, 3), target);
    cases.push_back({"c(e + 1) = 0", a, p, n, 3, 3.0, weight(count(a, p, n, 3), 3)});
  }
  {
    // c(K) >= target: extrapolated above the finest depth K = 4 by log2(c(K) / target).
    const Point<double, D> a = Uniform<D>(1.0 / 3);
    const double cK = count(a, a, 64, 4);
    cases.push_back({"finest", a, a, 64, 3, 4 + std::log2(cK / target), weight(cK, 4)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    const auto estimator = Build<D>(0, c.depth, std::vector<Point<double, D>>(c.n, c.a));
    EXPECT_NEAR(estimator->depth(c.p, 0), c.fractionalDepth - 1, 1e-12);
    EXPECT_NEAR((*estimator)(c.p, 0).weight, c.blendedWeight, 1e-12 * c.blendedWeight);
  }
}
