#pragma once

#include "Include/Hat.scalars.h"
#include "Include/HierarchicalIndexer.h"
#include "Include/NestedArray.h"
#include "Tamber/Point.h"

#include <algorithm>
#include <cstdint>

namespace Orvel::Hat {

/// The neighbour bookkeeping that all functions of one boundary class share, for one resolution: which
/// positions of the 3^D window around a function lie in the function box [0, res]^D, numbered in
/// lexicographic order from the centre on. The constraint-matrix assembly reserves each column from it
/// with one lookup per function instead of counting the window of every function.
///
/// Classes: from resolution 3 on a coordinate gets the digit 0 at p_d = 0, 2 at p_d = res and 1 inside,
/// with representatives 0, res >> 1 and res; below that the digits are the coordinates themselves (so at
/// resolution 1 the coordinate 1 has digit 1) and the representative is the class itself. Either way
/// every function of a class has the same window shape inside the box as the representative.
/// @code
///   BoundaryClassTable<3> table(8);
///   int64_t reserved = table.neighborCount(p); // window positions around p inside [0, 8]^3
/// @endcode
template <unsigned int D>
struct BoundaryClassTable {
  static_assert(D == 3 || D == 4, "the hat basis exists for D = 3 and D = 4");

  using Box = typename ScalarFunctions<D>::Box;

  /// The window of one class, around its representative r.
  struct ClassRecord {
    /// Indexed by neighbour slot (offset + (1, ..., 1), first coordinate most significant): the number
    /// of the position among the in-box positions not before r in lexicographic order (r itself is 0),
    /// -1 for positions before r or outside the box.
    int64_t numbers[NeighborCount<D>];
    int64_t numberedCount; ///< in-box window positions not before r, r included
    int64_t beforeCount;   ///< in-box window positions before r
  };

  unsigned int res;
  Point<int, D> centre; ///< the window's centre offset, all 1
  Box classBox;         ///< class digits, [0, min(res + 1, 3))^D
  Box offsetBox;        ///< shifted window offsets, [0, 3)^D
  Box functionBox;      ///< function positions, [0, res + 1)^D
  NestedArrayOf<ClassRecord, 3, D> classes;

  /// Builds the record of every class of the class box in lexicographic order.
  explicit BoundaryClassTable(unsigned int res) : res(res) {
    for (unsigned int d = 0; d < D; d++) {
      centre[d] = 1;
      classBox.begin[d] = offsetBox.begin[d] = functionBox.begin[d] = 0;
      classBox.end[d] = int(std::min(res + 1, 3u));
      offsetBox.end[d] = 3;
      functionBox.end[d] = int(res) + 1;
    }
    Internal::ForEachPosition<D>(classBox.begin, classBox.end, [&](const Point<int, D>& c) {
      const Point<int, D> r = representative(c);
      ClassRecord& record = recordOfClass(c);
      for (int64_t& number : record.numbers) number = -1;
      record.numberedCount = record.beforeCount = 0;
      Point<int, D> begin, end;
      for (unsigned int d = 0; d < D; d++) {
        begin[d] = std::max(r[d] - 1, 0);
        end[d] = std::min(r[d] + 2, int(res) + 1);
      }
      Internal::ForEachPosition<D>(begin, end, [&](const Point<int, D>& q) {
        if (q < r)
          record.beforeCount++;
        else
          record.numbers[Internal::NeighborSlot<D>(q - r)] = record.numberedCount++;
      });
    });
  }

  /// The class digits of the function position p (inside the function box).
  Point<int, D> classOf(const Point<int, D>& p) const {
    if (!useBoundaryDigits()) return p;
    Point<int, D> c;
    for (unsigned int d = 0; d < D; d++) c[d] = p[d] == 0 ? 0 : p[d] == int(res) ? 2 : 1;
    return c;
  }

  /// The representative position of the class with digits c.
  Point<int, D> representative(const Point<int, D>& c) const {
    if (!useBoundaryDigits()) return c;
    Point<int, D> r;
    for (unsigned int d = 0; d < D; d++) r[d] = c[d] == 0 ? 0 : c[d] == 1 ? int(res >> 1) : int(res);
    return r;
  }

  /// The record of the class of the function position p (inside the function box).
  const ClassRecord& record(const Point<int, D>& p) const {
    const Point<int, D> c = classOf(p);
    return NestedElement(classes, c.coords);
  }

  /// The number of positions of the 3^D window around p that lie in the function box: the numbered
  /// neighbours of p's class plus those before its centre.
  int64_t neighborCount(const Point<int, D>& p) const {
    const ClassRecord& r = record(p);
    return r.numberedCount + r.beforeCount;
  }

private:
  /// Coordinates serve as digits only while they fit the class box (res + 1 <= 3); resolution 3 would
  /// give the coordinate 3 no class, so it uses the boundary digits, whose windows have the same shapes.
  bool useBoundaryDigits() const { return res >= 3; }

  ClassRecord& recordOfClass(const Point<int, D>& c) { return NestedElement(classes, c.coords); }
};

} // namespace Orvel::Hat
