#pragma once

#include "Include/Hat.h"
#include "Include/HierarchicalIndexer.h"
#include "Include/NestedArray.h"
#include "Tamber/Message.h"
#include "Tamber/Point.h"
#include "Tamber/ThreadPool.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvel::Hat {

/// 3^D: the boundary classes of function positions (one digit 0, 1, 2 per coordinate).
template <unsigned int D>
inline constexpr unsigned int ClassCount = NeighborCount<D>;

/// The scalar hat basis of one level of resolution res: the per-level record {res; function box
/// [0, res+1)^D; element box [0, res)^D}, shared by the regular indexer, the scalar operator, the
/// prolongation and every level energy. Besides the record it provides the scalar cell integral table E,
/// the stiffness stencil per boundary class, the bilinear form x^T A y of the stiffness matrix
/// A[f][g] = integral of grad phi_f . grad phi_g over the unit cube, and the prolongation to the next
/// finer level.
///
/// Boundary classes: a function position p in [0, res]^D gets per coordinate the digit 0 at p_d = 0,
/// 2 at p_d = res and 1 inside; the class index is sum_d digit_d 3^(D-1-d) (first coordinate most
/// significant). Its representative position has 0, res >> 1 or res per digit; at resolution 1 the
/// classes with a digit 1 do not occur.
template <unsigned int D>
struct ScalarFunctions {
  static_assert(D == 3 || D == 4, "the hat basis exists for D = 3 and D = 4");

  /// The scalar cell table E: E[a][b] = integral over one cell of grad phi_a . grad phi_b for the
  /// corners a, b of the cell (corner index sum_d a_d 2^(D-1-d)).
  using ElementTable = NestedArrayOf<double, CornerCount<D>, 2>;

  /// A half-open box of integer positions [begin, end).
  struct Box {
    Point<int, D> begin;
    Point<int, D> end;
  };

  unsigned int res;
  Box functionBox; ///< vertex positions [0, res]^D
  Box elementBox;  ///< cell positions [0, res)^D

  explicit ScalarFunctions(unsigned int res) : res(res) {
    for (unsigned int d = 0; d < D; d++) {
      functionBox.begin[d] = 0;
      functionBox.end[d] = int(res) + 1;
      elementBox.begin[d] = 0;
      elementBox.end[d] = int(res);
    }
  }

  unsigned int resolution() const { return res; }

  /// The table E for resolution `res`, built entry by entry on the calling thread. E scales as
  /// res^(2-D) and every row sums to 0 (up to rounding).
  static ElementTable ElementIntegrals(unsigned int res);

  /// One entry of E: sum over d, in coordinate order, of the cell integral of (grad_a)_d (grad_b)_d for
  /// the gradients of two hats restricted to the same cell.
  static double ElementIntegral(const typename ElementFunction<D>::Gradient& gradA,
                                const typename ElementFunction<D>::Gradient& gradB, unsigned int res);

  /// The stiffness rows of one level, one list per boundary class. Entry e of the list of class c holds
  /// integral grad phi_f . grad phi_g for the class representative f and its neighbour g = f + e.offset,
  /// for every neighbour sharing a cell with f inside the grid, in ascending offset order (which is
  /// ascending neighbour-slot order); entries whose value is exactly 0 stay. Lists of classes that do not
  /// occur at the resolution stay empty.
  /// @tparam Real always double
  /// @tparam Zero always 0
  template <typename Real, unsigned int Zero>
  struct FullIntegrationStencil {
    static_assert(std::is_same<Real, double>::value && Zero == 0,
                  "the system uses FullIntegrationStencil<double,0>");

    struct Entry {
      double value;
      /// The neighbour slot of the offset: sum_d (offset_d + 1) 3^(D-1-d), as functionNeighbors numbers it.
      uint32_t neighbor;
      Point<int, D> offset; ///< g - f, each coordinate in {-1, 0, 1}
    };

    unsigned int res = 0;
    std::array<std::vector<Entry>, ClassCount<D>> stencils;

    /// An empty stencil (resolution 0, all lists empty).
    FullIntegrationStencil() = default;
    /// Builds every class list from the scalar cell table E of the same resolution (read only).
    FullIntegrationStencil(const ElementTable& E, unsigned int res);

    /// The boundary class of the function position p at resolution res. Ends the process with "Bad
    /// function index: " if p lies outside [0, res]^D.
    static unsigned int StencilIndex(const Point<int, D>& p, unsigned int res);
  };
  using ScalarStencil = FullIntegrationStencil<double, 0>;

  /// x^T A y over the functions of the level view I: the sum over functions f and the entries of f's
  /// class of x[f] * value * y[g], g the function in the entry's neighbour slot; slots holding -1 (absent
  /// functions of an adapted level) drop out. Runs in parallel with one partial sum per worker, added in
  /// worker order. S must be built for I's resolution; x and y hold I.functionCount() coefficients.
  /// @param threads the team size of the parallel loop; more workers than the indexer keeps per-worker
  ///   keys for (HierarchicalAdaptedIndexer::threadCount) end the process
  template <typename HI>
  double operator()(const Indexer<D, HI>& I, const ScalarStencil& S, const Eigen::VectorXd& x,
                    const Eigen::VectorXd& y, unsigned int threads = ThreadPool::DefaultThreadCount) const;

