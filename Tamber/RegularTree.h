#pragma once

#include "Tamber/Message.h"
#include "Tamber/Point.h"
#include "Tamber/RegularTreeImage.h"
#include "Tamber/Streams.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Orvel {

namespace Internal {
/// The source label of every report of the trees and their neighbour keys (Tamber/RegularTree.inl,
/// Tamber/NeighborKey.h and .inl).
inline constexpr const char* kRegularTreeFile = "Tamber/RegularTree";
} // namespace Internal

namespace Internal {
/// The compiler's readable name of a type ("TestData", "Foo<3>"), for payloads without a name trait.
std::string DemangledTypeName(const std::type_info& type);

} // namespace Internal

/// The payload's name as messages print it inside the node type's name. Owners specialise it:
/// @code
///   template <> struct RegularTreeNodeDataName<HierarchicalAdaptedIndexer<3>::NodeData> {
///     static const char* Get() { return "struct Orvel::Hat::HierarchicalAdaptedIndexer<3>::NodeData"; }
///   };
/// @endcode
/// Without a specialisation the compiler's name of the type is used.
template <class NodeData>
struct RegularTreeNodeDataName {
  static const char* Get() {
    static const std::string name = Internal::DemangledTypeName(typeid(NodeData));
    return name.c_str();
  }
};

/// The node of a pointer-linked regular 2^Dim-tree: a leaf, or the owner of one array of 2^Dim children.
/// The root (depth 0) covers [0,2)^Dim; its child 0 is the unit cube [0,1)^Dim, where all data lives and
/// where every walk starts (centre 1/2 in every dimension, width 1). A node of depth d with offsets o
/// covers [o_k 2^(1-d), (o_k + 1) 2^(1-d)) in dimension k. Bit k of a child's index selects the upper half
/// in dimension k (dimension 0 is bit 0), and a child's index is its position in its parent's array.
///
/// Trees only grow, so node pointers stay valid for the tree's life. The destructor releases nothing
/// (child arrays are arrays of nodes); an owner releases its tree with `deleteChildren` on its root.
///
/// The heavy bodies live in Tamber/RegularTree.inl and Tamber/NeighborKey.inl: the one source file of an
/// owner that builds, queries or writes a tree includes them, so each tree type is compiled there once.
/// @code
///   using Node = RegularTreeNode<3, MyData, unsigned short>;
///   Node root;
///   root._initChildren();
///   Point<double, 3> center;                              // the unit-cube node's centre
///   center[0] = center[1] = center[2] = 0.5;
///   Node* leaf = root.children->insert(p, 4, center, 1.0); // depth 5, created with its ancestors
///   root.deleteChildren();
/// @endcode
/// @tparam Dim the dimension, 3 or 4
/// @tparam NodeData the payload, default-constructed in every new node
/// @tparam DepthAndOffsetType always unsigned short: depth and offsets are 16-bit
template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
class RegularTreeNode {
  static_assert(Dim == 3 || Dim == 4, "regular trees exist for D = 3 and D = 4");
  static_assert(std::is_same<DepthAndOffsetType, unsigned short>::value, "depth and offsets are 16-bit");

  template <class Node, class LeftRadii, class RightRadii>
  class _NeighborKey;

public:
  /// Children per node, one array of them.
  static constexpr unsigned int ChildCount = 1u << Dim;
  /// The deepest depth a node can have: offsets at depth d reach 2^d - 1, which 16 bits hold up to d = 16.
  static constexpr unsigned int MaxDepth = 16;

  DepthAndOffsetType depth;
  DepthAndOffsetType offset[Dim];
  RegularTreeNode* parent;
  RegularTreeNode* children;
  NodeData nodeData;

  /// Depth 0, offsets 0, no links, the payload's default value. Also the constructor of child arrays.
  RegularTreeNode() : depth(0), offset{}, parent(nullptr), children(nullptr), nodeData() {}
  /// Clears the links and releases nothing, in particular not the child array.
  ~RegularTreeNode() {
    parent = nullptr;
    children = nullptr;
  }
  // A copy would share the child array with its source; trees are held in place by their owners.
  RegularTreeNode(const RegularTreeNode&) = delete;
  RegularTreeNode& operator=(const RegularTreeNode&) = delete;

  /// Width of the node's cell in every dimension, 2^(1 - depth).
  double width() const { return std::ldexp(1.0, 1 - int(depth)); }
  /// Centre of the node's cell, (o_k + 1/2) * width in dimension k.
  Point<double, Dim> center() const {
    Point<double, Dim> c;
    const double w = width();
    for (unsigned int k = 0; k < Dim; k++) c[k] = (offset[k] + 0.5) * w;
    return c;
  }
  /// The node's position in its parent's array: bit k is the lowest bit of the offset in dimension k.
  unsigned int childIndex() const {
    unsigned int index = 0;
    for (unsigned int k = 0; k < Dim; k++) index |= (offset[k] & 1u) << k;
    return index;
  }

  /// Gives the node a new array of 2^Dim children (one allocation), child j having offsets 2 o_k + bit k
  /// of j. A node that already has children first releases its whole subtree. Ends the process when the
  /// array cannot be allocated or the children would lie deeper than MaxDepth.
  void _initChildren();
  /// Releases every child array below this node, children's arrays before their parent's, and leaves the
  /// node a leaf. Pointers into the released subtree (keys' windows, owners' lists) become invalid.
  void deleteChildren();

