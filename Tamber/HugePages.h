#pragma once

#include <cstddef>

namespace Orvel {

/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages, where it
/// offers them on request (Linux's transparent huge pages in "madvise" or "always" mode). For a large
/// array that is filled once from start to end, such as the samples read from a file, this replaces one
/// page fault per 4 KiB with one per 2 MiB: the faults were the largest cost of reading a binary file.
/// Only advice: nothing happens elsewhere, on a range holding no whole huge page, or where the kernel
/// declines, and the contents are unchanged.
void AdviseHugePages(void* data, size_t bytes);

} // namespace Orvel
