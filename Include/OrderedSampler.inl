// Bodies of the ordered sampler; included by Include/OrderedSampler.cpp, which instantiates them.
#include "Include/OrderedSampler.h"

#include "Tamber/ThreadPool.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Orvel {

template <unsigned int D>
Point<int, D> OrderedSampler<D>::CellOf(const Point<double, D>& position, uint32_t res) {
  // The last cell index as a signed 32-bit value (a resolution beyond the int range keeps every cell
  // index representable).
  const int32_t lastCell = int32_t(std::min<uint32_t>(res ? res - 1 : 0, INT32_MAX));
  Point<int, D> cell;
  for (unsigned int d = 0; d < D; d++) {
    const double f = std::floor(position[d] * double(res));
    // Clamped in double, so that no value (NaN, infinities, huge coordinates) is converted out of range:
    // the negated test sends NaN to cell 0. In-range values give exactly floor's integer.
    if (!(f > 0))
      cell[d] = 0;
    else if (f >= double(lastCell))
      cell[d] = lastCell;
    else
      cell[d] = int(f);
  }
  return cell;
}

template <unsigned int D>
OrderedSampler<D>::OrderedSampler(const SampleFunctor<D>& samples, size_t count, uint32_t res) {
  struct Pair {
    size_t index;
    Point<int, D> cell;
  };
  std::vector<Pair> pairs(count);
  ThreadPool::ParallelFor(0, count, [&](unsigned int, size_t i) {
    pairs[i].index = i;
    pairs[i].cell = CellOf(samples(i).first, res);
  });
  // Sorting by cell and then by index is the stable grouping: within a cell the indices ascend.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    if (a.cell != b.cell) return a.cell < b.cell;
    return a.index < b.index;
  });

  size_t runs = 0;
  for (size_t i = 0; i < pairs.size(); i++)
    if (i == 0 || pairs[i].cell != pairs[i - 1].cell) runs++;
  this->resize(runs);

  size_t entry = 0;
  for (size_t begin = 0; begin < pairs.size(); entry++) {
    size_t end = begin + 1;
    while (end < pairs.size() && pairs[end].cell == pairs[begin].cell) end++;
    Entry& cell = (*this)[entry];
    cell.cell = pairs[begin].cell;
    cell.sampleIndices.resize(end - begin);
    for (size_t k = begin; k < end; k++) cell.sampleIndices[k - begin] = pairs[k].index;
    begin = end;
  }
}

} // namespace Orvel
