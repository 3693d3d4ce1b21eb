#pragma once

// Shared by the tests of the hat basis: small position helpers, random coefficient vectors, the exact
// cell quadrature the references use, and an indexer that keeps only part of each regular grid (to stand
// in for the adapted indexer's absent functions).

#include "Include/HierarchicalIndexer.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Tamber/Point.h"
#include "Tamber/Random.h"

#include <Eigen/Dense>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace HatTest {

/// The dimensions the typed tests run over.
using Dimensions = ::Dimensions;

/// An integer position from its first D coordinates (missing ones 0, extra ones ignored).
template <unsigned int D>
Orvel::Point<int, D> P(std::initializer_list<int> values) {
  return TestSupport::PointOf<D, int>(values);
}

/// A point with every coordinate equal to v.
template <unsigned int D>
Orvel::Point<int, D> Constant(int v) {
  Orvel::Point<int, D> p;
  for (unsigned int d = 0; d < D; d++) p[d] = v;
  return p;
}

/// n coefficients uniform in [-1, 1] from the system's generator with the given seed.
inline Eigen::VectorXd RandomVector(size_t n, unsigned int seed) {
  Orvel::RandomGenerator random(seed);
  Eigen::VectorXd v(static_cast<Eigen::Index>(n));
  for (Eigen::Index i = 0; i < v.size(); i++) v[i] = 2.0 * random.draw() / 32767.0 - 1.0;
  return v;
}

/// Three-point Gauss-Legendre rule on [0, 1]: exact for polynomials of degree up to 5 per coordinate.
struct GaussRule {
  static constexpr unsigned int Count = 3;
  std::array<double, Count> node, weight;
  GaussRule() {
    const double h = 0.5 * std::sqrt(0.6);
    node = {0.5 - h, 0.5, 0.5 + h};
    weight = {5.0 / 18, 8.0 / 18, 5.0 / 18};
  }
};

/// Calls f(t, w) for every point t in [0,1]^D of the tensor Gauss rule with its weight w.
template <unsigned int D, typename F>
void ForEachQuadraturePoint(F&& f) {
  const GaussRule rule;
  unsigned int total = 1;
  for (unsigned int d = 0; d < D; d++) total *= GaussRule::Count;
  for (unsigned int k = 0; k < total; k++) {
    std::array<double, D> t;
    double w = 1.0;
    for (unsigned int d = 0, rest = k; d < D; d++, rest /= GaussRule::Count) {
      t[d] = rule.node[rest % GaussRule::Count];
      w *= rule.weight[rest % GaussRule::Count];
    }
    f(t, w);
  }
}

/// The global gradient, at local point t of a cell of resolution res, of the hat of the cell's corner c
/// (corner index, first coordinate most significant): derivative along d is res * (+-1) times the
/// linear factors of the other coordinates.
template <unsigned int D>
std::array<double, D> HatGradient(unsigned int c, const std::array<double, D>& t, unsigned int res) {
  std::array<double, D> g;
  for (unsigned int d = 0; d < D; d++) {
    double value = double(res);
    for (unsigned int e = 0; e < D; e++) {
      const bool upper = (c >> (D - 1 - e)) & 1;
      if (e == d)
        value *= upper ? 1.0 : -1.0;
      else
        value *= upper ? t[e] : 1.0 - t[e];
    }
    g[d] = value;
  }
  return g;
}

/// Calls f(e, gx, gy, weight) at every point of the tensor Gauss rule in every cell e of a regular level:
/// gx and gy are the global gradients there of the hat expansions with coefficients x and y, weight is the
/// rule's weight times the cell volume, so summing weight * integrand integrates over the unit cube.
template <unsigned int D, typename F>
void ForEachGradientSample(const Orvel::Hat::HierarchicalRegularIndexer<D>& indexer, unsigned int level,
                           const Eigen::VectorXd& x, const Eigen::VectorXd& y, F&& f) {
  const unsigned int res = unsigned(indexer.resolution(level));
  const double cellVolume = std::pow(double(res), -double(D));
  for (size_t e = 0; e < indexer.elementCount(level); e++) {
    int64_t corners[Orvel::Hat::CornerCount<D>];
    indexer.elementFunctions(corners, level, e, 0);
    ForEachQuadraturePoint<D>([&](const std::array<double, D>& t, double w) {
      std::array<double, D> gx{}, gy{};
      for (unsigned int c = 0; c < Orvel::Hat::CornerCount<D>; c++) {
        const std::array<double, D> g = HatGradient<D>(c, t, res);
        for (unsigned int d = 0; d < D; d++) {
          gx[d] += x[corners[c]] * g[d];
          gy[d] += y[corners[c]] * g[d];
        }
      }
      f(e, std::as_const(gx), std::as_const(gy), w * cellVolume);
    });
  }
}

