#pragma once

#include "Include/Hat.h"
#include "Include/Hat.scalars.h"
#include "Include/HierarchicalIndexer.h"
#include "Include/NestedArray.h"
#include "Tamber/Point.h"
#include "Tamber/ThreadPool.h"

#include <Eigen/Dense>

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace Orvel::Hat {

namespace Internal {

/// base^exponent, for the sizes of tables fixed at compile time.
constexpr unsigned int Power(unsigned int base, unsigned int exponent) {
  unsigned int value = 1;
  for (unsigned int k = 0; k < exponent; k++) value *= base;
  return value;
}

/// True when the window positions of neighbour slots a and b differ by at most 1 in every coordinate, so
/// that they can be corners of one cell.
template <unsigned int D>
constexpr bool CanShareCell(unsigned int a, unsigned int b) {
  bool close = true;
  for (unsigned int u = a, v = b, d = 0; d < D; d++, u /= 3, v /= 3)
    close = close && (u % 3 == v % 3 || u % 3 + 1 == v % 3 || v % 3 + 1 == u % 3);
  return close;
}

/// Calls pair(a, b) for every pair of neighbour slots a < b that CanShareCell, by ascending (a, b).
template <unsigned int D, typename Pair>
constexpr void ForEachWindowPair(Pair&& pair) {
  for (unsigned int a = 0; a < NeighborCount<D>; a++)
    for (unsigned int b = a + 1; b < NeighborCount<D>; b++)
      if (CanShareCell<D>(a, b)) pair(a, b);
}

/// The unordered pairs {h1, h2} of distinct positions of the 3^D window that differ by at most 1 in every
/// coordinate, i.e. that can be corners of one cell: (7^D - 3^D) / 2, 158 for D = 3 and 1,160 for D = 4.
/// (Per coordinate, 7 of the 9 ordered pairs of values in {0, 1, 2} differ by at most 1, so 7^D ordered
/// pairs of positions qualify; 3^D of them pair a position with itself, and the rest come in both
/// orders.) They are numbered by ascending (h1, h2) with h1 < h2 (lexicographic positions, so ascending
/// neighbour slots): pair k has the slots first[k] < second[k].
template <unsigned int D>
struct WindowPairs {
  static constexpr unsigned int Count = (Power(7, D) - NeighborCount<D>) / 2;
  static_assert(NeighborCount<D> - 1 <= UINT8_MAX, "a neighbour slot fits in the table's bytes");
  std::array<uint8_t, Count> first{};
  std::array<uint8_t, Count> second{};
};

/// The number of pairs ForEachWindowPair visits.
template <unsigned int D>
constexpr unsigned int CountWindowPairs() {
  unsigned int count = 0;
  ForEachWindowPair<D>([&](unsigned int, unsigned int) { count++; });
  return count;
}

template <unsigned int D>
constexpr WindowPairs<D> MakeWindowPairs() {
  // The table is made at compile time, where a write past its end is an error; the static_assert below
  // checks that the pairs written are exactly as many as it holds.
  WindowPairs<D> pairs;
  unsigned int k = 0;
  ForEachWindowPair<D>([&](unsigned int a, unsigned int b) {
    pairs.first[k] = uint8_t(a);
    pairs.second[k] = uint8_t(b);
    k++;
  });
  return pairs;
}

static_assert(CountWindowPairs<3>() == WindowPairs<3>::Count, "the pair table is filled exactly");
static_assert(CountWindowPairs<4>() == WindowPairs<4>::Count, "the pair table is filled exactly");

template <unsigned int D>
inline constexpr WindowPairs<D> WindowPairTable = MakeWindowPairs<D>();

} // namespace Internal

/// Products of pairs of hat functions of one level: the wedge term of the energy integrates
/// |grad x ^ grad y|^2, which in the hat basis is a quartic form in the coefficients,
///   sum over f, g, h1, h2 of x_f y_g x_h1 y_h2 * integral <grad phi_f ^ grad phi_g, grad phi_h1 ^ grad
///   phi_h2>.
/// This provides the product cell table T, the coefficients of that form per boundary class of f (the
/// boundary classes of ScalarFunctions) and the form itself over a level.
/// @tparam Zero always 0
template <unsigned int D, unsigned int Zero>
struct ProductFunctions {
  static_assert(D == 3 || D == 4, "the hat basis exists for D = 3 and D = 4");
  static_assert(Zero == 0, "the system uses ProductFunctions<D,0>");

  /// The product cell table T: T[a][b][p][q] = integral over one cell of the Frobenius inner product of
  /// the skew matrices grad phi_a ^ grad phi_b and grad phi_p ^ grad phi_q, for corners a, b, p, q of the
  /// cell (corner index sum_d a_d 2^(D-1-d)). (2^D)^4 doubles: 4,096 for D = 3, 65,536 for D = 4.
  using ElementTable = NestedArrayOf<double, CornerCount<D>, 4>;

  /// The table T for resolution `res`, built entry by entry on the calling thread. T scales as
  /// res^(4-D); T[a][b][p][q] = -T[b][a][p][q] = T[p][q][a][b] and T[a][a][p][q] = 0 hold up to rounding.
  static ElementTable ElementIntegrals(unsigned int res);

  /// One entry of T from the 2-forms w1 = Wedge(grad phi_a, grad phi_b) and w2 = Wedge(grad phi_p,
  /// grad phi_q): the sum over the index pairs i in table order, then s = 0, 1, then t = 0, 1, of
  /// 2 * integral of w1[s][i] * w2[t][i] (the 2 counts both off-diagonal positions of the skew matrix).
  static double ElementIntegral(const typename ElementFunction<D>::WedgeTerms& w1,
                                const typename ElementFunction<D>::WedgeTerms& w2, unsigned int res);

  /// The window pairs that sub-entries couple (Internal::WindowPairs).
  using PairTable = Internal::WindowPairs<D>;
  static constexpr unsigned int PairCount = PairTable::Count;

  /// q[k] = a[first_k] b[second_k] - a[second_k] b[first_k] for every window pair k, from two vectors
  /// indexed by neighbour slot.
  static void PairProducts(const double* a, const double* b, double* q);

  /// The couplings of one level, one list per boundary class. The list of class c holds, for the class
  /// representative f, one entry per neighbour g != f inside the grid; each entry holds one sub-entry per
  /// pair h1 < h2 (lexicographic positions) of corners of a cell shared by f and g, whose value is the sum
  /// over those shared cells e of T[c(f,e)][c(g,e)][c(h1,e)][c(h2,e)]. Sub-entries are in ascending
  /// (h1, h2) order; entries with positive grid offset come first, then those with negative grid offset,
  /// each group in ascending offset order. Values that sum to exactly 0 stay. At resolution 1 the lists of
  /// classes with a digit 1 stay empty.
  ///
  /// The hot loops read the sub-entries of a class as two arrays, the values and the window pair index
  /// of each (10 bytes a sub-entry), and the sub-entries in which f itself is h1 or h2 once more in a list
  /// of their own: the local fits need their other function separately. SubEntry, with the offsets and
  /// grid offsets, is rebuilt from these on request (subEntries).
  /// @tparam Real always double
  template <typename Real>
  struct FullIntegrationStencil {
    static_assert(std::is_same<Real, double>::value, "the system uses FullIntegrationStencil<double>");

    struct SubEntry {
      Point<int, D> offset1; ///< h1 - f, in {-1,0,1}^D
      Point<int, D> offset2; ///< h2 - f, in {-1,0,1}^D
      int64_t gridOffset1;   ///< grid offset of h1 - f
      int64_t gridOffset2;   ///< grid offset of h2 - f
      uint32_t neighbor1;    ///< neighbour slot of h1 - f
      uint32_t neighbor2;    ///< neighbour slot of h2 - f
      double value;
    };

    struct Entry {
      Point<int, D> shiftedOffset; ///< g - f + (1, ..., 1), each coordinate in {0, 1, 2}
      /// sum_d (g - f)_d (res + 1)^(D-1-d): the difference of the regular function indices of g and f,
      /// positive exactly when the first non-zero coordinate of g - f is positive.
      int64_t gridOffset;
      uint32_t neighbor; ///< neighbour slot of g - f
      /// Its sub-entries: [begin, end) of the class's values and pairs. A class has at most 3^D - 1
      /// entries of at most PairCount sub-entries each.
      uint32_t begin = 0, end = 0;
      /// Its sub-entries with h1 = f or h2 = f: [centreBegin, centreEnd) of the class's centre lists.
      uint32_t centreBegin = 0, centreEnd = 0;

      size_t subEntryCount() const { return end - begin; }
    };
    static_assert(uint64_t(NeighborCount<D> - 1) * PairCount <= UINT32_MAX,
                  "the sub-entries of a class are numbered in 32 bits");

    /// The sub-entries of one class, entry after entry in list order. The narrow types are what keeps a
    /// sub-entry at 10 bytes; the window bounds them.
    struct Couplings {
      static_assert(PairCount - 1 <= UINT16_MAX, "a window pair number fits in 16 bits");
      static_assert(NeighborCount<D> - 1 <= UINT8_MAX, "a neighbour slot fits in a byte");
      std::vector<double> values;  ///< the sub-entries' values
      std::vector<uint16_t> pairs; ///< the window pair index of each sub-entry's (h1, h2)
      /// Per sub-entry with h1 = f or h2 = f: the value, negated when h2 = f, and the neighbour slot of
      /// the other function. In the entry's sub-entry order.
      std::vector<double> centreValues;
      std::vector<uint8_t> centreSlots;
    };

    unsigned int res = 0;
    std::array<std::vector<Entry>, ClassCount<D>> stencils;
    std::array<Couplings, ClassCount<D>> couplings; ///< the sub-entries of the entries of stencils[c]

    /// An empty stencil (resolution 0, all lists empty).
    FullIntegrationStencil() = default;
    /// Builds every class list from the product cell table T of the same resolution (read only).
    FullIntegrationStencil(const ElementTable& T, unsigned int res);

    /// sum over the sub-entries of `entry` (of class c) of value * q[pair], q from PairProducts.
    double couple(unsigned int c, const Entry& entry, const double* q) const {
      const Couplings& list = couplings[c];
      return Couple(list.values.data() + entry.begin, list.pairs.data() + entry.begin,
                    entry.end - entry.begin, q);
    }

    /// The sub-entries of `entry` (of class c) in full, in order.
    std::vector<SubEntry> subEntries(unsigned int c, const Entry& entry) const;
  };
  using ProductStencil = FullIntegrationStencil<double>;

  /// sum over k < n of values[k] * q[pairs[k]], in four independent partial sums.
  static double Couple(const double* values, const uint16_t* pairs, size_t n, const double* q);

  /// The quartic form over the functions f of the level view I:
  ///   sum over f, over the entries of f's class whose neighbour g exists and has index g >= f, of
  ///   (x1[f] x2[g] - x1[g] x2[f]) * sum over the sub-entries whose h1 and h2 both exist of
  ///   value * (x3[h1] x4[h2] - x3[h2] x4[h1]).
  /// With (x, y, x, y) on the regular indexer it is the integral over the unit cube of
  /// |1/2 (grad x grad y^T - grad y grad x^T)|_F^2, each unordered pair {f, g} counted once. Runs in
  /// parallel with one partial sum per worker, added in worker order. S must be built for I's
  /// resolution; the vectors hold I.functionCount() coefficients.
  /// @param threads the team size of the parallel loop; more workers than the indexer keeps per-worker
  ///   keys for (HierarchicalAdaptedIndexer::threadCount) end the process
  template <typename HI>
  double operator()(const Indexer<D, HI>& I, const ProductStencil& S, const Eigen::VectorXd& x1,
                    const Eigen::VectorXd& x2, const Eigen::VectorXd& x3, const Eigen::VectorXd& x4,
                    unsigned int threads = ThreadPool::DefaultThreadCount) const;
};

extern template struct ProductFunctions<3, 0>;
extern template struct ProductFunctions<4, 0>;
extern template struct ProductFunctions<3, 0>::FullIntegrationStencil<double>;
extern template struct ProductFunctions<4, 0>::FullIntegrationStencil<double>;

} // namespace Orvel::Hat
