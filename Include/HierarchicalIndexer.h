#pragma once

#include "Tamber/Point.h"
#include "Tamber/Streams.h"

#include <cstddef>
#include <cstdint>

namespace Orvel::Hat {

/// 2^D: corners of a cell, cells around a vertex, children of a cell.
template <unsigned int D>
inline constexpr unsigned int CornerCount = 1u << D;

/// 3^D: the neighbour window of a function (offsets in {-1, 0, 1}^D).
template <unsigned int D>
inline constexpr unsigned int NeighborCount = D == 3   ? 27u
                                              : D == 4 ? 81u
                                                       : 0u;

/// The hierarchical indexer interface: numbers, per level l = 0 .. depth (resolution 2^l), the functions
/// (grid vertices, integer positions in [0, res]^D) and elements (cells, positions in [0, res)^D) that take
/// part, and answers the neighbour queries of the hat basis. Index -1 in an output slot means "no such
/// function or element". Slot orders put coordinate 0 first (most significant):
/// - corners of element e: e + c, c in {0,1}^D, slot sum_d c_d 2^(D-1-d);
/// - cells around function p: p - (1,...,1) + c, same slot formula (slot 2^D - 1 is the cell at p);
/// - neighbours of function p: p + o, o in {-1,0,1}^D, slot sum_d (o_d + 1) 3^(D-1-d), centre 13 or 40;
/// - child neighbours: the functions of level + 1 at 2p + o, in the neighbour order.
/// `thread` is the worker number of Orvel::ThreadPool::ParallelFor, below its DefaultThreadCount; two calls
/// may run at the same time only with different thread numbers. Queries check nothing: callers pass a level
/// <= depth and indices below the level's counts.
template <unsigned int D>
class BaseHierarchicalIndexer {
  static_assert(D == 3 || D == 4, "indexers exist for D = 3 and D = 4");

public:
  virtual unsigned int depth() const = 0;
  virtual size_t resolution(unsigned int level) const = 0;
  virtual size_t functionCount(unsigned int level) const = 0;
  virtual size_t coreFunctionCount(unsigned int level) const = 0;
  virtual size_t elementCount(unsigned int level) const = 0;
  virtual Point<int, D> functionPosition(unsigned int level, size_t function) const = 0;
  virtual Point<int, D> elementPosition(unsigned int level, size_t element) const = 0;
  /// out[2^D]: the corner functions of the element.
  virtual void elementFunctions(int64_t* out, unsigned int level, size_t element,
                                unsigned int thread) const = 0;
  /// out[2^D]: the cells incident to the function.
  virtual void functionElements(int64_t* out, unsigned int level, size_t function,
                                unsigned int thread) const = 0;
  /// out[3^D]: the functions at p + o; the function itself at the centre slot.
  virtual void functionNeighbors(int64_t* out, unsigned int level, size_t function,
                                 unsigned int thread) const = 0;
  /// out[3^D]: the functions of level + 1 at 2p + o. Requires level < depth.
  virtual void childFunctionNeighbors(int64_t* out, unsigned int level, size_t function,
                                      unsigned int thread) const = 0;
  /// out[2^D]: the corner functions of the level's cell that contains the point.
  virtual void fNeighbors(int64_t* out, unsigned int level, Point<double, D> point,
                          unsigned int thread) const = 0;
  /// Appends the indexer's own record to the stream.
  virtual bool write(BinaryStream& stream, bool serialize) const = 0;

protected:
  ~BaseHierarchicalIndexer() = default;
};

/// The queries of one level, without the level argument.
template <unsigned int D>
class BaseIndexer {
public:
  virtual size_t resolution() const = 0;
  virtual size_t functionCount() const = 0;
  virtual size_t coreFunctionCount() const = 0;
  virtual size_t elementCount() const = 0;
  virtual Point<int, D> functionPosition(size_t function) const = 0;
  virtual Point<int, D> elementPosition(size_t element) const = 0;
  virtual void elementFunctions(int64_t* out, size_t element, unsigned int thread) const = 0;
  virtual void functionElements(int64_t* out, size_t function, unsigned int thread) const = 0;
  virtual void functionNeighbors(int64_t* out, size_t function, unsigned int thread) const = 0;
  virtual void fNeighbors(int64_t* out, Point<double, D> point, unsigned int thread) const = 0;

protected:
  ~BaseIndexer() = default;
};

/// A level's queries together with those that reach the next finer and coarser levels.
template <unsigned int D>
class BaseProlongationIndexer : public BaseIndexer<D> {
public:
  virtual void childFunctionNeighbors(int64_t* out, size_t function, unsigned int thread) const = 0;
  /// The index at level - 1 of the cell that contains the element; -1 at level 0.
  virtual int64_t parentElement(size_t element) const = 0;
  /// out[2^D]: the cells of level + 1 inside the element, slot sum_d c_d 2^(D-1-d); all -1 at the finest
  /// level.
  virtual void childElements(int64_t* out, size_t element) const = 0;

protected:
  ~BaseProlongationIndexer() = default;
};

/// The level view: one level of a hierarchical indexer HI, by value. It does not own the indexer, which
/// must outlive it. The first eleven queries forward to HI with the view's level; parentElement and
/// childElements are answered from HI's data through its non-virtual `parentElement` / `childElements`.
/// @code
///   Orvel::Hat::Indexer<3, HierarchicalRegularIndexer<3>> finest(&indexer, indexer.depth());
///   int64_t window[NeighborCount<3>];
///   finest.functionNeighbors(window, f, thread);
/// @endcode
template <unsigned int D, typename HI>
class Indexer final : public BaseProlongationIndexer<D> {
public:
  using HierarchicalIndexer = HI;

  Indexer(const HI* hierarchicalIndexer, unsigned int level)
      : hierarchicalIndexer(hierarchicalIndexer), level(level) {}

  size_t resolution() const override { return hierarchicalIndexer->resolution(level); }
  size_t functionCount() const override { return hierarchicalIndexer->functionCount(level); }
  size_t coreFunctionCount() const override { return hierarchicalIndexer->coreFunctionCount(level); }
  size_t elementCount() const override { return hierarchicalIndexer->elementCount(level); }
  Point<int, D> functionPosition(size_t function) const override {
    return hierarchicalIndexer->functionPosition(level, function);
  }
  Point<int, D> elementPosition(size_t element) const override {
    return hierarchicalIndexer->elementPosition(level, element);
  }
  void elementFunctions(int64_t* out, size_t element, unsigned int thread) const override {
    hierarchicalIndexer->elementFunctions(out, level, element, thread);
  }
  void functionElements(int64_t* out, size_t function, unsigned int thread) const override {
    hierarchicalIndexer->functionElements(out, level, function, thread);
  }
  void functionNeighbors(int64_t* out, size_t function, unsigned int thread) const override {
    hierarchicalIndexer->functionNeighbors(out, level, function, thread);
  }
  void fNeighbors(int64_t* out, Point<double, D> point, unsigned int thread) const override {
    hierarchicalIndexer->fNeighbors(out, level, point, thread);
  }
  void childFunctionNeighbors(int64_t* out, size_t function, unsigned int thread) const override {
    hierarchicalIndexer->childFunctionNeighbors(out, level, function, thread);
  }
  int64_t parentElement(size_t element) const override {
    return hierarchicalIndexer->parentElement(level, element);
  }
  void childElements(int64_t* out, size_t element) const override {
    hierarchicalIndexer->childElements(out, level, element);
  }

  const HI* hierarchicalIndexer;
  unsigned int level;
};

} // namespace Orvel::Hat
