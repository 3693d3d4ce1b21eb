#include "Tamber/HugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Orvel {

void AdviseHugePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The size of the huge pages of x86-64 and of most aarch64 kernels; the range is cut to whole ones.
  constexpr uintptr_t HugePage = uintptr_t(1) << 21;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  if (!data || bytes < HugePage || begin > UINTPTR_MAX - bytes) return;
  const uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(HugePage - 1);
  // A refusal (an old kernel, huge pages turned off) leaves ordinary pages, which is all the advice is.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

} // namespace Orvel
