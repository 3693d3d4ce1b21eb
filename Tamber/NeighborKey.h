#pragma once

// The neighbour keys of Orvel::RegularTreeNode: windows of the nodes around a node, one per depth.
// Included by Tamber/RegularTree.h; the window fills live in Tamber/NeighborKey.inl.

#include "Tamber/Message.h"
#include "Tamber/ParameterPack.h"
#include "Tamber/RegularTree.h"

#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace Orvel {

namespace Internal {
/// The geometry of a neighbour window: W_k = L_k + R_k + 1 entries in dimension k, dimension 0 varying
/// slowest, so the entry for the offset difference b sits at sum_k (b_k + L_k) * Stride(k).
template <class LeftRadii, class RightRadii>
struct WindowShape {
  static_assert(LeftRadii::Size == RightRadii::Size, "one left and one right radius per dimension");
  static constexpr unsigned int Dim = LeftRadii::Size;

  static constexpr unsigned int Width(unsigned int k) {
    return LeftRadii::Values[k] + RightRadii::Values[k] + 1;
  }
  /// Distance between entries that differ by one in dimension k: the product of the later widths.
  static constexpr unsigned int Stride(unsigned int k) {
    unsigned int stride = 1;
    for (unsigned int m = k + 1; m < Dim; m++) stride *= Width(m);
    return stride;
  }
  static constexpr unsigned int Size() { return Width(0) * Stride(0); }
  /// The entry of b = 0, the node the window belongs to.
  static constexpr unsigned int Center() {
    unsigned int center = 0;
    for (unsigned int k = 0; k < Dim; k++) center += LeftRadii::Values[k] * Stride(k);
    return center;
  }
};
} // namespace Internal

/// Storage and queries shared by both kinds of neighbour key; Node is the node type (creating key) or
/// its const form (looking key).
template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
template <class Node, class LeftRadii, class RightRadii>
class RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::_NeighborKey {
  static_assert(LeftRadii::Size == Dim && RightRadii::Size == Dim, "one radius per dimension");
  using Shape = Internal::WindowShape<LeftRadii, RightRadii>;

protected:
  /// The creating key makes missing neighbours; the looking key takes const nodes and changes nothing.
  static constexpr bool Creating = !std::is_const<Node>::value;

public:
  /// One window: the nodes whose offsets differ from the centre node's by b, -L_k <= b_k <= R_k, at entry
  /// sum_k (b_k + L_k) * prod_{m>k} W_m (dimension 0 slowest); null where there is no such node.
  struct Neighbors {
    static constexpr unsigned int Size = Shape::Size();
    static constexpr unsigned int CenterIndex = Shape::Center();

    Node* neighbors[Size];

    Neighbors() { clear(); }
    void clear() {
      for (Node*& n : neighbors) n = nullptr;
    }
    Node*& operator[](unsigned int i) { return neighbors[i]; }
    Node* operator[](unsigned int i) const { return neighbors[i]; }
  };

  /// The deepest tree depth the key serves; -1 for a key that was never set.
  int depth;
  /// Window d belongs to tree depth d (depth + 1 windows); null when depth is -1.
  std::unique_ptr<Neighbors[]> neighbors;

  _NeighborKey() : depth(-1) {}
  /// A deep copy: the copy has windows of its own with the same entries.
  _NeighborKey(const _NeighborKey& key) : _NeighborKey() { _copy(key); }
  /// Takes the windows over and leaves the source unset (depth -1, no windows).
  _NeighborKey(_NeighborKey&& key) noexcept : depth(key.depth), neighbors(std::move(key.neighbors)) {
    key.depth = -1;
  }
  _NeighborKey& operator=(const _NeighborKey& key) {
    if (this != &key) _copy(key);
    return *this;
  }
  _NeighborKey& operator=(_NeighborKey&& key) noexcept {
    if (this != &key) {
      depth = key.depth;
      neighbors = std::move(key.neighbors);
      key.depth = -1;
    }
    return *this;
  }
  ~_NeighborKey() = default;

