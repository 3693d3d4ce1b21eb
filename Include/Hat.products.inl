#include "Include/Hat.products.h"

#include "Include/SquareMatrix.h"

#include <algorithm>
#include <string>

namespace Orvel::Hat {

namespace Internal {

/// The grid offset of o at resolution res: sum_d o_d (res + 1)^(D-1-d), formed in wrapping 64-bit
/// arithmetic (exact for every resolution whose grid has 64-bit function indices).
template <unsigned int D>
int64_t GridOffset(const Point<int, D>& o, unsigned int res) {
  uint64_t offset = 0;
  for (unsigned int d = 0; d < D; d++) offset = offset * (uint64_t(res) + 1) + uint64_t(int64_t(o[d]));
  return int64_t(offset);
}

} // namespace Internal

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

namespace Internal {

/// The steps of building a product stencil (FullIntegrationStencil's constructor), with the scratch that
/// they share over all classes: one accumulator per pair (h1, h2), keyed by
/// slot(h1 - f) * 3^D + slot(h2 - f), so that ascending keys are the lexicographic order of (h1, h2); the
/// keys in use, so that each entry visits only those; and the window pair index of each key.
/// @tparam Stencil ProductFunctions<D, 0>::FullIntegrationStencil<double>
template <unsigned int D, typename Stencil>
class ProductStencilBuilder {
public:
  using Entry = typename Stencil::Entry;
  using Couplings = typename Stencil::Couplings;
  using ElementTable = NestedArrayOf<double, CornerCount<D>, 4>;
  static constexpr unsigned int Slots = NeighborCount<D>;
  /// The slot of f itself in its window.
  static constexpr unsigned int Centre = (Slots - 1) / 2;

  /// One entry while its class is built: its sub-entries' keys in ascending order and their values.
  struct Built {
    Entry entry;
    std::vector<unsigned int> keys;
    std::vector<double> values;
  };

  /// Scratch for the stencil of resolution res from the product cell table T (read, not kept beyond the
  /// builder).
  ProductStencilBuilder(const ElementTable& T, unsigned int res)
      : T(T), res(res), accumulator(Slots * Slots, 0.0), used(Slots * Slots, false),
        pairOfKey(Slots * Slots, 0) {
    keys.reserve(Slots * Slots);
    for (unsigned int k = 0; k < WindowPairs<D>::Count; k++)
      pairOfKey[WindowPairTable<D>.first[k] * Slots + WindowPairTable<D>.second[k]] = uint16_t(k);
  }

  /// The entries of the class whose representative is f: one per neighbour g != f inside the grid, in
  /// lexicographic order of g.
  std::vector<Built> classEntries(const Point<int, D>& f) {
    Point<int, D> neighborBegin, neighborEnd;
    for (unsigned int d = 0; d < D; d++) {
      neighborBegin[d] = std::max(f[d] - 1, 0);
      neighborEnd[d] = std::min(f[d] + 1, int(res)) + 1;
    }
    std::vector<Built> built;
    ForEachPosition<D>(neighborBegin, neighborEnd, [&](const Point<int, D>& g) {
      if (g == f) return;
      built.push_back(neighborEntry(f, g));
    });
    return built;
  }

  /// Positive grid offsets first, then negative ones (zero does not occur); stable, so each group keeps
  /// the ascending offset order of the construction.
  static void OrderByGridOffset(std::vector<Built>& built) {
    auto rank = [](const Built& b) { return b.entry.gridOffset == 0 ? 0 : b.entry.gridOffset > 0 ? 1 : 2; };
    std::stable_sort(built.begin(), built.end(),
                     [&](const Built& a, const Built& b) { return rank(a) < rank(b); });
  }

