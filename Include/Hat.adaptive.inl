// Bodies of the adapted hierarchical indexer; included by Include/Hat.adaptive.cpp, which instantiates them.
// It is the one source file that builds, queries and writes the indexer's tree, so the tree's and the
// keys' bodies come in here too.
#include "Include/Hat.adaptive.h"
#include "Include/KernelRadius.h"

#include "Include/OrderedSampler.h"
#include "Tamber/Message.h"
#include "Tamber/NeighborKey.inl"
#include "Tamber/RegularTree.inl"
#include "Tamber/ThreadPool.h"

#include <algorithm>

namespace Orvel::Hat {

namespace Internal {
/// Calls f(node) for every node below top in pre-order (a node, then its children 0 .. 2^D - 1 each with
/// its whole subtree), top itself skipped. The recursion is as deep as the tree (at most 16 levels).
template <class Node, typename F>
void ForEachNodeBelow(Node& top, F& f) {
  if (!top.children) return;
  for (unsigned int j = 0; j < Node::ChildCount; j++) {
    f(top.children[j]);
    ForEachNodeBelow(top.children[j], f);
  }
}

/// Whether every offset of the node is at most `limit`: with limit 2^l a function site of level l (the
/// node's depth being l + 1), with limit 2^l - 1 an element site.
template <class Node>
bool OffsetsAtMost(const Node& node, unsigned int limit) {
  for (const auto offset : node.offset)
    if (offset > limit) return false;
  return true;
}

/// The position of the finest cell c (level `depth`) in the tree's pre-order: its child indices from the
/// unit-cube node down, D bits each (bit k for dimension k), the coarsest most significant. 60 bits at
/// most for D = 4 at the deepest level.
template <unsigned int D>
uint64_t PreOrderKey(const Point<int, D>& c, unsigned int depth) {
  uint64_t key = 0;
  for (unsigned int t = depth; t-- > 0;)
    for (unsigned int d = D; d-- > 0;) key = (key << 1) | ((uint32_t(c[d]) >> t) & 1u);
  return key;
}

/// The cell whose PreOrderKey is key.
template <unsigned int D>
Point<int, D> CellOfPreOrderKey(uint64_t key, unsigned int depth) {
  Point<int, D> c;
  for (unsigned int t = 0; t < depth; t++)
    for (unsigned int d = 0; d < D; d++, key >>= 1) c[d] |= int(key & 1u) << t;
  return c;
}

/// out[s] = the function index of window entry s, -1 for a missing node.
template <class Window>
void FunctionIndices(const Window& window, int64_t* out) {
  for (unsigned int s = 0; s < Window::Size; s++) out[s] = window[s] ? window[s]->nodeData.functionIndex : -1;
}

/// out[s] = the element index of window entry s, -1 for a missing node.
template <class Window>
void ElementIndices(const Window& window, int64_t* out) {
  for (unsigned int s = 0; s < Window::Size; s++) out[s] = window[s] ? window[s]->nodeData.elementIndex : -1;
}
} // namespace Internal

template <unsigned int D>
std::string HierarchicalAdaptedIndexer<D>::_functionName(const char* member) {
  return "Orvel::Hat::HierarchicalAdaptedIndexer<" + std::to_string(D) + ">::" + member;
}

template <unsigned int D>
HierarchicalAdaptedIndexer<D>::HierarchicalAdaptedIndexer(size_t sampleCount, const SampleFunctor<D>& samples,
                                                          uint32_t radius, unsigned int depth) {
  // Refused before anything is built. The finest nodes lie at tree depth depth + 1, whose offsets must
  // fit in 16 bits.
  if (radius > MaxRadius)
    ExitWithError(Internal::kAdaptiveFile, 370, _functionName("HierarchicalAdaptedIndexer").c_str(),
                  "Only kernel radius in the range [0,5] supported: ", radius);
  if (depth > MaxLevel)
    ExitWithError(Internal::kAdaptiveFile, __LINE__, _functionName("HierarchicalAdaptedIndexer").c_str(),
                  "Depth exceeds the maximum tree depth: ", depth, " > ", MaxLevel);

  root._initChildren();
  unitCubeNode = root.children;

  // Every key serves the tree depths 0 .. depth + 1, the finest level's nodes being at depth + 1.
  const int keyDepth = int(depth) + 1;
  neighborKeys.resize(ThreadPool::DefaultThreadCount);
  rightKeys.resize(ThreadPool::DefaultThreadCount);
  leftKeys.resize(ThreadPool::DefaultThreadCount);
  for (NeighborKey& key : neighborKeys) key.set(keyDepth);
  for (RightKey& key : rightKeys) key.set(keyDepth);
  for (LeftKey& key : leftKeys) key.set(keyDepth);

  const std::vector<Point<int, D>> cells = _groupSamplesByCell(sampleCount, samples, depth);
  // One instance per radius: the creating key's window width 2r + 2 is a template argument.
  WithRadius<MaxRadius>(radius, [&](auto r) { _setCoreFunctions<decltype(r)::value>(cells, depth); });
  _setFunctionsAndElements(depth);
}

template <unsigned int D>
HierarchicalAdaptedIndexer<D>::~HierarchicalAdaptedIndexer() {
  root.deleteChildren();
}

template <unsigned int D>
std::vector<Point<int, D>> HierarchicalAdaptedIndexer<D>::_groupSamplesByCell(size_t sampleCount,
                                                                              const SampleFunctor<D>& samples,
                                                                              unsigned int depth) {
  const uint32_t res = uint32_t(1) << depth;
  // The cells are ordered by their place in the tree's pre-order rather than lexicographically: the
  // structure depends only on which cells are occupied, and cells that follow one another in the tree
  // share most of their neighbourhood, which keeps the marking windows in cache. One 64-bit key per
  // sample, so only small values are sorted.
  std::vector<uint64_t> keys(sampleCount);
  ThreadPool::ParallelFor(0, sampleCount, [&](unsigned int, size_t i) {
    keys[i] = Internal::PreOrderKey(OrderedSampler<D>::CellOf(samples(i).first, res), depth);
  });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Point<int, D>> cells(keys.size());
  for (size_t i = 0; i < keys.size(); i++) cells[i] = Internal::CellOfPreOrderKey<D>(keys[i], depth);
  return cells;
}

template <unsigned int D>
template <unsigned int Radius>
void HierarchicalAdaptedIndexer<D>::_setCoreFunctions(const std::vector<Point<int, D>>& cells,
                                                      unsigned int depth) {
  // Reaches Radius below and Radius + 1 above: the vertices of the cells within Radius cells.
  using Key = typename Node::template NeighborKey<ParameterPack::Uniform<D, Radius>,
                                                  ParameterPack::Uniform<D, Radius + 1>>;
  constexpr unsigned int Center = Key::Neighbors::CenterIndex;
  Key key;
  key.set(int(depth) + 1);

  // The centre of the window marked last at every tree depth. A window is determined by its centre (the
  // creating key makes every neighbour inside the root's cube exist), so a window whose centre was just
  // marked is skipped, and with it every coarser one, whose centres are that centre's ancestors.
  std::vector<const Node*> lastMarked(size_t(depth) + 2, nullptr);
  const double res = double(uint32_t(1) << depth);
  for (const Point<int, D>& cell : cells) {
    // The cell's centre lies on no coarser cell's centre, so the walk reaches exactly this cell.
    Point<double, D> x, center;
    for (unsigned int d = 0; d < D; d++) {
      x[d] = (cell[d] + 0.5) / res;
      center[d] = 0.5;
    }
    Node* node = unitCubeNode->insert(x, depth, center, 1.0);
    key.getNeighbors(node);
    for (unsigned int k = depth + 1; k >= 1; k--) {
      const typename Key::Neighbors& window = key.neighbors[k];
      if (window[Center] == lastMarked[k]) break;
      lastMarked[k] = window[Center];
      const unsigned int siteLimit = 1u << (k - 1); // function sites of level k - 1
      for (Node* neighbor : window.neighbors)
        if (neighbor && Internal::OffsetsAtMost(*neighbor, siteLimit)) neighbor->nodeData.functionIndex = 0;
    }
  }

  // Numbering in pre-order: consecutive core indices lie in the same or in neighbouring subtrees, which
  // keeps the looking keys' caches warm for queries in index order.
  coreFunctionCounts.assign(size_t(depth) + 1, 0);
  functionNodes.assign(size_t(depth) + 1, {});
  auto number = [&](Node& node) {
    if (node.nodeData.functionIndex == -1) return;
    const unsigned int level = node.depth - 1u;
    node.nodeData.functionIndex = int64_t(coreFunctionCounts[level]++);
    functionNodes[level].push_back(&node);
  };
  Internal::ForEachNodeBelow(root, number);
}

template <unsigned int D>
void HierarchicalAdaptedIndexer<D>::_setFunctionsAndElements(unsigned int depth) {
  using Key = typename Node::template NeighborKey<Radius1, Radius1>;
  Key key;
  key.set(int(depth) + 1);

  // New functions and elements are appended to their level's list as they get their index, so the lists
  // hold functionNodes[l][i] with index i without another walk of the tree.
  elementNodes.assign(size_t(depth) + 1, {});
  for (unsigned int level = depth + 1; level-- > 0;) {
    std::vector<Node*>& functions = functionNodes[level];
    std::vector<Node*>& elements = elementNodes[level];
    const unsigned int functionLimit = 1u << level, elementLimit = functionLimit - 1;
    for (size_t q = 0; q < coreFunctionCounts[level]; q++) {
      const Node* core = functions[q];
      const typename Key::Neighbors& window = key.getNeighbors(functions[q]);
      for (Node* neighbor : window.neighbors) {
        if (!neighbor) continue;
        NodeData& data = neighbor->nodeData;
        if (data.functionIndex == -1 && Internal::OffsetsAtMost(*neighbor, functionLimit)) {
          data.functionIndex = int64_t(functions.size());
          functions.push_back(neighbor);
        }
        if (data.elementIndex != -1 || !Internal::OffsetsAtMost(*neighbor, elementLimit)) continue;
        // The cells incident to the core function are the window entries with no offset above its own.
        bool incident = true;
        for (unsigned int d = 0; d < D; d++) incident = incident && neighbor->offset[d] <= core->offset[d];
        if (!incident) continue;
        data.elementIndex = int64_t(elements.size());
        elements.push_back(neighbor);
      }
    }
  }
}

template <unsigned int D>
unsigned int HierarchicalAdaptedIndexer<D>::depth() const {
  return static_cast<unsigned int>(functionNodes.size() - 1);
}

template <unsigned int D>
size_t HierarchicalAdaptedIndexer<D>::resolution(unsigned int level) const {
  return size_t(1) << level;
}

template <unsigned int D>
size_t HierarchicalAdaptedIndexer<D>::functionCount(unsigned int level) const {
  return functionNodes[level].size();
}

template <unsigned int D>
size_t HierarchicalAdaptedIndexer<D>::coreFunctionCount(unsigned int level) const {
  return coreFunctionCounts[level];
}

template <unsigned int D>
size_t HierarchicalAdaptedIndexer<D>::elementCount(unsigned int level) const {
  return elementNodes[level].size();
}

template <unsigned int D>
Point<int, D> HierarchicalAdaptedIndexer<D>::functionPosition(unsigned int level, size_t function) const {
  const Node* node = functionNodes[level][function];
  Point<int, D> p;
  for (unsigned int d = 0; d < D; d++) p[d] = node->offset[d];
  return p;
}

template <unsigned int D>
Point<int, D> HierarchicalAdaptedIndexer<D>::elementPosition(unsigned int level, size_t element) const {
  const Node* node = elementNodes[level][element];
  Point<int, D> e;
  for (unsigned int d = 0; d < D; d++) e[d] = node->offset[d];
  return e;
}

// The keys' windows put dimension 0 slowest, which is the corner, incident-cell and neighbour order of
// the interface, so window entry s answers slot s.

template <unsigned int D>
void HierarchicalAdaptedIndexer<D>::elementFunctions(int64_t* out, unsigned int level, size_t element,
                                                     unsigned int thread) const {
  Internal::FunctionIndices(rightKeys[thread].getNeighbors(elementNodes[level][element]), out);
}

template <unsigned int D>
void HierarchicalAdaptedIndexer<D>::functionElements(int64_t* out, unsigned int level, size_t function,
                                                     unsigned int thread) const {
  Internal::ElementIndices(leftKeys[thread].getNeighbors(functionNodes[level][function]), out);
}

template <unsigned int D>
void HierarchicalAdaptedIndexer<D>::functionNeighbors(int64_t* out, unsigned int level, size_t function,
                                                      unsigned int thread) const {
  Internal::FunctionIndices(neighborKeys[thread].getNeighbors(functionNodes[level][function]), out);
}

template <unsigned int D>
void HierarchicalAdaptedIndexer<D>::childFunctionNeighbors(int64_t* out, unsigned int level, size_t function,
                                                           unsigned int thread) const {
  const Node* node = functionNodes[level][function];
  NeighborKey& key = neighborKeys[thread];
  key.getNeighbors(node);
  // Child 0 of the node at p is the node at 2p of the next level; its window is filled from the
  // children of p's neighbours, so fine functions next to 2p are found even where p itself is a leaf.
  typename NeighborKey::Neighbors childWindow;
  key.getChildNeighbors(0, node->depth, childWindow);
  Internal::FunctionIndices(childWindow, out);
}

template <unsigned int D>
void HierarchicalAdaptedIndexer<D>::fNeighbors(int64_t* out, unsigned int level, Point<double, D> point,
                                               unsigned int thread) const {
  Point<double, D> center;
  for (unsigned int d = 0; d < D; d++) center[d] = 0.5;
  const Node* node = static_cast<const Node*>(unitCubeNode)->find(point, center, 1.0, level);
  if (!node) {
    EmitWarning(Internal::kAdaptiveFile, 528, _functionName("fNeighbors").c_str(),
                "Could not find point @ depth: ", point, " @ ", level);
    for (unsigned int s = 0; s < CornerCount<D>; s++) out[s] = -1;
    return;
  }
  Internal::FunctionIndices(rightKeys[thread].getNeighbors(node), out);
}

template <unsigned int D>
int64_t HierarchicalAdaptedIndexer<D>::parentElement(unsigned int level, size_t element) const {
  if (level == 0) return -1;
  return elementNodes[level][element]->parent->nodeData.elementIndex;
}

template <unsigned int D>
void HierarchicalAdaptedIndexer<D>::childElements(int64_t* out, unsigned int level, size_t element) const {
  const Node* node = elementNodes[level][element];
  for (unsigned int j = 0; j < CornerCount<D>; j++) {
    // Child j has bit k for dimension k; its slot puts dimension 0 in the most significant bit.
    unsigned int slot = 0;
    for (unsigned int d = 0; d < D; d++) slot |= ((j >> d) & 1u) << (D - 1 - d);
    out[slot] = node->children ? node->children[j].nodeData.elementIndex : -1;
  }
}

template <unsigned int D>
bool HierarchicalAdaptedIndexer<D>::write(BinaryStream& stream, bool serialize) const {
  // One address table for the image's parent and children fields and for the node lists below.
  const typename Node::ImageAddresses addresses(root);
  bool written = root.write(stream, serialize, addresses);

  written = stream.write(uint64_t(coreFunctionCounts.size())) && written;
  for (uint64_t count : coreFunctionCounts) written = stream.write(count) && written;

  // Siblings mostly follow one another in the lists, so a child array's address is looked up once for a
  // run of its nodes: child j lies j records after the array's first node.
  const Node* lastArray = nullptr;
  uint64_t lastArrayAddress = 0;
  auto address = [&](const Node* node) {
    const Node* array = node->parent->children;
    if (array != lastArray) {
      lastArray = array;
      lastArrayAddress = addresses(array);
    }
    return lastArrayAddress + uint64_t(node - array) * Node::ImageAddresses::RecordSize;
  };
  // Addresses go out in chunks: the bytes are those of one 8-byte write per node.
  constexpr size_t ChunkSize = 4096;
  std::vector<uint64_t> chunk;
  chunk.reserve(ChunkSize);
  for (const std::vector<std::vector<Node*>>* lists : {&functionNodes, &elementNodes}) {
    written = stream.write(uint64_t(lists->size())) && written;
    for (const std::vector<Node*>& list : *lists) {
      written = stream.write(uint64_t(list.size())) && written;
      for (size_t begin = 0; begin < list.size(); begin += ChunkSize) {
        const size_t end = std::min(list.size(), begin + ChunkSize);
        chunk.clear();
        for (size_t i = begin; i < end; i++) chunk.push_back(address(list[i]));
        written = stream.rawWrite(chunk.data(), chunk.size() * sizeof(uint64_t)) && written;
      }
    }
  }
  return written;
}

} // namespace Orvel::Hat