  /// Releases the windows and serves depths 0 .. d from now on: d + 1 cleared windows (none for d < 0).
  /// A depth beyond MaxDepth ends the process.
  void set(int d) {
    neighbors.reset();
    if (d > int(MaxDepth))
      ExitWithError(Internal::kRegularTreeFile, __LINE__, (TypeName() + "::set").c_str(),
                    "Maximum tree depth exceeded: ", d, " > ", MaxDepth);
    depth = d;
    if (d < 0) return;
    neighbors.reset(new (std::nothrow) Neighbors[size_t(d) + 1]);
    if (!neighbors)
      ExitWithError(Internal::kRegularTreeFile, __LINE__, (TypeName() + "::set").c_str(),
                    "Failed to allocate neighbor windows");
  }

  /// The window of node at its depth, filled for it; the windows of the node's ancestors are refilled up
  /// to the first one that still belongs to the right node, and afterwards window e <= node's depth is the
  /// window of the node's ancestor at depth e. The reference stays valid until the key is set again,
  /// moved or destroyed. A node deeper than the key's depth ends the process.
  Neighbors& getNeighbors(Node* node);

  /// The key type's name as messages print it: "<node type>::ConstNeighborKey<<left pack>,<right pack> >".
  static std::string TypeName() {
    return RegularTreeNode::TypeName() + (Creating ? "::NeighborKey<" : "::ConstNeighborKey<") +
           LeftRadii::Name() + "," + RightRadii::Name() + " >";
  }

protected:
  /// Fills window from the parent window for the node at childIndex of the parent window's centre, one
  /// dimension per level of the recursion.
  template <unsigned int K>
  static void _fill(Neighbors& window, const Neighbors& parentWindow, unsigned int childIndex,
                    unsigned int windowIndex, unsigned int parentIndex, unsigned int childBits);

private:
  Neighbors& _getNeighbors(Node* node);
  void _copy(const _NeighborKey& key) {
    set(key.depth);
    for (int d = 0; d <= depth; d++) neighbors[d] = key.neighbors[d];
  }
};

/// The looking key: for a node of a finished tree, the window of the nodes that exist around it, one
/// window per depth, cached between queries. It never changes the tree; every worker thread has its own.
/// @code
///   using Radius1 = ParameterPack::Pack<unsigned int, 1, 1, 1>;
///   Node::ConstNeighborKey<Radius1, Radius1> key;
///   key.set(maxDepth);
///   const auto& window = key.getNeighbors(node);          // 27 entries, window[13] == node
/// @endcode
template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
template <class LeftRadii, class RightRadii>
class RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::ConstNeighborKey
    : public _NeighborKey<const RegularTreeNode, LeftRadii, RightRadii> {
public:
  using Neighbors = typename _NeighborKey<const RegularTreeNode, LeftRadii, RightRadii>::Neighbors;

  /// Fills out with the window of child `child` of the centre node of window d, without creating
  /// anything or changing the key: entries are null where the neighbour is missing or a leaf. Call
  /// getNeighbors for the parent first; a window d without centre gives an all-null window and a warning
  /// (once per process). A depth outside the key's windows ends the process.
  void getChildNeighbors(unsigned int child, int d, Neighbors& out) const;
};

/// The creating key: for a node of a tree being built, the window around it with every neighbour inside
/// the root's cube made to exist (whole child arrays are created as needed). Used on one thread while
/// nothing else uses the tree.
/// @code
///   using Low3 = ParameterPack::Pack<unsigned int, 3, 3, 3>;
///   using High4 = ParameterPack::Pack<unsigned int, 4, 4, 4>;
///   Node::NeighborKey<Low3, High4> key;                   // width 8 (kernel radius 3)
///   key.set(maxDepth);
///   auto& window = key.getNeighbors(leaf);                // 512 entries, window[219] == leaf
/// @endcode
template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
template <class LeftRadii, class RightRadii>
class RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::NeighborKey
    : public _NeighborKey<RegularTreeNode, LeftRadii, RightRadii> {
public:
  using Neighbors = typename _NeighborKey<RegularTreeNode, LeftRadii, RightRadii>::Neighbors;
};

} // namespace Orvel
