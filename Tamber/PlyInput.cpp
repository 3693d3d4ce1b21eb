/*
 * Hands out a file's bytes through one window, buffer[begin, end), that the reading methods use up
 * from the front. The window is filled in two ways: refill replaces it once it is empty, while
 * top_up keeps the unread bytes and adds behind them. consumed advances in step with begin, which
 * remaining() rests on. Until attach supplies a file, both ways of filling report false.
 */
#include "Tamber/PlyInput.h"

#include <algorithm>
#include <cstring>

namespace Halden {

PlyInput::~PlyInput() {
  if (file) std::fclose(file);
}

void PlyInput::attach(FILE* newFile, uint64_t fileSize) {
  file = newFile;
  size = fileSize;
  buffer.resize(kInputBufferSize);
  begin = end = 0;
  consumed = 0;
}

// Drops anything still unread, so callers first make sure that begin == end.
bool PlyInput::refill() {
  begin = end = 0;
  if (!file) return false;
  end = std::fread(buffer.data(), 1, buffer.size(), file);
  return end > 0;
}

bool PlyInput::read_line(std::string& text) {
  text.clear();
  bool readAny = false;
  for (;;) {
    // An empty line still returns true because its line break was seen; "a\n" gives "a" and then
    // false.
    if (begin == end && !refill()) return readAny;
    readAny = true;
    const char* start = buffer.data() + begin;
    const size_t available = end - begin;
    const char* lineBreak = static_cast<const char*>(std::memchr(start, '\n', available));
    const size_t taken = lineBreak ? size_t(lineBreak - start) : available;
    text.append(start, taken);
    begin += taken;
    consumed += taken;
    if (lineBreak) {
      begin++;
      consumed++;
      return true;
    }
  }
}

bool PlyInput::read_bytes(void* dest, size_t n) {
  char* out = static_cast<char*>(dest);
  while (n > 0) {
    if (begin == end && !refill()) return false;
    const size_t taken = std::min(n, end - begin);
    std::memcpy(out, buffer.data() + begin, taken);
    begin += taken;
    consumed += taken;
    out += taken;
    n -= taken;
  }
  return true;
}

bool PlyInput::top_up() {
  if (!file || (begin == 0 && end == buffer.size())) return false;
  if (begin > 0) {
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  const size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
  end += got;
  return got > 0;
}

bool PlyInput::read_line_view(const char*& text, size_t& length, std::string& spill) {
  size_t searched = 0; // bytes from begin already known to hold no line break
  for (;;) {
    const char* start = buffer.data() + begin;
    const char* lineBreak =
        static_cast<const char*>(std::memchr(start + searched, '\n', end - begin - searched));
    if (lineBreak) {
      text = start;
      length = size_t(lineBreak - start);
      skip(length + 1);
      return true;
    }
    // Counted from begin, so it stays right when top_up moves the unread bytes; the next pass
    // searches just the new ones.
    searched = end - begin;
    if (top_up()) continue;
    if (begin == end) return false;
    if (end - begin < buffer.size()) {
      // The last line, without a line break.
      text = buffer.data() + begin;
      length = end - begin;
      skip(length);
      return true;
    }
    // A line longer than the buffer: taken whole into the spill text.
    spill.assign(buffer.data() + begin, end - begin);
    // A 70000-byte line leaves 65536 bytes in spill; emptying the window makes read_line refill it
    // and return the other 4464.
    skip(end - begin);
    std::string rest;
    read_line(rest);
    spill += rest;
    text = spill.data();
    length = spill.size();
    return true;
  }
}

} // namespace Halden
