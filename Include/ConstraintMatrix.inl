#include "Include/ConstraintMatrix.h"

#include "Include/BoundaryClassTable.h"
#include "Include/Hat.h"
#include "Include/NestedArray.h"
#include "Include/SparseColumnFill.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Orvel::Hat {

namespace Internal {

/// The cell table of the constraint: T[a][b] for corners a, b of one cell of side 1/res is the D x D
/// matrix whose entry at storage position i * D + k (column i, row k) is the cell integral of
/// d_k phi_a * d_i phi_b. The Frobenius product of toMatrix(omega) with T[a][b] is then
/// sum over j > k of omega_jk (integral d_k phi_a d_j phi_b - integral d_j phi_a d_k phi_b).
template <unsigned int D>
NestedArrayOf<Matrix<double, D, D>, CornerCount<D>, 2> ConstraintCellTable(unsigned int res) {
  NestedArrayOf<Matrix<double, D, D>, CornerCount<D>, 2> T;
  const Point<int, D> cell; // the cell at position 0; its corners are the corner offsets themselves
  std::array<typename ElementFunction<D>::Gradient, CornerCount<D>> gradients;
  for (unsigned int a = 0; a < CornerCount<D>; a++)
    gradients[a] = ElementFunction<D>(cell, CornerOffset<D>(a)).d();
  for (unsigned int a = 0; a < CornerCount<D>; a++)
    for (unsigned int b = 0; b < CornerCount<D>; b++)
      for (unsigned int i = 0; i < D; i++)
        for (unsigned int k = 0; k < D; k++)
          T[a][b].entries[i * D + k] = (gradients[a][k] * gradients[b][i]).integral(res);
  return T;
}

/// True when the 2-form is not exactly zero; a NaN component counts as non-zero.
template <unsigned int D>
bool IsNonZeroForm(const SquareMatrix<double, D, 0>& omega) {
  const Matrix<double, D, D> m = omega.toMatrix();
  return !(Matrix<double, D, D>::innerProduct(m, m) == 0.0);
}

} // namespace Internal

template <unsigned int D, typename HI>
Eigen::SparseMatrix<double> constraintMatrix(const ScalarFunctions<D>& record, const Indexer<D, HI>& view,
                                             const ConstraintFunctor<D>& functor, unsigned int threads) {
  const unsigned int res = record.res;
  const size_t n = view.functionCount();
  const auto T = Internal::ConstraintCellTable<D>(res);

  // Flag the corners of every element with a non-zero 2-form. Elements share corners, so each flag is
  // set by an atomic exchange of its byte; the value written is always 1, so the order does not matter.
  // (A vector of atomics is value-initialised: every flag starts at 0.)
  std::vector<std::atomic<uint8_t>> touched(n);
  ThreadPool::ParallelFor(
      0, view.elementCount(),
      [&](unsigned int t, size_t e) {
        if (!Internal::IsNonZeroForm<D>(functor(view.elementPosition(e), t))) return;
        int64_t corners[CornerCount<D>];
        view.elementFunctions(corners, e, t);
        for (int64_t corner : corners)
          if (corner != -1) touched[size_t(corner)].exchange(1, std::memory_order_relaxed);
      },
      threads);
  auto flagged = [&](int64_t f) { return touched[size_t(f)].load(std::memory_order_relaxed) != 0; };

  // A column receives at most one entry per window position inside the function box, which is what the
  // class table counts; reserving that much keeps every insertion inside the column's own storage.
  const BoundaryClassTable<D> classes(res);
  const int resolution = int(res);
  return FillSparseColumns(
      n, n,
      [&](unsigned int, size_t f) {
        return flagged(int64_t(f)) ? int(classes.neighborCount(view.functionPosition(f))) : 0;
      },
      [&](unsigned int t, size_t f, SparseColumnWriter& column) {
        if (!flagged(int64_t(f))) return;
        const Point<int, D> p = view.functionPosition(f);
        int64_t neighbors[NeighborCount<D>], elements[CornerCount<D>];
        view.functionNeighbors(neighbors, f, t);
        view.functionElements(elements, f, t);

        // The 2-forms of the cells around p, by incident-cell slot; absent cells stay zero.
        Matrix<double, D, D> forms[CornerCount<D>];
        Point<int, D> cellBegin, cellEnd;
        for (unsigned int d = 0; d < D; d++) {
          cellBegin[d] = std::max(p[d] - 1, 0);
          cellEnd[d] = std::min(p[d] + 1, resolution);
        }
        Internal::ForEachPosition<D>(cellBegin, cellEnd, [&](const Point<int, D>& e) {
          const unsigned int slot = Internal::CornerIndex<D>(e - p + classes.centre);
          if (elements[slot] != -1) forms[slot] = functor(e, t).toMatrix();
        });

        // Every window position inside the function box is a candidate row; the class table's numbers
        // accept exactly these, so the box test stands for them.
        Internal::ForEachPosition<D>(
            classes.offsetBox.begin, classes.offsetBox.end, [&](const Point<int, D>& o) {
              const Point<int, D> q = p + o - classes.centre;
              for (unsigned int d = 0; d < D; d++)
                if (q[d] < 0 || q[d] > resolution) return;
              const int64_t g = neighbors[Internal::NeighborSlot<D>(q - p)];
              // A neighbour that is not flagged has only zero forms around it: its coupling is 0.
              if (g == -1 || !flagged(g)) return;
              Point<int, D> begin, end;
              for (unsigned int d = 0; d < D; d++) {
                begin[d] = std::max(std::max(p[d], q[d]) - 1, 0);
                end[d] = std::min(std::min(p[d], q[d]) + 1, resolution);
              }
              double value = 0;
              Internal::ForEachPosition<D>(begin, end, [&](const Point<int, D>& e) {
                const unsigned int slot = Internal::CornerIndex<D>(e - p + classes.centre);
                value += Matrix<double, D, D>::innerProduct(
                    forms[slot], T[Internal::CornerIndex<D>(p - e)][Internal::CornerIndex<D>(q - e)]);
              });
              if (value != 0.0) column.insert(g, value); // a NaN is not 0 and is kept
            });
      },
      threads);
}

} // namespace Orvel::Hat
