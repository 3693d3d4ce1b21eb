#include "Tamber/Streams.h"

#include "Tamber/Message.h"

#include <fcntl.h> // sync_file_range

#include <cerrno>

namespace Orvel {

namespace {
constexpr const char* kFile = "Tamber/Streams";
constexpr size_t BufferBytes = size_t(1) << 20;
} // namespace

FileStream::FileStream(const std::string& fileName, size_t writeBehindBytes)
    : owns(true), file(std::fopen(fileName.c_str(), "wb")), writeBehindBytes(writeBehindBytes) {
  if (!file)
    ExitWithError(kFile, 189, "Orvel::FileStream::FileStream", "Failed to open file for writing: ", fileName);
  fileBuffer.reset(new char[BufferBytes]);
  std::setvbuf(file, fileBuffer.get(), _IOFBF, BufferBytes);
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
  writtenBytes += n;
  if (writeBehindBytes && writtenBytes - startedBytes >= writeBehindBytes) _startWriteBehind();
  return !failed;
}

void FileStream::_startWriteBehind() {
  // The bytes still in the C buffer are not the kernel's yet; a flush that fails is the write's failure.
  if (std::fflush(file) != 0) {
    failed = true;
    return;
  }
#ifdef SYNC_FILE_RANGE_WRITE
  // Only a hint: whatever it cannot start, the fsync that makes the file durable still writes, and
  // reports. Its errno is not a write's reason.
  const int savedErrno = errno;
  sync_file_range(fileno(file), off64_t(startedBytes), off64_t(writtenBytes - startedBytes),
                  SYNC_FILE_RANGE_WRITE);
  errno = savedErrno;
#endif
  startedBytes = writtenBytes;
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
