/*
 * Carries raw bytes to a C file and makes write failures stick: once a write falls short, close
 * returns false even if later writes succeed.
 */
#include "Tamber/Streams.h"

#include "Tamber/Message.h"

namespace Orvel {

namespace {
constexpr const char* kFile = "Tamber/Streams";
} // namespace

FileStream::FileStream(const std::string& fileName) : owns(true), file(std::fopen(fileName.c_str(), "wb")) {
  if (!file)
    ExitWithError(kFile, 189, "Orvel::FileStream::FileStream", "Failed to open file for writing: ", fileName);
}

FileStream::~FileStream() {
  if (owns && file) std::fclose(file);
}

bool FileStream::readBytes(void* buffer, size_t n) {
  if (!file) return false;
  return std::fread(buffer, 1, n, file) == n;
}

bool FileStream::writeBytes(const void* buffer, size_t n) {
  if (!file || std::fwrite(buffer, 1, n, file) != n) {
    failed = true;
    return false;
  }
  return true;
}

bool FileStream::close() {
  if (!file) return !failed;
  // Flush and close are separate steps, so the handle is released even after a failed flush.
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  // Null keeps the destructor from closing the file twice.
  file = nullptr;
  if (!flushed || !closed) failed = true;
  return !failed;
}

} // namespace Orvel
