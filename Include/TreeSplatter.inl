#pragma once

// Bodies of the tree splatter. Included by Include/TreeSplatter.cpp (the 2-form trees) and
// Include/TreeEstimator.cpp (the density trees), which instantiate them.

#include "Include/TreeSplatter.h"
#include "Tamber/Message.h"
#include "Tamber/NeighborKey.inl"
#include "Tamber/RegularTree.inl"
#include "Tamber/ThreadPool.h"

#include <cmath>
#include <string>

namespace Orvel::GridSamples {

template <unsigned int D, class Data>
TreeSplatter<D, Data>::TreeSplatter(int maxDepth_) : unitCube(nullptr), maxDepth(maxDepth_) {
  if (maxDepth < 0 || maxDepth > MaxDepthLimit)
    ExitWithError(kGridSamplesFile, __LINE__,
                  ("Orvel::GridSamples::TreeSplatter<" + std::to_string(D) + "," +
                   RegularTreeNodeDataName<Data>::Get() + " >::TreeSplatter")
                      .c_str(),
                  "Maximum depth must be in range [0,", MaxDepthLimit, "]: ", maxDepth);
  root._initChildren();
  unitCube = root.children;
  threadKeys.resize(ThreadPool::DefaultThreadCount);
  for (LookingKey& key : threadKeys) key.set(maxDepth + 1);
}

template <unsigned int D, class Data>
TreeSplatter<D, Data>::~TreeSplatter() {
  // The keys point into the tree; they go first.
  threadKeys.clear();
  root.deleteChildren();
}

template <unsigned int D, class Data>
template <unsigned int Radius>
auto TreeSplatter<D, Data>::_splatCell(SplattingKey<Radius>& key, const Point<int, D>& cell) -> Node* {
  const double res = std::ldexp(1.0, maxDepth);
  Point<double, D> cellCenter, center;
  for (unsigned int k = 0; k < D; k++) {
    cellCenter[k] = (cell[k] + 0.5) / res;
    center[k] = 0.5;
  }
  Node* leaf = unitCube->insert(cellCenter, uint32_t(maxDepth), center, 1.0);
  key.key.getNeighbors(leaf);
  return leaf;
}

template <unsigned int D, class Data>
template <unsigned int K, unsigned int Width, class Window>
void TreeSplatter<D, Data>::_addWindow(Window& window, const double (&weights)[D][Width],
                                       const int (&first)[D], int res, unsigned int index, double weight,
                                       const Data& v) {
  // The weight product and the range test are carried one dimension at a time, so an entry costs one
  // multiplication and one comparison before its payload is touched.
  for (unsigned int j = 0; j < Width; j++) {
    const int lattice = first[K] + int(j);
    if (lattice < 0 || lattice > res) continue;
    const double entryWeight = weight * weights[K][j];
    const unsigned int entry = index * Width + j; // dimension 0 slowest
    if constexpr (K + 1 < D) {
      _addWindow<K + 1>(window, weights, first, res, entry, entryWeight, v);
    } else if (Node* node = window[entry]) {
      node->nodeData += v * entryWeight;
    }
  }
}

template <unsigned int D, class Data>
template <unsigned int Radius>
void TreeSplatter<D, Data>::_splat(SplattingKey<Radius>& key, unsigned int d, const Point<double, D>& p,
                                   const Data& v) {
  using Window = typename SplattingKey<Radius>::Key::Neighbors;
  assert(d >= 1 && int(d) <= maxDepth + 1);
  const double res = std::ldexp(1.0, int(d) - 1);
  for (unsigned int k = 0; k < D; k++) {
    const double x = res * p[k];
    // Only the fractional part is needed; floor stays a double, so no position converts out of range.
    BSplineValues<2 * Radius + 1>(x - std::floor(x), key.weights[k]);
  }
  Window& window = key.key.neighbors[d];
  const Node* center = window[Window::CenterIndex];
  assert(center);
  int first[D];
  for (unsigned int k = 0; k < D; k++) first[k] = int(center->offset[k]) - int(Radius);
  _addWindow<0>(window, key.weights, first, 1 << (d - 1), 0, 1.0, v);
}

template <unsigned int D, class Data>
template <unsigned int Radius>
void TreeSplatter<D, Data>::splat(SplattingKey<Radius>& key, double x, const Point<double, D>& p,
                                  const Data& v) {
  static_assert(IsTwoForm, "splat exists for the 2-form payload");
  const int finest = maxDepth + 1;
  if (x >= finest) {
    _splat(key, unsigned(finest), p, v * std::ldexp(1.0, int(D) * maxDepth));
  } else if (x <= 1) {
    _splat(key, 1, p, v);
  } else {
    // x lies in (1, finest), so floor(x) is 1 .. maxDepth; a NaN depth (which only non-finite estimates
    // give) is clamped here in double before the conversion and spreads NaN weights.
    double below = std::floor(x);
    if (!(below >= 1)) below = 1;
    const int b = int(below);
    const double t = x - b;
    _splat(key, unsigned(b), p, v * (1 - t) * std::ldexp(1.0, int(D) * (b - 1)));
    _splat(key, unsigned(b + 1), p, v * t * std::ldexp(1.0, int(D) * b));
  }
}

template <unsigned int D, class Data>
auto TreeSplatter<D, Data>::_queryLeaf(const Point<double, D>& p) const -> const Node* {
  const Point<int, D> cell = OrderedSampler<D>::CellOf(p, 1u << maxDepth);
  const double res = std::ldexp(1.0, maxDepth);
  Point<double, D> cellCenter;
  for (unsigned int k = 0; k < D; k++) cellCenter[k] = (cell[k] + 0.5) / res;
  return static_cast<const Node*>(unitCube)->findLeaf(cellCenter);
}

template <unsigned int D, class Data>
void TreeSplatter<D, Data>::_cornerWeights(const unsigned short* o, unsigned int d, const Point<double, D>& p,
                                           double (&weights)[CornerCount]) {
  const double res = std::ldexp(1.0, int(d) - 1);
  // Built dimension by dimension: after dimension k the first 2^(k+1) entries hold the products over
  // dimensions 0 .. k, dimension 0 being the most significant bit of the entry index.
  weights[0] = 1.0;
  unsigned int count = 1;
  for (unsigned int k = 0; k < D; k++) {
    double t = res * p[k] - o[k];
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    for (unsigned int i = count; i-- > 0;) {
      const double w = weights[i];
      weights[2 * i] = w * (1 - t);
      weights[2 * i + 1] = w * t;
    }
    count *= 2;
  }
}

template <unsigned int D, class Data>
Data TreeSplatter<D, Data>::evaluate(const Point<double, D>& p, unsigned int thread) const {
  static_assert(IsTwoForm, "evaluate exists for the 2-form payload");
  assert(thread < threadKeys.size());
  LookingKey& key = threadKeys[thread];
  const Node* leaf = _queryLeaf(p);
  key.getNeighbors(leaf);
  Data result;
  double weights[CornerCount];
  for (unsigned int d = 1; d <= leaf->depth; d++) {
    const auto& window = key.neighbors[d];
    const unsigned short* o = window[0]->offset; // the leaf's ancestor at depth d
    _cornerWeights(o, d, p, weights);
    const unsigned int res = 1u << (d - 1);
    for (unsigned int j = 0; j < CornerCount; j++) {
      const Node* node = window[j];
      if (!node) continue;
      bool inRange = true;
      for (unsigned int k = 0; k < D; k++) inRange = inRange && o[k] + ((j >> (D - 1 - k)) & 1u) <= res;
      if (inRange) result += node->nodeData * weights[j];
    }
  }
  return result;
}

} // namespace Orvel::GridSamples

