#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Halden {

/// Bytes read from the file per refill of the input buffer.
constexpr size_t kInputBufferSize = size_t(1) << 16;

/// Buffered forward-only input over a C file, with the number of bytes left, so that counts read from the
/// file can be checked against what the file can still hold before anything is allocated for them.
class PlyInput {
public:
  PlyInput() = default;
  PlyInput(const PlyInput&) = delete;
  PlyInput& operator=(const PlyInput&) = delete;
  ~PlyInput();

  /// Takes over an open file; `size` is its length in bytes.
  void attach(FILE* file, uint64_t size);

  /// Reads one line, without its line break, into `line`; false when the file has no more bytes. A line
  /// is any length; it ends at a line break or at the end of the file.
  bool read_line(std::string& line);
  /// Reads exactly n bytes; false (and nothing is promised about dest) when the file ends first.
  bool read_bytes(void* dest, size_t n);
  /// The next n bytes in one piece, left unread: a pointer into the buffer, valid until the next read,
  /// or null when the file ends first or n is more than the buffer holds. Defined here, like skip, since
  /// the reader calls both once per binary record.
  const char* peek(size_t n) {
    while (end - begin < n)
      if (n > buffer.size() || !top_up()) return nullptr;
    return buffer.data() + begin;
  }
  /// Consumes n bytes that `peek` has just shown.
  void skip(size_t n) {
    begin += n;
    consumed += n;
  }
  /// Reads one line, without its line break, in place: [text, text + length) lies in the buffer (valid
  /// until the next read) or, for a line longer than the buffer, in `spill`. False when the file has no
  /// more bytes; a line ends at a line break or at the end of the file.
  bool read_line_view(const char*& text, size_t& length, std::string& spill);
  /// Bytes of the file not consumed yet.
  uint64_t remaining() const { return consumed < size ? size - consumed : 0; }

private:
  bool refill();
  /// Moves the unread bytes to the front of the buffer and reads into the space behind them; false when
  /// the buffer is full or the file gives nothing more.
  bool top_up();

  FILE* file = nullptr;
  std::vector<char> buffer;
  size_t begin = 0, end = 0; ///< unread bytes are buffer[begin, end)
  uint64_t size = 0;
  uint64_t consumed = 0;
};

} // namespace Halden
