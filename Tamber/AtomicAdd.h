#pragma once

#include <atomic>

namespace Orvel {

/// Adds `value` to a double shared by the workers of a parallel loop, without a lock: the
/// compare-and-exchange is retried until no other thread wrote in between (a failed exchange reloads the
/// current value into `expected`). The order of the additions, and so the last bits of the sum, depend
/// on scheduling.
inline void AtomicAdd(std::atomic<double>& sum, double value) {
  double expected = sum.load(std::memory_order_relaxed);
  while (!sum.compare_exchange_weak(expected, expected + value, std::memory_order_relaxed)) {
  }
}

} // namespace Orvel