/// A hierarchical indexer that holds, at every level, only the functions of the regular grid at
/// positions p with p_0 + p_1 <= res, numbered in the regular order; every query answers -1 for the
/// others. Its windows have absent slots inside the grid, as the adapted indexer's do.
template <unsigned int D>
class StaircaseIndexer final : public Orvel::Hat::BaseHierarchicalIndexer<D> {
public:
  explicit StaircaseIndexer(unsigned int depth) : regular(depth), toSubset(depth + 1), toRegular(depth + 1) {
    for (unsigned int l = 0; l <= depth; l++) {
      const size_t n = regular.functionCount(l);
      toSubset[l].assign(n, -1);
      for (size_t f = 0; f < n; f++) {
        const Orvel::Point<int, D> p = regular.functionPosition(l, f);
        if (size_t(p[0] + p[1]) <= regular.resolution(l)) {
          toSubset[l][f] = int64_t(toRegular[l].size());
          toRegular[l].push_back(f);
        }
      }
    }
  }

  /// The subset index of a regular function index (-1 when absent).
  int64_t subsetIndex(unsigned int level, int64_t regularIndex) const {
    return regularIndex == -1 ? -1 : toSubset[level][size_t(regularIndex)];
  }
  size_t regularIndex(unsigned int level, size_t f) const { return toRegular[level][f]; }
  /// The coefficients v of this level on the full regular grid, 0 at the functions this indexer lacks.
  Eigen::VectorXd onRegularGrid(unsigned int level, const Eigen::VectorXd& v) const {
    Eigen::VectorXd full = Eigen::VectorXd::Zero(Eigen::Index(regular.functionCount(level)));
    for (size_t f = 0; f < toRegular[level].size(); f++)
      full[Eigen::Index(toRegular[level][f])] = v[Eigen::Index(f)];
    return full;
  }

  unsigned int depth() const override { return regular.depth(); }
  size_t resolution(unsigned int level) const override { return regular.resolution(level); }
  size_t functionCount(unsigned int level) const override { return toRegular[level].size(); }
  size_t coreFunctionCount(unsigned int level) const override { return functionCount(level); }
  size_t elementCount(unsigned int level) const override { return regular.elementCount(level); }
  Orvel::Point<int, D> functionPosition(unsigned int level, size_t f) const override {
    return regular.functionPosition(level, toRegular[level][f]);
  }
  Orvel::Point<int, D> elementPosition(unsigned int level, size_t e) const override {
    return regular.elementPosition(level, e);
  }
  void elementFunctions(int64_t* out, unsigned int level, size_t e, unsigned int t) const override {
    regular.elementFunctions(out, level, e, t);
    map(out, Orvel::Hat::CornerCount<D>, level);
  }
  void functionElements(int64_t* out, unsigned int level, size_t f, unsigned int t) const override {
    regular.functionElements(out, level, toRegular[level][f], t);
  }
  void functionNeighbors(int64_t* out, unsigned int level, size_t f, unsigned int t) const override {
    regular.functionNeighbors(out, level, toRegular[level][f], t);
    map(out, Orvel::Hat::NeighborCount<D>, level);
  }
  void childFunctionNeighbors(int64_t* out, unsigned int level, size_t f, unsigned int t) const override {
    regular.childFunctionNeighbors(out, level, toRegular[level][f], t);
    map(out, Orvel::Hat::NeighborCount<D>, level + 1);
  }
  void fNeighbors(int64_t* out, unsigned int level, Orvel::Point<double, D> x,
                  unsigned int t) const override {
    regular.fNeighbors(out, level, x, t);
    map(out, Orvel::Hat::CornerCount<D>, level);
  }
  bool write(Orvel::BinaryStream&, bool) const override { return false; }
  int64_t parentElement(unsigned int level, size_t e) const { return regular.parentElement(level, e); }
  void childElements(int64_t* out, unsigned int level, size_t e) const {
    regular.childElements(out, level, e);
  }

private:
  void map(int64_t* out, unsigned int n, unsigned int level) const {
    for (unsigned int s = 0; s < n; s++) out[s] = subsetIndex(level, out[s]);
  }

  Orvel::Hat::HierarchicalRegularIndexer<D> regular;
  std::vector<std::vector<int64_t>> toSubset;
  std::vector<std::vector<size_t>> toRegular;
};

} // namespace HatTest
