/*
 * Checks the target 2-form that FinestConstraint gives for an element of the finest grid, once for
 * each dimension in Dimensions. Field fills a splatting tree with random 2-forms from a fixed
 * seed, and the tests compare the constraint with the tree's own value at the element centre. With
 * a cap of 0 the two must be bit-equal; with a cap of 1000 the target must be decomposable and its
 * norm smaller by sqrt(2). The last test asks for the same targets backwards and then through
 * ParallelFor, so a target that leaned on shared generator state or call order would differ.
 */
#include "Wendelgrid/FinestConstraint.h"

#include "Include/OrderedSampler.h"
#include "Include/Sample.h"
#include "Include/TreeSplatter.h"
#include "Tamber/Random.h"
#include "Tamber/ThreadPool.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

using Orvel::Point;
using Orvel::Wendel::FinestConstraint;

namespace {

template <unsigned int D>
using Form = Orvel::Hat::SquareMatrix<double, D, 0>;

template <unsigned int D>
struct Record {
  double depth;
  Form<D> value;
  Point<double, D> position;
};

/// A 2-form tree of depth 3 with samples splatted at the finest depth and below 0.3 in dimension 0
/// only, so the elements from 0.5 on in dimension 0 see an exactly zero field.
template <unsigned int D>
struct Field {
  static constexpr int Depth = 3;
  Orvel::GridSamples::TreeSplatter<D, Form<D>> tree{Depth};
  // 8 cells per axis, so element coordinates run from 0 to 7; the mask in elements() needs a power
  // of two.
  unsigned int resolution = 1u << Depth;
  double tolerance = 1e-10;

  Field() {
    Orvel::RandomGenerator random(3);
    auto uniform = [&](double low, double high) { return low + (high - low) * random.draw() / 32767.0; };
    std::vector<Record<D>> records(60);
    std::vector<Sample<D>> samples(records.size());
    for (size_t i = 0; i < records.size(); i++) {
      records[i].depth = Depth;
      for (unsigned int k = 0; k < D; k++) records[i].position[k] = uniform(0.05, k ? 0.95 : 0.3);
      for (unsigned int e = 0; e < Form<D>::Size; e++) records[i].value[e] = uniform(-1, 1);
      // The form to splat comes from the record of the same index, so both vectors must keep one
      // order.
      samples[i].first = records[i].position;
    }
    const Orvel::OrderedSampler<D> sampler(SampleFunctor<D>(samples), samples.size(), resolution);
    tree.template splatSamples<0>(records, sampler);
  }

  /// Every element position of the finest grid.
  std::vector<Point<int, D>> elements() const {
    std::vector<Point<int, D>> all;
    Point<int, D> e;
    for (unsigned int i = 0; i < (1u << (D * Depth)); i++) {
      // Cuts i into D groups of Depth bits, axis 0 lowest: for D = 3, i = 83 = 64 + 2 * 8 + 3
      // gives e = (3, 2, 1).
      for (unsigned int k = 0; k < D; k++) e[k] = (i >> (Depth * k)) & (resolution - 1);
      all.push_back(e);
    }
    return all;
  }
  Point<double, D> center(const Point<int, D>& e) const {
    Point<double, D> p;
    for (unsigned int k = 0; k < D; k++) p[k] = (e[k] + 0.5) / resolution;
    return p;
  }
};

template <typename T>
class FinestConstraintTest : public testing::Test {};
TYPED_TEST_SUITE(FinestConstraintTest, Dimensions);

} // namespace

TYPED_TEST(FinestConstraintTest, WithoutProjectionTheFieldAtTheElementCentre) {
  constexpr unsigned int D = TypeParam::value;
  const Field<D> field;
  const unsigned int cap = 0;
  const FinestConstraint<D> constraint(field.resolution, field.tree, cap, field.tolerance);
  for (const Point<int, D>& e : field.elements()) {
    const Form<D> expected = field.tree.evaluate(field.center(e), 0);
    const Form<D> actual = constraint(e, 0);
    for (unsigned int i = 0; i < Form<D>::Size; i++) ASSERT_EQ(actual[i], expected[i]);
  }
}

TYPED_TEST(FinestConstraintTest, ProjectedTargetsAreDecomposableWithHalfTheNorm) {
  constexpr unsigned int D = TypeParam::value;
  const Field<D> field;
  const unsigned int cap = 1000;
  const FinestConstraint<D> constraint(field.resolution, field.tree, cap, field.tolerance);
  size_t zeros = 0, others = 0;
  for (const Point<int, D>& e : field.elements()) {
    const Form<D> value = field.tree.evaluate(field.center(e), 0);
    const Form<D> target = constraint(e, 0);
    const double norm = std::sqrt(value.squareNorm());
    // The relative tolerances below shrink to 0 for these elements, so they are held to exact
    // zeros, which also rules out a NaN from dividing by the norm.
    if (norm == 0) {
      zeros++;
      for (unsigned int i = 0; i < Form<D>::Size; i++) ASSERT_EQ(target[i], 0.0);
      continue;
    }
    others++;
    ASSERT_NEAR(std::sqrt(target.squareNorm()), norm / std::sqrt(2.0), 1e-9 * norm);
    // In three dimensions every 2-form is already decomposable, so the target is known entry by
    // entry.
    if (D == 3) {
      for (unsigned int i = 0; i < Form<D>::Size; i++)
        ASSERT_NEAR(target[i], -value[i] / std::sqrt(2.0), 1e-9 * norm);
    } else {
      // The Pluecker relation m01 m23 - m02 m13 + m03 m12 = 0 of a wedge of two vectors.
      const double pluecker = target[0] * target[5] - target[1] * target[4] + target[3] * target[2];
      // The relation is quadratic in the entries, hence norm squared in the tolerance.
      ASSERT_NEAR(pluecker, 0.0, 1e-9 * norm * norm);
    }
  }
  // Both branches must have run, or the loop would pass with one of them untested.
  EXPECT_GT(zeros, 0u);
  EXPECT_GT(others, 0u);
}

TYPED_TEST(FinestConstraintTest, TargetsDoNotDependOnTheThreadOrTheOrder) {
  constexpr unsigned int D = TypeParam::value;
  const Field<D> field;
  const unsigned int cap = 1000;
  const FinestConstraint<D> constraint(field.resolution, field.tree, cap, field.tolerance);
  const std::vector<Point<int, D>> elements = field.elements();
  const size_t n = elements.size();
  std::vector<Form<D>> serial(n), parallel(n);
  // The condition tests i before the decrement, so the unsigned index runs from n - 1 down to 0
  // without wrapping.
  for (size_t i = n; i-- > 0;) serial[i] = constraint(elements[i], 0);
  Orvel::ThreadPool::ParallelFor(0, n,
                                 [&](unsigned int t, size_t i) { parallel[i] = constraint(elements[i], t); });
  for (size_t i = 0; i < n; i++)
    for (unsigned int e = 0; e < Form<D>::Size; e++) ASSERT_EQ(parallel[i][e], serial[i][e]) << i;
  // Neighbouring elements start from different generator states.
  Point<int, D> a, b;
  // The two elements differ along the last axis alone, so a seed that ignored that axis would be
  // caught.
  b[D - 1] = 1;
  EXPECT_NE(FinestConstraint<D>::ElementSeed(a), FinestConstraint<D>::ElementSeed(b));
}
