#include "Include/HierarchicalRegularIndexer.h"

#include <cmath>

namespace Orvel::Hat {

template <unsigned int D>
HierarchicalRegularIndexer<D>::HierarchicalRegularIndexer(unsigned int depth) {
  levels.reserve(size_t(depth) + 1);
  unsigned int res = 1;
  for (unsigned int l = 0; l <= depth; l++, res <<= 1) levels.emplace_back(res);
}

template <unsigned int D>
unsigned int HierarchicalRegularIndexer<D>::depth() const {
  return static_cast<unsigned int>(levels.size() - 1);
}

template <unsigned int D>
size_t HierarchicalRegularIndexer<D>::resolution(unsigned int level) const {
  return size_t(1) << level;
}

template <unsigned int D>
size_t HierarchicalRegularIndexer<D>::functionCount(unsigned int level) const {
  const size_t side = size_t(levels[level].res) + 1;
  size_t count = 1;
  for (unsigned int d = 0; d < D; d++) count *= side;
  return count;
}

template <unsigned int D>
size_t HierarchicalRegularIndexer<D>::coreFunctionCount(unsigned int level) const {
  return functionCount(level);
}

template <unsigned int D>
size_t HierarchicalRegularIndexer<D>::elementCount(unsigned int level) const {
  const size_t side = levels[level].res;
  size_t count = 1;
  for (unsigned int d = 0; d < D; d++) count *= side;
  return count;
}

template <unsigned int D>
size_t HierarchicalRegularIndexer<D>::functionIndex(unsigned int level, const Point<int, D>& p) const {
  const size_t base = size_t(levels[level].res) + 1;
  size_t index = 0;
  for (unsigned int d = 0; d < D; d++) index = index * base + size_t(p[d]);
  return index;
}

template <unsigned int D>
size_t HierarchicalRegularIndexer<D>::elementIndex(unsigned int level, const Point<int, D>& e) const {
  const size_t base = levels[level].res;
  size_t index = 0;
  for (unsigned int d = D; d-- > 0;) index = index * base + size_t(e[d]);
  return index;
}

template <unsigned int D>
Point<int, D> HierarchicalRegularIndexer<D>::functionPosition(unsigned int level, size_t function) const {
  const size_t base = size_t(levels[level].res) + 1;
  Point<int, D> p;
  for (unsigned int d = D; d-- > 0;) {
    p[d] = int(function % base);
    function /= base;
  }
  return p;
}

template <unsigned int D>
Point<int, D> HierarchicalRegularIndexer<D>::elementPosition(unsigned int level, size_t element) const {
  const size_t base = levels[level].res;
  Point<int, D> e;
  for (unsigned int d = 0; d < D; d++) {
    e[d] = int(element % base);
    element /= base;
  }
  return e;
}

template <unsigned int D>
void HierarchicalRegularIndexer<D>::elementFunctions(int64_t* out, unsigned int level, size_t element,
                                                     unsigned int) const {
  const Point<int, D> e = elementPosition(level, element);
  for (unsigned int c = 0; c < CornerCount<D>; c++) {
    Point<int, D> p = e;
    for (unsigned int d = 0; d < D; d++) p[d] += (c >> (D - 1 - d)) & 1;
    out[c] = int64_t(functionIndex(level, p));
  }
}

template <unsigned int D>
void HierarchicalRegularIndexer<D>::functionElements(int64_t* out, unsigned int level, size_t function,
                                                     unsigned int) const {
  const int res = int(levels[level].res);
  const Point<int, D> p = functionPosition(level, function);
  for (unsigned int c = 0; c < CornerCount<D>; c++) {
    Point<int, D> q;
    bool inside = true;
    for (unsigned int d = 0; d < D; d++) {
      q[d] = p[d] - 1 + int((c >> (D - 1 - d)) & 1);
      if (q[d] < 0 || q[d] >= res) inside = false;
    }
    out[c] = inside ? int64_t(elementIndex(level, q)) : -1;
  }
}

template <unsigned int D>
void HierarchicalRegularIndexer<D>::functionNeighbors(int64_t* out, unsigned int level, size_t function,
                                                      unsigned int) const {
  const int res = int(levels[level].res);
  const Point<int, D> p = functionPosition(level, function);
  for (unsigned int slot = 0; slot < NeighborCount<D>; slot++) {
    Point<int, D> q;
    bool inside = true;
    unsigned int rest = slot;
    for (unsigned int d = D; d-- > 0;) {
      q[d] = p[d] + int(rest % 3) - 1;
      rest /= 3;
      if (q[d] < 0 || q[d] > res) inside = false;
    }
    out[slot] = inside ? int64_t(functionIndex(level, q)) : -1;
  }
}

template <unsigned int D>
void HierarchicalRegularIndexer<D>::childFunctionNeighbors(int64_t* out, unsigned int level, size_t function,
                                                           unsigned int thread) const {
  Point<int, D> p = functionPosition(level, function);
  for (unsigned int d = 0; d < D; d++) p[d] *= 2;
  functionNeighbors(out, level + 1, functionIndex(level + 1, p), thread);
}

template <unsigned int D>
void HierarchicalRegularIndexer<D>::fNeighbors(int64_t* out, unsigned int level, Point<double, D> point,
                                               unsigned int thread) const {
  const unsigned int res = levels[level].res;
  Point<int, D> e;
  for (unsigned int d = 0; d < D; d++) {
    // Clamped in double before the conversion, so a point far outside the cube (or NaN, which goes to
    // cell 0) never reaches an out-of-range conversion; inside the cube this is floor, then the clamp.
    const double cell = std::floor(double(res) * point[d]);
    if (!(cell > 0))
      e[d] = 0;
    else if (cell > double(res - 1))
      e[d] = int(res - 1);
    else
      e[d] = int(cell);
  }
  elementFunctions(out, level, elementIndex(level, e), thread);
}

template <unsigned int D>
bool HierarchicalRegularIndexer<D>::write(BinaryStream& stream, bool) const {
  return stream.write(int32_t(depth()));
}

template <unsigned int D>
int64_t HierarchicalRegularIndexer<D>::parentElement(unsigned int level, size_t element) const {
  if (level == 0) return -1;
  Point<int, D> e = elementPosition(level, element);
  for (unsigned int d = 0; d < D; d++) e[d] >>= 1;
  return int64_t(elementIndex(level - 1, e));
}

template <unsigned int D>
void HierarchicalRegularIndexer<D>::childElements(int64_t* out, unsigned int level, size_t element) const {
  if (level == depth()) {
    for (unsigned int c = 0; c < CornerCount<D>; c++) out[c] = -1;
    return;
  }
  const Point<int, D> e = elementPosition(level, element);
  for (unsigned int c = 0; c < CornerCount<D>; c++) {
    Point<int, D> child;
    for (unsigned int d = 0; d < D; d++) child[d] = 2 * e[d] + int((c >> (D - 1 - d)) & 1);
    out[c] = int64_t(elementIndex(level + 1, child));
  }
}

} // namespace Orvel::Hat
