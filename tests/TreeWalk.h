#pragma once

// Walks over the nodes of an Orvel::RegularTreeNode tree for tests that check a tree's contents against
// references computed node by node.

#include <functional>

namespace TreeWalk {

/// Calls f on node and then, in pre-order, on every node below it.
template <class Node>
void ForEachNode(const Node& node, const std::function<void(const Node&)>& f) {
  f(node);
  if (node.children)
    for (unsigned int j = 0; j < Node::ChildCount; j++) ForEachNode<Node>(node.children[j], f);
}

/// The node of depth d with offsets o below root, found by following the offsets' bits down, or null
/// when it does not exist or lies outside the root's cube [0, 2^d).
template <class Node, unsigned int D>
const Node* Lookup(const Node& root, int d, const int (&o)[D]) {
  for (unsigned int k = 0; k < D; k++)
    if (o[k] < 0 || o[k] >= (1 << d)) return nullptr;
  const Node* node = &root;
  for (int level = d - 1; level >= 0; level--) {
    if (!node->children) return nullptr;
    unsigned int j = 0;
    for (unsigned int k = 0; k < D; k++) j |= ((o[k] >> level) & 1) << k;
    node = node->children + j;
  }
  return node;
}

} // namespace TreeWalk