  /// The class's entries and sub-entries in list order, each array sized once; the sub-entries with
  /// h1 = f or h2 = f once more in the centre lists, their values negated where h2 = f.
  void layOut(std::vector<Built>& built, std::vector<Entry>& entries, Couplings& lists) const {
    size_t count = 0, centreCount = 0;
    for (const Built& b : built) {
      count += b.keys.size();
      for (unsigned int key : b.keys) centreCount += key / Slots == Centre || key % Slots == Centre;
    }
    lists.values.reserve(count);
    lists.pairs.reserve(count);
    lists.centreValues.reserve(centreCount);
    lists.centreSlots.reserve(centreCount);
    entries.reserve(built.size());
    for (Built& b : built) {
      b.entry.begin = uint32_t(lists.values.size());
      b.entry.centreBegin = uint32_t(lists.centreValues.size());
      for (size_t k = 0; k < b.keys.size(); k++) appendSubEntry(b.keys[k], b.values[k], lists);
      b.entry.end = uint32_t(lists.values.size());
      b.entry.centreEnd = uint32_t(lists.centreValues.size());
      entries.push_back(b.entry);
    }
  }

private:
  /// The entry of neighbour g of f: its offsets, and its sub-entries summed over the cells f and g share.
  Built neighborEntry(const Point<int, D>& f, const Point<int, D>& g) {
    const Point<int, D> o = g - f;
    Built built;
    for (unsigned int d = 0; d < D; d++) built.entry.shiftedOffset[d] = o[d] + 1;
    built.entry.gridOffset = GridOffset<D>(o, res);
    built.entry.neighbor = NeighborSlot<D>(o);

    Point<int, D> cellBegin, cellEnd;
    for (unsigned int d = 0; d < D; d++) {
      cellBegin[d] = std::max(std::max(f[d], g[d]) - 1, 0);
      cellEnd[d] = std::min(std::min(f[d], g[d]) + 1, int(res));
    }
    keys.clear();
    ForEachPosition<D>(cellBegin, cellEnd, [&](const Point<int, D>& e) { addCell(f, g, e); });
    takeSubEntries(built);
    return built;
  }

  /// Adds T[c(f,e)][c(g,e)][c(h1,e)][c(h2,e)] to the accumulator of (h1, h2) for every pair h1 < h2 of
  /// corners of cell e.
  void addCell(const Point<int, D>& f, const Point<int, D>& g, const Point<int, D>& e) {
    const unsigned int fCorner = CornerIndex<D>(f - e), gCorner = CornerIndex<D>(g - e);
    const Point<int, D> eOffset = e - f;
    // Corner indices are lexicographic, so h1 < h2 exactly when corner1 < corner2.
    for (unsigned int corner1 = 0; corner1 < CornerCount<D>; corner1++) {
      const unsigned int slot1 = NeighborSlot<D>(eOffset + CornerOffset<D>(corner1));
      for (unsigned int corner2 = corner1 + 1; corner2 < CornerCount<D>; corner2++) {
        const unsigned int slot2 = NeighborSlot<D>(eOffset + CornerOffset<D>(corner2));
        const unsigned int key = slot1 * Slots + slot2;
        if (!used[key]) {
          used[key] = true;
          keys.push_back(key);
        }
        accumulator[key] += T[fCorner][gCorner][corner1][corner2];
      }
    }
  }

  /// Copies the keys in use, in ascending order, and their sums into `built`, and clears their
  /// accumulators for the next entry.
  void takeSubEntries(Built& built) {
    std::sort(keys.begin(), keys.end());
    built.keys = keys;
    built.values.reserve(keys.size());
    for (unsigned int key : keys) {
      built.values.push_back(accumulator[key]);
      accumulator[key] = 0.0;
      used[key] = false;
    }
  }

  /// Appends the sub-entry of `key` with `value` to the class lists, and to the centre lists when one of
  /// its functions is f.
  void appendSubEntry(unsigned int key, double value, Couplings& lists) const {
    const unsigned int slot1 = key / Slots, slot2 = key % Slots;
    lists.values.push_back(value);
    lists.pairs.push_back(pairOfKey[key]);
    if (slot1 == Centre) {
      lists.centreValues.push_back(value);
      lists.centreSlots.push_back(uint8_t(slot2));
    } else if (slot2 == Centre) {
      lists.centreValues.push_back(-value);
      lists.centreSlots.push_back(uint8_t(slot1));
    }
  }

