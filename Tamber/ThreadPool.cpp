#include "Tamber/ThreadPool.h"

#include "Tamber/Message.h"

namespace Orvel {

namespace {
unsigned int HardwareThreadCount() {
  const unsigned int count = std::thread::hardware_concurrency();
  return count ? count : 1;
}
} // namespace

const unsigned int ThreadPool::DefaultThreadCount = HardwareThreadCount();

void ThreadPool::RefuseBlockCount(size_t blockCount) {
  ExitWithError("Tamber/ThreadPool", __LINE__, "Orvel::ThreadPool::ParallelFor",
                "Too many blocks for one parallel loop: ", blockCount);
}

} // namespace Orvel
