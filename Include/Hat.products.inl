#include "Include/Hat.products.h"

#include "Include/SquareMatrix.h"

#include <algorithm>
#include <string>

namespace Orvel::Hat {

template <unsigned int D, unsigned int Zero>
double ProductFunctions<D, Zero>::ElementIntegral(const typename ElementFunction<D>::WedgeTerms& w1,
                                                  const typename ElementFunction<D>::WedgeTerms& w2,
                                                  unsigned int res) {
  double value = 0.0;
  for (unsigned int i = 0; i < ElementFunction<D>::PairCount; i++)
    for (unsigned int s = 0; s < 2; s++)
      for (unsigned int t = 0; t < 2; t++) value += 2.0 * (w1[s][i] * w2[t][i]).integral(res);
  return value;
}

template <unsigned int D, unsigned int Zero>
typename ProductFunctions<D, Zero>::ElementTable
ProductFunctions<D, Zero>::ElementIntegrals(unsigned int res) {
  constexpr unsigned int Corners = CornerCount<D>;
  ElementTable T;
  // Every entry needs the 2-forms of two corner pairs of the cell at position 0; they are computed once
  // per pair instead of once per entry (the same values, so the same table).
  const Point<int, D> cell;
  std::array<typename ElementFunction<D>::Gradient, Corners> gradients;
  for (unsigned int a = 0; a < Corners; a++)
    gradients[a] = ElementFunction<D>(cell, Internal::CornerOffset<D>(a)).d();
  std::vector<typename ElementFunction<D>::WedgeTerms> wedges(Corners * Corners);
  for (unsigned int a = 0; a < Corners; a++)
    for (unsigned int b = 0; b < Corners; b++)
      wedges[a * Corners + b] = ElementFunction<D>::Wedge(gradients[a], gradients[b]);

  for (unsigned int a = 0; a < Corners; a++)
    for (unsigned int b = 0; b < Corners; b++)
      for (unsigned int p = 0; p < Corners; p++)
        for (unsigned int q = 0; q < Corners; q++)
          T[a][b][p][q] = ElementIntegral(wedges[a * Corners + b], wedges[p * Corners + q], res);
  return T;
}

template <unsigned int D, unsigned int Zero>
template <typename Real>
ProductFunctions<D, Zero>::FullIntegrationStencil<Real>::FullIntegrationStencil(const ElementTable& T,
                                                                                unsigned int res)
    : res(res) {
  using Scalar = typename ScalarFunctions<D>::ScalarStencil;
  constexpr unsigned int Slots = NeighborCount<D>;

  // grid offset of o: sum_d o_d (res + 1)^(D-1-d), formed in wrapping 64-bit arithmetic (exact for every
  // resolution whose grid has 64-bit function indices).
  auto gridOffset = [res](const Point<int, D>& o) {
    uint64_t offset = 0;
    for (unsigned int d = 0; d < D; d++) offset = offset * (uint64_t(res) + 1) + uint64_t(int64_t(o[d]));
    return int64_t(offset);
  };

  // One accumulator per pair (h1, h2), keyed by slot(h1 - f) * 3^D + slot(h2 - f): ascending keys are the
  // lexicographic order of (h1, h2). The keys in use are collected so that each entry visits only those.
  std::vector<double> accumulator(Slots * Slots, 0.0);
  std::vector<bool> used(Slots * Slots, false);
  std::vector<unsigned int> keys;
  keys.reserve(Slots * Slots);

  for (unsigned int c = 0; c < ClassCount<D>; c++) {
    const Point<int, D> f = Internal::ClassRepresentative<D>(c, res);
    Point<int, D> neighborBegin, neighborEnd;
    for (unsigned int d = 0; d < D; d++) {
      neighborBegin[d] = std::max(f[d] - 1, 0);
      neighborEnd[d] = std::min(f[d] + 1, int(res)) + 1;
    }
    std::vector<Entry> entries;
    Internal::ForEachPosition<D>(neighborBegin, neighborEnd, [&](const Point<int, D>& g) {
      if (g == f) return;
      const Point<int, D> o = g - f;
      Entry entry;
      for (unsigned int d = 0; d < D; d++) entry.shiftedOffset[d] = o[d] + 1;
      entry.gridOffset = gridOffset(o);
      entry.neighbor = Internal::NeighborSlot<D>(o);

      Point<int, D> cellBegin, cellEnd;
      for (unsigned int d = 0; d < D; d++) {
        cellBegin[d] = std::max(std::max(f[d], g[d]) - 1, 0);
        cellEnd[d] = std::min(std::min(f[d], g[d]) + 1, int(res));
      }
      keys.clear();
      Internal::ForEachPosition<D>(cellBegin, cellEnd, [&](const Point<int, D>& e) {
        const unsigned int fCorner = Internal::CornerIndex<D>(f - e),
                           gCorner = Internal::CornerIndex<D>(g - e);
        const Point<int, D> eOffset = e - f;
        // Corner indices are lexicographic, so h1 < h2 exactly when corner1 < corner2.
        for (unsigned int corner1 = 0; corner1 < CornerCount<D>; corner1++) {
          const unsigned int slot1 = Internal::NeighborSlot<D>(eOffset + Internal::CornerOffset<D>(corner1));
          for (unsigned int corner2 = corner1 + 1; corner2 < CornerCount<D>; corner2++) {
            const unsigned int slot2 =
                Internal::NeighborSlot<D>(eOffset + Internal::CornerOffset<D>(corner2));
            const unsigned int key = slot1 * Slots + slot2;
            if (!used[key]) {
              used[key] = true;
              keys.push_back(key);
            }
            accumulator[key] += T[fCorner][gCorner][corner1][corner2];
          }
        }
      });
      std::sort(keys.begin(), keys.end());
      entry.subEntries.reserve(keys.size());
      entry.compactSubEntries.reserve(keys.size());
      for (unsigned int key : keys) {
        SubEntry sub;
        sub.neighbor1 = key / Slots;
        sub.neighbor2 = key % Slots;
        sub.offset1 = Internal::NeighborOffset<D>(sub.neighbor1);
        sub.offset2 = Internal::NeighborOffset<D>(sub.neighbor2);
        sub.gridOffset1 = gridOffset(sub.offset1);
        sub.gridOffset2 = gridOffset(sub.offset2);
        sub.value = accumulator[key];
        entry.subEntries.push_back(sub);
        entry.compactSubEntries.push_back({sub.neighbor1, sub.neighbor2, sub.value});
        accumulator[key] = 0.0;
        used[key] = false;
      }
      entries.push_back(std::move(entry));
    });
    stencils[Scalar::StencilIndex(f, res)] = std::move(entries);
  }

  // Positive grid offsets first, then negative ones (zero does not occur); stable, so each group keeps
  // the ascending offset order of the construction.
  auto rank = [](const Entry& entry) { return entry.gridOffset == 0 ? 0 : entry.gridOffset > 0 ? 1 : 2; };
  for (std::vector<Entry>& list : stencils)
    std::stable_sort(list.begin(), list.end(),
                     [&](const Entry& a, const Entry& b) { return rank(a) < rank(b); });
}

template <unsigned int D, unsigned int Zero>
template <typename HI>
double ProductFunctions<D, Zero>::operator()(const Indexer<D, HI>& I, const ProductStencil& S,
                                             const Eigen::VectorXd& x1, const Eigen::VectorXd& x2,
                                             const Eigen::VectorXd& x3, const Eigen::VectorXd& x4,
                                             unsigned int threads) const {
  Internal::RefuseExcessThreads(I, threads, "Include/Hat.scalars", __LINE__, [] {
    return "Orvel::Hat::ProductFunctions<" + std::to_string(D) + "," + std::to_string(Zero) +
           ">::operator ()";
  });
  using Scalar = typename ScalarFunctions<D>::ScalarStencil;
  return Internal::ParallelSum(I.functionCount(), threads, [&](unsigned int t, size_t f, double& partial) {
    int64_t slots[NeighborCount<D>];
    I.functionNeighbors(slots, f, t);
    const Point<int, D> p = I.functionPosition(f);
    for (const typename ProductStencil::Entry& entry : S.stencils[Scalar::StencilIndex(p, S.res)]) {
      const int64_t g = slots[entry.neighbor];
      // Each unordered pair {f, g} is evaluated once, by the smaller index.
      if (g == -1 || g < int64_t(f)) continue;
      double sum = 0.0;
      for (const typename ProductStencil::CompactSubEntry& sub : entry.compactSubEntries) {
        const int64_t h1 = slots[sub.neighbor1], h2 = slots[sub.neighbor2];
        if (h1 == -1 || h2 == -1) continue;
        sum = sum + (x4[h2] * x3[h1] - x3[h2] * x4[h1]) * sub.value;
      }
      partial = sum * (x2[g] * x1[Eigen::Index(f)] - x1[g] * x2[Eigen::Index(f)]) + partial;
    }
  });
}

} // namespace Orvel::Hat
