#include "Include/Hat.scalars.h"

#include "Include/SparseColumnFill.h"
#include "Tamber/Message.h"

namespace Orvel::Hat {

namespace Internal {
/// The qualified name of StencilIndex, as its message prints it.
template <unsigned int D>
constexpr const char* StencilIndexName =
    D == 3 ? "Orvel::Hat::ScalarFunctions<3>::FullIntegrationStencil<double,0>::StencilIndex"
           : "Orvel::Hat::ScalarFunctions<4>::FullIntegrationStencil<double,0>::StencilIndex";
} // namespace Internal

template <unsigned int D>
double ScalarFunctions<D>::ElementIntegral(const typename ElementFunction<D>::Gradient& gradA,
                                           const typename ElementFunction<D>::Gradient& gradB,
                                           unsigned int res) {
  double value = 0.0;
  for (unsigned int d = 0; d < D; d++) value += (gradA[d] * gradB[d]).integral(res);
  return value;
}

template <unsigned int D>
typename ScalarFunctions<D>::ElementTable ScalarFunctions<D>::ElementIntegrals(unsigned int res) {
  ElementTable E;
  const Point<int, D> cell; // the cell at position 0; its corners are the offsets themselves
  std::array<typename ElementFunction<D>::Gradient, CornerCount<D>> gradients;
  for (unsigned int a = 0; a < CornerCount<D>; a++)
    gradients[a] = ElementFunction<D>(cell, Internal::CornerOffset<D>(a)).d();
  for (unsigned int a = 0; a < CornerCount<D>; a++)
    for (unsigned int b = 0; b < CornerCount<D>; b++)
      E[a][b] = ElementIntegral(gradients[a], gradients[b], res);
  return E;
}

template <unsigned int D>
template <typename Real, unsigned int Zero>
unsigned int ScalarFunctions<D>::FullIntegrationStencil<Real, Zero>::StencilIndex(const Point<int, D>& p,
                                                                                  unsigned int res) {
  unsigned int index = 0;
  for (unsigned int d = 0; d < D; d++) {
    if (p[d] < 0 || int64_t(p[d]) > int64_t(res))
      ExitWithError(Internal::kScalarsFile, 302, Internal::StencilIndexName<D>, "Bad function index: ", p,
                    " / ", res);
    const unsigned int digit = p[d] == 0 ? 0 : unsigned(p[d]) == res ? 2 : 1;
    index = 3 * index + digit;
  }
  return index;
}

template <unsigned int D>
template <typename Real, unsigned int Zero>
ScalarFunctions<D>::FullIntegrationStencil<Real, Zero>::FullIntegrationStencil(const ElementTable& E,
                                                                               unsigned int res)
    : res(res) {
  // One accumulator per neighbour slot; slot order is the lexicographic order of the offsets.
  std::array<double, NeighborCount<D>> accumulator;
  std::array<bool, NeighborCount<D>> used;
  for (unsigned int c = 0; c < ClassCount<D>; c++) {
    const Point<int, D> f = Internal::ClassRepresentative<D>(c, res);
    accumulator.fill(0.0);
    used.fill(false);
    Point<int, D> cellBegin, cellEnd;
    for (unsigned int d = 0; d < D; d++) {
      cellBegin[d] = f[d] - 1 > 0 ? f[d] - 1 : 0;
      cellEnd[d] = f[d] + 1 < int(res) ? f[d] + 1 : int(res);
    }
    Internal::ForEachPosition<D>(cellBegin, cellEnd, [&](const Point<int, D>& e) {
      const unsigned int fCorner = Internal::CornerIndex<D>(f - e);
      for (unsigned int gCorner = 0; gCorner < CornerCount<D>; gCorner++) {
        const Point<int, D> offset = e + Internal::CornerOffset<D>(gCorner) - f;
        const unsigned int slot = Internal::NeighborSlot<D>(offset);
        accumulator[slot] += E[fCorner][gCorner];
        used[slot] = true;
      }
    });
    std::vector<Entry> entries;
    for (unsigned int slot = 0; slot < NeighborCount<D>; slot++) {
      if (!used[slot]) continue;
      entries.push_back(Entry{accumulator[slot], slot, Internal::NeighborOffset<D>(slot)});
    }
    // At resolution 1 a digit 1 has representative 0, so such tuples rebuild a digit-0 class.
    stencils[StencilIndex(f, res)] = std::move(entries);
  }
}

template <unsigned int D>
template <typename HI>
double ScalarFunctions<D>::operator()(const Indexer<D, HI>& I, const ScalarStencil& S,
                                      const Eigen::VectorXd& x, const Eigen::VectorXd& y,
                                      unsigned int threads) const {
  Internal::RefuseExcessThreads(I, threads, Internal::kScalarsFile, __LINE__, [] {
    return "Orvel::Hat::ScalarFunctions<" + std::to_string(D) + ">::operator ()";
  });
  return Internal::ParallelSum(I.functionCount(), threads, [&](unsigned int t, size_t f, double& partial) {
    int64_t slots[NeighborCount<D>];
    const Point<int, D> p = I.functionPosition(f);
    I.functionNeighbors(slots, f, t);
    const double xf = x[Eigen::Index(f)];
    for (const typename ScalarStencil::Entry& e : S.stencils[ScalarStencil::StencilIndex(p, S.res)]) {
      const int64_t n = slots[e.neighbor];
      if (n != -1) partial = xf * e.value * y[Eigen::Index(n)] + partial;
    }
  });
}

template <unsigned int D>
template <typename HI>
Eigen::SparseMatrix<double> ScalarFunctions<D>::prolongation(const Indexer<D, HI>& coarse, size_t fineCount,
                                                             unsigned int threads) const {
  Internal::RefuseExcessThreads(coarse, threads, Internal::kScalarsFile, __LINE__, [] {
    return "Orvel::Hat::ScalarFunctions<" + std::to_string(D) + ">::prolongation";
  });
  // W(o) = prod_d (o_d = 0 ? 1 : 1/2), indexed by o + 1 per coordinate.
  NestedArrayOf<double, 3, D> weights;
  for (unsigned int slot = 0; slot < NeighborCount<D>; slot++) {
    unsigned int index[D];
    double weight = 1.0;
    for (unsigned int d = D, rest = slot; d-- > 0; rest /= 3) index[d] = rest % 3;
    for (unsigned int d = 0; d < D; d++) weight *= index[d] == 1 ? 1.0 : 0.5;
    NestedElement(weights, index) = weight;
  }

  const int fineEnd = 2 * int(res) + 1; // fine positions lie in [0, 2 res]
  return FillSparseColumns(
      fineCount, coarse.functionCount(),
      [&](unsigned int t, size_t f) {
        int64_t slots[NeighborCount<D>];
        coarse.childFunctionNeighbors(slots, f, t);
        int size = 0;
        for (unsigned int s = 0; s < NeighborCount<D>; s++) size += slots[s] != -1;
        return size;
      },
      [&](unsigned int t, size_t f, SparseColumnWriter& column) {
        int64_t slots[NeighborCount<D>];
        coarse.childFunctionNeighbors(slots, f, t);
        const Point<int, D> c = coarse.functionPosition(f) * 2;
        Point<int, D> begin, end;
        for (unsigned int d = 0; d < D; d++) {
          begin[d] = c[d] - 1 > 0 ? c[d] - 1 : 0;
          end[d] = c[d] + 2 < fineEnd ? c[d] + 2 : fineEnd;
        }
        Internal::ForEachPosition<D>(begin, end, [&](const Point<int, D>& g) {
          const Point<int, D> o = g - c;
          const int64_t n = slots[Internal::NeighborSlot<D>(o)];
          if (n == -1) return;
          unsigned int index[D];
          for (unsigned int d = 0; d < D; d++) index[d] = unsigned(o[d] + 1);
          column.insert(n, NestedElement(weights, index));
        });
      },
      threads);
}

} // namespace Orvel::Hat
