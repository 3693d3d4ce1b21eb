#pragma once

#include "Include/HierarchicalIndexer.h"
#include "Include/Sample.h"
#include "Tamber/ParameterPack.h"
#include "Tamber/Point.h"
#include "Tamber/RegularTree.h"
#include "Tamber/RegularTreeImage.h"
#include "Tamber/Streams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Orvel::Hat {

/// The hierarchical indexer of a 2^D-tree refined only around the samples. At every level l (tree depth
/// l + 1, resolution 2^l, a node's offsets being its integer position) it keeps
/// - the core functions: the vertices inside [0, 2^l]^D of the cells within `radius` cells (in every
///   coordinate) of a level-l cell that holds a sample, numbered first, in the tree's pre-order;
/// - the further functions: the other vertices of the core functions' 3^D neighbourhoods, numbered after
///   them in order of discovery;
/// - the elements: the cells incident to a core function, in order of discovery.
/// Every corner of an element is a function of its level. Function sites with a coordinate 2^l are
/// nodes just beyond the unit cube's upper faces, which the tree's root cube [0,2)^D leaves room for.
///
/// Built once on the calling thread; afterwards the tree, the lists and the counts never change, and the
/// queries may run from many threads at once with distinct thread numbers (each thread has its own
/// looking keys, sized by Orvel::ThreadPool::DefaultThreadCount). Queries allocate nothing.
///
/// Numbering differs from the regular indexer: inside the tree child bit k is dimension k, so at depth 0
/// function 1 lies at (1, 0, ..., 0). Compare positions, never indices, across the two indexers.
/// @code
///   HierarchicalAdaptedIndexer<3> indexer(samples.size(), SampleFunctor<3>(samples), 3, 8);
///   Indexer<3, HierarchicalAdaptedIndexer<3>> finest(&indexer, indexer.depth());
///   int64_t window[NeighborCount<3>];
///   finest.functionNeighbors(window, f, thread);           // -1 where p + o is not a function
/// @endcode
template <unsigned int D>
class HierarchicalAdaptedIndexer final : public BaseHierarchicalIndexer<D> {
  static_assert(D == 3 || D == 4, "indexers exist for D = 3 and D = 4");

public:
  /// The payload of the tree nodes: the node's indices at its level, -1 when it is not a function or not
  /// an element of its level. The node image is 40 bytes for D = 3 and 48 for D = 4.
  struct NodeData {
    int64_t functionIndex = -1;
    int64_t elementIndex = -1;
  };
  using Node = RegularTreeNode<D, NodeData, unsigned short>;

  /// The largest kernel radius; the creating key of radius r has windows of (2r + 2)^D nodes.
  static constexpr uint32_t MaxRadius = 5;
  /// The finest level the 16-bit node offsets allow: level l lives at tree depth l + 1 <= MaxDepth.
  static constexpr unsigned int MaxLevel = Node::MaxDepth - 1;

  /// Builds the tree and the per-level lists from the sample positions (samples(0) .. samples(count - 1),
  /// mapped into the unit cube by the caller; positions outside it, or NaN, are clamped to boundary
  /// cells). Only the positions are read. A radius outside 0 .. 5 or a depth beyond MaxLevel ends the
  /// process.
  HierarchicalAdaptedIndexer(size_t sampleCount, const SampleFunctor<D>& samples, uint32_t radius,
                             unsigned int depth);
  /// Releases the keys, the lists and every child array of the tree.
  ~HierarchicalAdaptedIndexer();
  HierarchicalAdaptedIndexer(const HierarchicalAdaptedIndexer&) = delete;
  HierarchicalAdaptedIndexer& operator=(const HierarchicalAdaptedIndexer&) = delete;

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
  /// The functions of level + 1 at 2p + o. Slots whose fine node would be a child of p itself are -1
  /// when p's node has no children; the others come from p's neighbours' children. All -1 at the finest
  /// level.
  void childFunctionNeighbors(int64_t* out, unsigned int level, size_t function,
                              unsigned int thread) const override;
  /// The corner functions of the level's cell that holds the point, found by the tree walk (a coordinate
  /// equal to a cell's centre goes to the lower half, so a point on an interior face lies in the lower
  /// cell). Where the tree ends above the level at the point, prints a warning and gives all -1.
  void fNeighbors(int64_t* out, unsigned int level, Point<double, D> point,
                  unsigned int thread) const override;
  /// Appends the tree image (with the flag passed through), the core counts and the per-level lists of
  /// function and element nodes, each node as its address in the image (Node::ImageAddresses).
  /// @return true when every write succeeded
  bool write(BinaryStream& stream, bool serialize) const override;

