#include "Tamber/HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The advice must never touch memory outside its range nor change what the range holds, whatever the
// range's alignment and size; each case advises part of a filled array and then checks all of it.
TEST(HugePagesTest, AdviceKeepsEveryByte) {
  constexpr size_t Mebibyte = size_t(1) << 20;
  struct Case {
    size_t offset; ///< bytes from the array's start
    size_t bytes;
  };
  const std::vector<Case> cases = {
      {0, 0},                        // nothing
      {1, 4096},                     // below one huge page, unaligned
      {3, 2 * Mebibyte},             // one huge page's size, unaligned: holds no whole one
      {0, 9 * Mebibyte + 17},        // several, ending inside one
      {4096 + 5, 6 * Mebibyte - 11}, // both ends inside pages
  };
  std::vector<uint8_t> data(12 * Mebibyte);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 2654435761u >> 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", bytes " << c.bytes);
    Orvel::AdviseHugePages(data.data() + c.offset, c.bytes);
    for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(data[i], uint8_t(i * 2654435761u >> 13)) << i;
  }
  Orvel::AdviseHugePages(nullptr, 4 * Mebibyte); // no array at all
}