  /// The prolongation P from the level of `coarse` (of this record's resolution) to the next finer level:
  /// fineCount x coarse.functionCount(), column-major, P(n, f) = prod_d (pos(n)_d = 2 pos(f)_d ? 1 : 1/2)
  /// for every fine function n with |pos(n)_d - 2 pos(f)_d| <= 1, fine functions the view does not hold
  /// being left out. Columns are reserved from a count pass and filled in parallel.
  /// @param fineCount the function count of the next finer level
  /// @param threads the team size of both parallel loops; limited as for the operator
  template <typename HI>
  Eigen::SparseMatrix<double> prolongation(const Indexer<D, HI>& coarse, size_t fineCount,
                                           unsigned int threads = ThreadPool::DefaultThreadCount) const;
};

namespace Internal {

/// The source label of the reports of the scalar functions and of the product functions' operator.
inline constexpr const char* kScalarsFile = "Include/Hat.scalars";

/// The corner index of an offset in {0,1}^D: sum_d a_d 2^(D-1-d).
template <unsigned int D>
inline unsigned int CornerIndex(const Point<int, D>& a) {
  unsigned int index = 0;
  for (unsigned int d = 0; d < D; d++) index = 2 * index + unsigned(a[d]);
  return index;
}

/// The corner a in {0,1}^D of corner index c (first coordinate most significant).
template <unsigned int D>
inline Point<int, D> CornerOffset(unsigned int c) {
  Point<int, D> a;
  for (unsigned int d = 0; d < D; d++) a[d] = int((c >> (D - 1 - d)) & 1);
  return a;
}

/// The neighbour slot of an offset in {-1,0,1}^D: sum_d (o_d + 1) 3^(D-1-d).
template <unsigned int D>
inline unsigned int NeighborSlot(const Point<int, D>& o) {
  unsigned int slot = 0;
  for (unsigned int d = 0; d < D; d++) slot = 3 * slot + unsigned(o[d] + 1);
  return slot;
}

/// The offset in {-1,0,1}^D of neighbour slot s.
template <unsigned int D>
inline Point<int, D> NeighborOffset(unsigned int s) {
  Point<int, D> o;
  for (unsigned int d = D; d-- > 0; s /= 3) o[d] = int(s % 3) - 1;
  return o;
}

/// The representative position of boundary class c at resolution res (digit 0, 1, 2 -> 0, res >> 1, res).
template <unsigned int D>
inline Point<int, D> ClassRepresentative(unsigned int c, unsigned int res) {
  Point<int, D> p;
  for (unsigned int d = D; d-- > 0; c /= 3) {
    const unsigned int digit = c % 3;
    p[d] = digit == 0 ? 0 : digit == 1 ? int(res >> 1) : int(res);
  }
  return p;
}

/// Calls f(p) for every integer position of the box [begin, end) in lexicographic order, the first
/// coordinate outermost; nothing for an empty box.
template <unsigned int D, typename F>
void ForEachPosition(const Point<int, D>& begin, const Point<int, D>& end, F&& f) {
  for (unsigned int d = 0; d < D; d++)
    if (begin[d] >= end[d]) return;
  Point<int, D> p = begin;
  while (true) {
    f(std::as_const(p));
    unsigned int d = D;
    while (d > 0 && ++p[d - 1] == end[d - 1]) {
      p[d - 1] = begin[d - 1];
      d--;
    }
    if (d == 0) return;
  }
}

/// How many workers the queries of a hierarchical indexer HI serve at once: its `threadCount()` when it
/// keeps per-worker state (the adapted indexer's looking keys), no limit when it keeps none.
template <typename HI, typename = void>
struct QueryThreadLimit {
  static unsigned int Of(const HI&) { return UINT_MAX; }
};
template <typename HI>
struct QueryThreadLimit<HI, std::void_t<decltype(std::declval<const HI&>().threadCount())>> {
  static unsigned int Of(const HI& indexer) { return indexer.threadCount(); }
};

/// Ends the process, reporting from file, line and the function name that name() returns, when a loop of
/// `threads` workers would hand the view's indexer thread numbers it keeps no per-worker state for.
template <unsigned int D, typename HI, typename Name>
void RefuseExcessThreads(const Indexer<D, HI>& view, unsigned int threads, const char* file, int line,
                         Name&& name) {
  const unsigned int limit = QueryThreadLimit<HI>::Of(*view.hierarchicalIndexer);
  if (threads > limit)
    ExitWithError(file, line, name().c_str(), "Thread count exceeds the indexer's per-thread keys: ", threads,
                  " > ", limit);
}

/// One worker's partial sum, alone on its cache line so that workers never write the same line.
struct alignas(64) WorkerSum {
  double value = 0.0;
};

/// A parallel sum over the indices [0, n): body(t, i, partial) adds index i's terms into the partial
/// sum of worker t in whatever order it needs; the partials (one per worker of the team) are then added
/// from 0.0 in worker order. Which indices fall to which worker follows the loop's dynamic schedule, so
/// the last bits may differ between runs.
template <typename Body>
double ParallelSum(size_t n, unsigned int threads, Body&& body) {
  std::vector<WorkerSum> partial(threads > 0 ? threads : 1);
  ThreadPool::ParallelFor(
      0, n, [&](unsigned int t, size_t i) { body(t, i, partial[t].value); }, threads);
  double sum = 0.0;
  for (const WorkerSum& p : partial) sum += p.value;
  return sum;
}

} // namespace Internal

extern template struct ScalarFunctions<3>;
extern template struct ScalarFunctions<4>;
extern template struct ScalarFunctions<3>::FullIntegrationStencil<double, 0>;
extern template struct ScalarFunctions<4>::FullIntegrationStencil<double, 0>;

} // namespace Orvel::Hat
