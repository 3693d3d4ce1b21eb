#pragma once

#include "Include/Hat.scalars.h"
#include "Include/HierarchicalIndexer.h"

#include <vector>

namespace Orvel::Hat {

/// The hierarchical indexer of complete grids: level l takes every vertex of [0, 2^l]^D and every cell of
/// [0, 2^l)^D, all functions being core functions. Positions and indices are related by two fixed formulas:
/// a function's index is Horner's scheme in base res + 1 with coordinate 0 MOST significant, an element's
/// index Horner's scheme in base res with coordinate 0 LEAST significant. Keeps no caches, so any number
/// of threads may query it at once (the thread argument is ignored).
/// @code
///   HierarchicalRegularIndexer<3> indexer(2);             // levels 0, 1, 2
///   size_t f = indexer.functionIndex(1, {1, 2, 0});       // 15 at level 1 (res 2)
/// @endcode
template <unsigned int D>
class HierarchicalRegularIndexer final : public BaseHierarchicalIndexer<D> {
public:
  /// Levels 0 .. depth with resolutions 1, 2, 4, ..., 2^depth.
  explicit HierarchicalRegularIndexer(unsigned int depth);

  unsigned int depth() const override;
  size_t resolution(unsigned int level) const override;
  size_t functionCount(unsigned int level) const override;
  size_t coreFunctionCount(unsigned int level) const override;
  size_t elementCount(unsigned int level) const override;
  Point<int, D> functionPosition(unsigned int level, size_t function) const override;
  Point<int, D> elementPosition(unsigned int level, size_t element) const override;
  void elementFunctions(int64_t* out, unsigned int level, size_t element, unsigned int thread) const override;
  void functionElements(int64_t* out, unsigned int level, size_t function,
                        unsigned int thread) const override;
  void functionNeighbors(int64_t* out, unsigned int level, size_t function,
                         unsigned int thread) const override;
  void childFunctionNeighbors(int64_t* out, unsigned int level, size_t function,
                              unsigned int thread) const override;
  /// The cell e_d = min(max(floor(res x_d), 0), res - 1): a point on an interior face x_d = k/res lies in
  /// cell k, x_d = 1 in cell res - 1; a point outside the cube (or NaN) is clamped to a boundary cell.
  void fNeighbors(int64_t* out, unsigned int level, Point<double, D> point,
                  unsigned int thread) const override;
  /// The record is the depth as one signed 32-bit integer (4 bytes).
  bool write(BinaryStream& stream, bool serialize) const override;

  /// The level view's own queries (see Orvel::Hat::Indexer).
  int64_t parentElement(unsigned int level, size_t element) const;
  void childElements(int64_t* out, unsigned int level, size_t element) const;

  /// The index of the function at p of a level (p inside [0, res]^D).
  size_t functionIndex(unsigned int level, const Point<int, D>& p) const;
  /// The index of the element at e of a level (e inside [0, res)^D).
  size_t elementIndex(unsigned int level, const Point<int, D>& e) const;

private:
  std::vector<ScalarFunctions<D>> levels;
};

extern template class HierarchicalRegularIndexer<3>;
extern template class HierarchicalRegularIndexer<4>;

} // namespace Orvel::Hat
