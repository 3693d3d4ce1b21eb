#pragma once

// Bodies of the neighbour keys' window fills. Included, with Tamber/RegularTree.inl, by the one source
// file of an owner that builds or queries a tree with keys.

#include "Tamber/NeighborKey.h"

#include <cassert>

namespace Orvel {

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
template <class Node, class LeftRadii, class RightRadii>
auto RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::_NeighborKey<Node, LeftRadii,
                                                                      RightRadii>::getNeighbors(Node* node)
    -> Neighbors& {
  assert(node);
  // Checked once per query, not per recursion step: the ancestors are shallower than the node.
  if (int(node->depth) > depth)
    ExitWithError(Internal::kRegularTreeFile, __LINE__, (TypeName() + "::getNeighbors").c_str(),
                  "Node depth exceeds key depth: ", node->depth, " > ", depth);
  return _getNeighbors(node);
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
template <class Node, class LeftRadii, class RightRadii>
auto RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::_NeighborKey<Node, LeftRadii,
                                                                      RightRadii>::_getNeighbors(Node* node)
    -> Neighbors& {
  constexpr unsigned int Center = Neighbors::CenterIndex;
  const int d = node->depth;
  Neighbors& window = neighbors[d];
  // Any window centred on the node is reused. For a creating key this holds as well: after its fill
  // every neighbour inside the root's cube exists and only the entries outside it are null, and the tree
  // only grows, so a refill would give the same entries and create nothing. Refilling such windows (the
  // unit cube's window reaches outside for every radius >= 1) would refill every window below them on
  // every request.
  if (window[Center] == node) return window;

  // The deeper windows that were filled below this one no longer hang off the right node.
  for (int i = d + 1; i <= depth && neighbors[i][Center]; i++) neighbors[i][Center] = nullptr;
  window.clear();
  if (!node->parent) {
    window[Center] = node;
    return window;
  }
  const Neighbors& parentWindow = _getNeighbors(node->parent);
  _fill<0>(window, parentWindow, node->childIndex(), 0, 0, 0);
  return window;
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
template <class Node, class LeftRadii, class RightRadii>
template <unsigned int K>
void RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::_NeighborKey<Node, LeftRadii, RightRadii>::_fill(
    Neighbors& window, const Neighbors& parentWindow, unsigned int childIndex, unsigned int windowIndex,
    unsigned int parentIndex, unsigned int childBits) {
  constexpr unsigned int L = LeftRadii::Values[K];
  constexpr unsigned int W = Shape::Width(K);
  constexpr unsigned int Stride = Shape::Stride(K);
  const unsigned int c = (childIndex >> K) & 1u;
  // Entry j stands for b = j - L. With s = c + b + 2L (shifted by 2L so that it never goes negative), the
  // neighbour's parent sits at position s >> 1 of the parent window, and the neighbour is that parent's
  // child with bit s & 1 in dimension K: window positions put dimension 0 slowest, child indices put
  // dimension 0 in bit 0.
  for (unsigned int j = 0; j < W; j++) {
    const unsigned int s = c + j + L;
    const unsigned int entry = windowIndex + j * Stride;
    const unsigned int parentEntry = parentIndex + (s >> 1) * Stride;
    const unsigned int bits = childBits | ((s & 1u) << K);
    if constexpr (K + 1 < Dim) {
      _fill<K + 1>(window, parentWindow, childIndex, entry, parentEntry, bits);
    } else {
      Node* parentNode = parentWindow[parentEntry];
      Node* neighbor = nullptr;
      if constexpr (Creating) {
        if (parentNode) {
          if (!parentNode->children) parentNode->_initChildren();
          neighbor = parentNode->children + bits;
        }
      } else if (parentNode && parentNode->children) {
        neighbor = parentNode->children + bits;
      }
      window[entry] = neighbor;
    }
  }
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
template <class LeftRadii, class RightRadii>
void RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::ConstNeighborKey<
    LeftRadii, RightRadii>::getChildNeighbors(unsigned int child, int d, Neighbors& out) const {
  if (d < 0 || d > this->depth)
    ExitWithError(Internal::kRegularTreeFile, __LINE__, (this->TypeName() + "::getChildNeighbors").c_str(),
                  "Depth outside the key's windows: ", d, " (key depth ", this->depth, ")");
  out.clear();
  const Neighbors& window = this->neighbors[d];
  if (!window[Neighbors::CenterIndex]) {
    // One flag per key type; the system has one looking key type that asks for child windows per tree.
    static OnceFlag warned;
    if (warned.firstTime())
      EmitWarning(Internal::kRegularTreeFile, 1042, (this->TypeName() + "::getChildNeighbors").c_str(),
                  "Center parent node not set");
    return;
  }
  this->template _fill<0>(out, window, child, 0, 0, 0);
}

} // namespace Orvel