/// Explicit instantiations of the per-radius members of TreeSplatter<D, Data> for radius R; the splatter
/// and estimator sources expand them with WENDELGRID_FOR_EACH_KERNEL_RADIUS. SPLAT adds the 2-form-only
/// `splat`.
#define WENDELGRID_SPLATTER_KERNEL(D, Data, R)                                                               \
  template Orvel::GridSamples::TreeSplatter<D, Data>::Node*                                                  \
  Orvel::GridSamples::TreeSplatter<D, Data>::_splatCell<R>(                                                  \
      Orvel::GridSamples::TreeSplatter<D, Data>::SplattingKey<R>&, const Orvel::Point<int, D>&);             \
  template void Orvel::GridSamples::TreeSplatter<D, Data>::_splat<R>(                                        \
      Orvel::GridSamples::TreeSplatter<D, Data>::SplattingKey<R>&, unsigned int,                             \
      const Orvel::Point<double, D>&, const Data&);
#define WENDELGRID_SPLATTER_SPLAT(D, Data, R)                                                                \
  template void Orvel::GridSamples::TreeSplatter<D, Data>::splat<R>(                                         \
      Orvel::GridSamples::TreeSplatter<D, Data>::SplattingKey<R>&, double, const Orvel::Point<double, D>&,   \
      const Data&);