  /// The number of workers whose queries can run at once: each has its own set of looking keys, made at
  /// construction for Orvel::ThreadPool::DefaultThreadCount workers. Thread arguments stay below it.
  unsigned int threadCount() const { return static_cast<unsigned int>(neighborKeys.size()); }

  /// The level view's own queries (see Orvel::Hat::Indexer): the index at level - 1 of the element's
  /// parent cell (-1 at level 0 or when that cell is not an element), and the indices of its child cells
  /// in child-element order (all -1 when the cell has no children, always at the finest level).
  int64_t parentElement(unsigned int level, size_t element) const;
  void childElements(int64_t* out, unsigned int level, size_t element) const;

private:
  using Radius0 = ParameterPack::Uniform<D, 0>;
  using Radius1 = ParameterPack::Uniform<D, 1>;
  /// 3^D: the neighbours of a function.
  using NeighborKey = typename Node::template ConstNeighborKey<Radius1, Radius1>;
  /// 2^D, reaching up: the corners of a cell.
  using RightKey = typename Node::template ConstNeighborKey<Radius0, Radius1>;
  /// 2^D, reaching down: the cells around a vertex.
  using LeftKey = typename Node::template ConstNeighborKey<Radius1, Radius0>;

  /// The occupied finest cells (res = 2^depth per dimension), each once, in the tree's pre-order. A
  /// sample's cell is min(max(floor(res x_d), 0), res - 1), clamped in double, so NaN goes to cell 0.
  /// Only the cells are used further, so the groups keep no sample positions.
  static std::vector<Point<int, D>> _groupSamplesByCell(size_t sampleCount, const SampleFunctor<D>& samples,
                                                        unsigned int depth);
  /// Marks and numbers the core functions of every level for the kernel radius Radius and fills
  /// coreFunctionCounts and the core part of functionNodes.
  template <unsigned int Radius>
  void _setCoreFunctions(const std::vector<Point<int, D>>& cells, unsigned int depth);
  /// Numbers the further functions and the elements of every level from the core functions' windows and
  /// completes functionNodes and elementNodes.
  void _setFunctionsAndElements(unsigned int depth);

  /// The function name of a member, as the messages print it.
  static std::string _functionName(const char* member);

  Node root;
  Node* unitCubeNode;
  std::vector<std::vector<Node*>> functionNodes; ///< functionNodes[l][i] has functionIndex i
  std::vector<std::vector<Node*>> elementNodes;  ///< elementNodes[l][i] has elementIndex i
  std::vector<uint64_t> coreFunctionCounts;      ///< functions below it are the level's core functions
  // One looking key of each shape per worker; queries write only the cache of their own thread's keys.
  mutable std::vector<NeighborKey> neighborKeys;
  mutable std::vector<RightKey> rightKeys;
  mutable std::vector<LeftKey> leftKeys;
};

namespace Internal {
/// The source label of the adapted indexer's reports.
inline constexpr const char* kAdaptiveFile = "Include/Hat.adaptive";

/// The node image of the adapted payload: functionIndex, then elementIndex, 8 bytes each.
template <unsigned int D>
struct AdaptedNodeImage {
  static constexpr size_t Size = 16;
  static void Write(const typename HierarchicalAdaptedIndexer<D>::NodeData& data, unsigned char* out) {
    StoreImageField(out, data.functionIndex);
    StoreImageField(out + 8, data.elementIndex);
  }
};
} // namespace Internal

} // namespace Orvel::Hat

namespace Orvel {
template <>
struct RegularTreeNodeDataName<Hat::HierarchicalAdaptedIndexer<3>::NodeData> {
  static const char* Get() { return "struct Orvel::Hat::HierarchicalAdaptedIndexer<3>::NodeData"; }
};
template <>
struct RegularTreeNodeDataName<Hat::HierarchicalAdaptedIndexer<4>::NodeData> {
  static const char* Get() { return "struct Orvel::Hat::HierarchicalAdaptedIndexer<4>::NodeData"; }
};
template <>
struct RegularTreeNodeImage<Hat::HierarchicalAdaptedIndexer<3>::NodeData>
    : Hat::Internal::AdaptedNodeImage<3> {};
template <>
struct RegularTreeNodeImage<Hat::HierarchicalAdaptedIndexer<4>::NodeData>
    : Hat::Internal::AdaptedNodeImage<4> {};
} // namespace Orvel

namespace Orvel::Hat {
extern template class HierarchicalAdaptedIndexer<3>;
extern template class HierarchicalAdaptedIndexer<4>;
} // namespace Orvel::Hat
