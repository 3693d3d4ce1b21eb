#pragma once

// Bodies of the node's walks, child allocation and image writing. Included by the one source file of an
// owner that builds, queries or writes a tree of its payload type.

#include "Tamber/RegularTree.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace Orvel {

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
void RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::_initChildren() {
  if (children) deleteChildren();
  if (depth >= MaxDepth)
    ExitWithError(Internal::kRegularTreeFile, __LINE__, (TypeName() + "::_initChildren").c_str(),
                  "Maximum tree depth exceeded: ", depth + 1, " > ", MaxDepth);
  children = new (std::nothrow) RegularTreeNode[ChildCount];
  if (!children)
    ExitWithError(Internal::kRegularTreeFile, 163, (TypeName() + "::_initChildren").c_str(),
                  "Failed to initialize children");
  for (unsigned int j = 0; j < ChildCount; j++) {
    RegularTreeNode& child = children[j];
    child.parent = this;
    child.depth = DepthAndOffsetType(depth + 1);
    // Bit k of the child index selects the upper half in dimension k.
    for (unsigned int k = 0; k < Dim; k++)
      child.offset[k] = DepthAndOffsetType((unsigned(offset[k]) << 1) | ((j >> k) & 1u));
  }
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
void RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::deleteChildren() {
  if (!children) return;
  for (unsigned int j = 0; j < ChildCount; j++) children[j].deleteChildren();
  delete[] children;
  children = nullptr;
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
RegularTreeNode<Dim, NodeData, DepthAndOffsetType>*
RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::insert(const Point<double, Dim>& p, uint32_t count,
                                                           Point<double, Dim>& center, double width) {
  // Refused before anything is created: offsets below MaxDepth would not fit in 16 bits.
  if (count > MaxDepth - depth)
    ExitWithError(Internal::kRegularTreeFile, __LINE__, (TypeName() + "::insert").c_str(),
                  "Maximum tree depth exceeded: ", uint64_t(depth) + count, " > ", MaxDepth);
  RegularTreeNode* node = this;
  for (uint32_t i = 0; i < count; i++) {
    if (!node->children) node->_initChildren();
    node = node->children + _descend(p, center, width);
  }
  return node;
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
const RegularTreeNode<Dim, NodeData, DepthAndOffsetType>*
RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::find(const Point<double, Dim>& p,
                                                         Point<double, Dim>& center, double width,
                                                         uint32_t count) const {
  const RegularTreeNode* node = this;
  for (; node->children; count--) {
    if (count == 0) return node;
    node = node->children + _descend(p, center, width);
  }
  return count == 0 ? node : nullptr;
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
const RegularTreeNode<Dim, NodeData, DepthAndOffsetType>*
RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::findLeaf(const Point<double, Dim>& p) const {
  Point<double, Dim> center;
  for (unsigned int k = 0; k < Dim; k++) center[k] = 0.5;
  double width = 1.0;
  const RegularTreeNode* node = this;
  while (node->children) node = node->children + _descend(p, center, width);
  return node;
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::ImageAddresses::ImageAddresses(const RegularTreeNode& top)
    : topNode(&top) {
  // One walk of the tree; the table is filled from the list, whose blocks follow the top node's record.
  std::vector<const RegularTreeNode*> arrays;
  _collectArrays(top, arrays);
  blocks = arrays.size();
  while ((size_t(1) << slotBits) < 2 * blocks) slotBits++;
  slots.assign(size_t(1) << slotBits, Slot{nullptr, 0});
  const size_t mask = slots.size() - 1;
  for (size_t b = 0; b < blocks; b++) {
    size_t slot = _home(arrays[b]);
    while (slots[slot].array) slot = (slot + 1) & mask;
    slots[slot] = Slot{arrays[b], RecordSize + b * ChildCount * RecordSize};
  }
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
void RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::ImageAddresses::_collectArrays(
    const RegularTreeNode& node, std::vector<const RegularTreeNode*>& arrays) {
  // Pre-order, as the image is written: a node's block before the blocks of its descendants.
  if (!node.children) return;
  arrays.push_back(node.children);
  for (unsigned int j = 0; j < ChildCount; j++) _collectArrays(node.children[j], arrays);
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
const uint64_t* RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::ImageAddresses::_offsetOf(
    const RegularTreeNode* array) const {
  // The table is never full, so an array that is not in it meets an empty slot.
  const size_t mask = slots.size() - 1;
  for (size_t slot = _home(array);; slot = (slot + 1) & mask) {
    if (slots[slot].array == array) return &slots[slot].offset;
    if (!slots[slot].array) return nullptr;
  }
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
uint64_t RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::ImageAddresses::operator()(
    const RegularTreeNode* node) const {
  if (!node) return 0;
  if (node == topNode) return RecordSize;
  if (node->parent)
    if (const uint64_t* block = _offsetOf(node->parent->children))
      return *block + uint64_t(node - node->parent->children) * RecordSize + RecordSize;
  ExitWithError(Internal::kRegularTreeFile, __LINE__, (TypeName() + "::ImageAddresses::operator ()").c_str(),
                "Node is not part of the tree image: depth ", node->depth);
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
bool RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::write(BinaryStream& stream, bool serialize) const {
  return write(stream, serialize, ImageAddresses(*this));
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
bool RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::write(BinaryStream& stream, bool /*serialize*/,
                                                               const ImageAddresses& addresses) const {
  assert(&addresses.top() == this);
  constexpr size_t S = ImageAddresses::RecordSize;
  // One buffer for every record and block, zeroed before each is composed.
  std::vector<unsigned char> buffer(ChildCount * S);
  std::fill_n(buffer.data(), S, 0);
  // The image's top record has no parent in the image, even when it is written from an inner node.
  const uint64_t childrenAddress = addresses(children);
  _composeRecord(buffer.data(), 0, childrenAddress);
  const bool written = stream.rawWrite(buffer.data(), S);
  return _writeBlocks(stream, addresses, buffer.data(), S, childrenAddress) && written;
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
bool RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::_writeBlocks(BinaryStream& stream,
                                                                      const ImageAddresses& addresses,
                                                                      unsigned char* buffer, uint64_t address,
                                                                      uint64_t childrenAddress) const {
  if (!children) return true;
  constexpr size_t S = ImageAddresses::RecordSize;
  uint64_t grandchildren[ChildCount];
  std::fill_n(buffer, ChildCount * S, 0);
  for (unsigned int j = 0; j < ChildCount; j++) {
    grandchildren[j] = addresses(children[j].children);
    children[j]._composeRecord(buffer + j * S, address, grandchildren[j]);
  }
  bool written = stream.rawWrite(buffer, ChildCount * S);
  // Failures do not stop the walk: the byte count grows by the whole image either way.
  for (unsigned int j = 0; j < ChildCount; j++)
    written = children[j]._writeBlocks(stream, addresses, buffer, childrenAddress + j * S, grandchildren[j]) &&
              written;
  return written;
}

template <unsigned int Dim, class NodeData, class DepthAndOffsetType>
void RegularTreeNode<Dim, NodeData, DepthAndOffsetType>::_composeRecord(unsigned char* out,
                                                                        uint64_t parentAddress,
                                                                        uint64_t childrenAddress) const {
  constexpr size_t ParentPosition = RegularTreeNodeParentPosition<Dim>;
  StoreImageField(out, uint16_t(depth));
  for (unsigned int k = 0; k < Dim; k++) StoreImageField(out + 2 + 2 * k, uint16_t(offset[k]));
  StoreImageField(out + ParentPosition, parentAddress);
  StoreImageField(out + ParentPosition + 8, childrenAddress);
  RegularTreeNodeImage<NodeData>::Write(nodeData, out + RegularTreeNodeHeaderSize<Dim>);
}

} // namespace Orvel