  /// Walks count levels down toward p, creating children where missing, and returns the node reached
  /// (depth + count). center is the start cell's centre and holds the returned cell's centre afterwards;
  /// width is the start cell's width. A coordinate goes to the upper half only when it is strictly greater
  /// than the centre (equal and NaN go low), so points outside the start cell end in its boundary cells.
  /// A walk that would reach below MaxDepth ends the process.
  RegularTreeNode* insert(const Point<double, Dim>& p, uint32_t count, Point<double, Dim>& center,
                          double width);
  /// The same walk without creating anything: the node count levels down along p, or null when the tree
  /// ends above that depth; count 0 gives this node.
  const RegularTreeNode* find(const Point<double, Dim>& p, Point<double, Dim>& center, double width,
                              uint32_t count) const;
  RegularTreeNode* find(const Point<double, Dim>& p, Point<double, Dim>& center, double width,
                        uint32_t count) {
    return const_cast<RegularTreeNode*>(
        static_cast<const RegularTreeNode*>(this)->find(p, center, width, count));
  }
  /// The leaf of this node's subtree that contains p, this node being taken as the unit cube.
  const RegularTreeNode* findLeaf(const Point<double, Dim>& p) const;
  RegularTreeNode* findLeaf(const Point<double, Dim>& p) {
    return const_cast<RegularTreeNode*>(static_cast<const RegularTreeNode*>(this)->findLeaf(p));
  }

  /// Writes the raw image of this node's subtree: this node's record, then in pre-order the child array
  /// of every node that has children, one raw write per array. Records are composed field by field
  /// (Orvel::RegularTreeNodeImage gives the payload's bytes) with the synthetic addresses of
  /// ImageAddresses, so the bytes depend only on the tree. The byte count grows by the whole image size
  /// even when a write fails. serialize is accepted for the callers' sake and changes nothing.
  /// @return true when every raw write succeeded
  bool write(BinaryStream& stream, bool serialize) const;

  class ImageAddresses;
  /// The same image from the addresses of ImageAddresses(*this) that the caller already holds, for
  /// owners that write node addresses beside the image and so need the table anyway.
  bool write(BinaryStream& stream, bool serialize, const ImageAddresses& addresses) const;

  template <class LeftRadii, class RightRadii>
  class ConstNeighborKey;
  template <class LeftRadii, class RightRadii>
  class NeighborKey;

  /// The type's name as messages print it: "Orvel::RegularTreeNode<3,<payload name>,unsigned short>".
  static std::string TypeName() {
    return "Orvel::RegularTreeNode<" + std::to_string(Dim) + "," + RegularTreeNodeDataName<NodeData>::Get() +
           ",unsigned short>";
  }

private:
  /// One step of a walk: the index of the child of the cell (center, width) that holds p, after which
  /// width and center are those of the child's cell.
  static unsigned int _descend(const Point<double, Dim>& p, Point<double, Dim>& center, double& width) {
    unsigned int index = 0;
    for (unsigned int k = 0; k < Dim; k++)
      if (p[k] > center[k]) index |= 1u << k;
    width /= 2;
    for (unsigned int k = 0; k < Dim; k++) center[k] += (index >> k) & 1u ? width / 2 : -width / 2;
    return index;
  }
  /// Writes the blocks below this node in pre-order; the caller knows the node's image address and that
  /// of its children (its record's two address fields), so each child array is looked up once.
  bool _writeBlocks(BinaryStream& stream, const ImageAddresses& addresses, unsigned char* buffer,
                    uint64_t address, uint64_t childrenAddress) const;
  /// Composes this node's record from its parent's address (0 for the image's top record) and its
  /// children's.
  void _composeRecord(unsigned char* out, uint64_t parentAddress, uint64_t childrenAddress) const;
};

/// The addresses a tree image gives its nodes: the byte position of a node's record within the image
/// plus the record size S, so the top node (whose record comes first) has address S and no node has 0.
/// Built by one pre-order walk from the node the image is written from; it keeps one entry per child
/// array, in an open-addressed table at most half full, and answers for any node of that subtree in
/// constant time (mostly by reading one slot). Owners that write node addresses
/// beside the image use it with the same top node, so their addresses match the image's parent and
/// children fields (child i of a node lies at that node's children value + i * S).
template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
class RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::ImageAddresses {
public:
  /// The record size S of the node type.
  static constexpr size_t RecordSize = RegularTreeNodeRecordSize<Dim, NodeData>;

  explicit ImageAddresses(const RegularTreeNode& top);

  /// The address of node in the image: 0 for null; ends the process for a node outside the image.
  uint64_t operator()(const RegularTreeNode* node) const;
  /// Number of child arrays (blocks) in the image.
  size_t blockCount() const { return blocks; }
  /// Byte size of the image: S * (1 + 2^Dim * blockCount()).
  size_t imageSize() const { return RecordSize * (1 + ChildCount * blocks); }
  const RegularTreeNode& top() const { return *topNode; }

private:
  /// A child array's first node (null: an empty slot) and the image offset of the array's block.
  struct Slot {
    const RegularTreeNode* array;
    uint64_t offset;
  };
  /// Appends the child arrays below node in pre-order, the order of their blocks in the image.
  static void _collectArrays(const RegularTreeNode& node, std::vector<const RegularTreeNode*>& arrays);
  /// The slot a lookup of `array` starts from (multiplicative hashing on the table's size).
  size_t _home(const RegularTreeNode* array) const {
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(array)) * 0x9E3779B97F4A7C15ull) >> (64 - slotBits));
  }
  /// The block offset of a child array of the image, or null.
  const uint64_t* _offsetOf(const RegularTreeNode* array) const;

  const RegularTreeNode* topNode;
  size_t blocks = 0;
  /// 2^slotBits slots, probed linearly from an array's home slot.
  unsigned int slotBits = 1;
  std::vector<Slot> slots;
};

} // namespace Orvel

// The neighbour keys are nested types of the node; their definitions have a header of their own.
#include "Tamber/NeighborKey.h"