  const ElementTable& T;
  const unsigned int res;
  std::vector<double> accumulator;
  std::vector<bool> used;
  std::vector<unsigned int> keys;
  std::vector<uint16_t> pairOfKey;
};

} // namespace Internal

template <unsigned int D, unsigned int Zero>
template <typename Real>
ProductFunctions<D, Zero>::FullIntegrationStencil<Real>::FullIntegrationStencil(const ElementTable& T,
                                                                                unsigned int res)
    : res(res) {
  using Scalar = typename ScalarFunctions<D>::ScalarStencil;
  using Builder = Internal::ProductStencilBuilder<D, FullIntegrationStencil>;
  Builder builder(T, res);
  for (unsigned int c = 0; c < ClassCount<D>; c++) {
    const Point<int, D> f = Internal::ClassRepresentative<D>(c, res);
    std::vector<typename Builder::Built> built = builder.classEntries(f);
    Builder::OrderByGridOffset(built);
    std::vector<Entry> entries;
    Couplings lists;
    builder.layOut(built, entries, lists);
    // At resolution 1 the digit 1 gives representative 0, so such classes rebuild a digit-0 list.
    const unsigned int index = Scalar::StencilIndex(f, res);
    stencils[index] = std::move(entries);
    couplings[index] = std::move(lists);
  }
}

template <unsigned int D, unsigned int Zero>
template <typename Real>
std::vector<typename ProductFunctions<D, Zero>::template FullIntegrationStencil<Real>::SubEntry>
ProductFunctions<D, Zero>::FullIntegrationStencil<Real>::subEntries(unsigned int c,
                                                                    const Entry& entry) const {
  const Couplings& list = couplings[c];
  std::vector<SubEntry> result;
  result.reserve(entry.subEntryCount());
  for (uint32_t k = entry.begin; k < entry.end; k++) {
    SubEntry sub;
    sub.neighbor1 = Internal::WindowPairTable<D>.first[list.pairs[k]];
    sub.neighbor2 = Internal::WindowPairTable<D>.second[list.pairs[k]];
    sub.offset1 = Internal::NeighborOffset<D>(sub.neighbor1);
    sub.offset2 = Internal::NeighborOffset<D>(sub.neighbor2);
    sub.gridOffset1 = Internal::GridOffset<D>(sub.offset1, res);
    sub.gridOffset2 = Internal::GridOffset<D>(sub.offset2, res);
    sub.value = list.values[k];
    result.push_back(sub);
  }
  return result;
}

template <unsigned int D, unsigned int Zero>
void ProductFunctions<D, Zero>::PairProducts(const double* a, const double* b, double* q) {
  const auto& pairs = Internal::WindowPairTable<D>;
  for (unsigned int k = 0; k < PairCount; k++) {
    const unsigned int u = pairs.first[k], v = pairs.second[k];
    q[k] = a[u] * b[v] - a[v] * b[u];
  }
}

template <unsigned int D, unsigned int Zero>
double ProductFunctions<D, Zero>::Couple(const double* values, const uint16_t* pairs, size_t n,
                                         const double* q) {
  // Four independent chains: the loop is bound by its loads, not by the latency of one addition chain.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += values[k] * q[pairs[k]];
    s1 += values[k + 1] * q[pairs[k + 1]];
    s2 += values[k + 2] * q[pairs[k + 2]];
    s3 += values[k + 3] * q[pairs[k + 3]];
  }
  for (; k < n; k++) s0 += values[k] * q[pairs[k]];
  return (s0 + s1) + (s2 + s3);
}

template <unsigned int D, unsigned int Zero>
template <typename HI>
double ProductFunctions<D, Zero>::operator()(const Indexer<D, HI>& I, const ProductStencil& S,
                                             const Eigen::VectorXd& x1, const Eigen::VectorXd& x2,
                                             const Eigen::VectorXd& x3, const Eigen::VectorXd& x4,
                                             unsigned int threads) const {
  Internal::RefuseExcessThreads(I, threads, Internal::kScalarsFile, __LINE__, [] {
    return "Orvel::Hat::ProductFunctions<" + std::to_string(D) + "," + std::to_string(Zero) +
           ">::operator ()";
  });
  using Scalar = typename ScalarFunctions<D>::ScalarStencil;
  constexpr unsigned int Slots = NeighborCount<D>;
  return Internal::ParallelSum(I.functionCount(), threads, [&](unsigned int t, size_t f, double& partial) {
    int64_t slots[Slots];
    I.functionNeighbors(slots, f, t);
    const Point<int, D> p = I.functionPosition(f);
    // The coefficients of x3 and x4 in the window, zero in the slots of absent functions, and their
    // products per window pair: a sub-entry with an absent h1 or h2 then adds exactly 0, as if skipped.
    double window3[Slots], window4[Slots], q[PairCount];
    for (unsigned int slot = 0; slot < Slots; slot++) {
      const int64_t h = slots[slot];
      window3[slot] = h == -1 ? 0.0 : x3[h];
      window4[slot] = h == -1 ? 0.0 : x4[h];
    }
    PairProducts(window3, window4, q);
    const unsigned int c = Scalar::StencilIndex(p, S.res);
    for (const typename ProductStencil::Entry& entry : S.stencils[c]) {
      const int64_t g = slots[entry.neighbor];
      // Each unordered pair {f, g} is evaluated once, by the smaller index.
      if (g == -1 || g < int64_t(f)) continue;
      const double sum = S.couple(c, entry, q);
      partial = sum * (x2[g] * x1[Eigen::Index(f)] - x1[g] * x2[Eigen::Index(f)]) + partial;
    }
  });
}

} // namespace Orvel::Hat
