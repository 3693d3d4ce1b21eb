#pragma once

#include "Tamber/Streams.h"

#include <cstring>
#include <vector>

/// A binary stream into memory, for tests that read back what a writer produced. `failAfter` makes every
/// raw write beyond that many bytes fail, to exercise the writers' error paths.
class MemoryStream : public Orvel::BinaryStream {
public:
  std::vector<unsigned char> bytes;
  size_t failAfter = size_t(-1);

  bool readBytes(void*, size_t) override { return false; }
  bool writeBytes(const void* buffer, size_t n) override {
    if (bytes.size() + n > failAfter) return false;
    const unsigned char* data = static_cast<const unsigned char*>(buffer);
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }

  /// The value of type T stored at byte position `at`.
  template <typename T>
  T read(size_t at) const {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
  }
};
