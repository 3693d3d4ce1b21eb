#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Orvel {

/// Raw byte output with a running byte count; the output files are written through it as raw memory
/// images in the machine's byte order (little-endian), with no framing but the element counts that the
/// vector writes put in front of their elements.
class BinaryStream {
public:
  /// Bytes handed to the stream by the typed writes so far; each typed write adds the size of every raw
  /// write before making it, whether or not the write then succeeds.
  size_t count = 0;

  /// Reads n bytes; true when all were read.
  virtual bool readBytes(void* buffer, size_t n) = 0;
  /// Writes n bytes; true when all were written.
  virtual bool writeBytes(const void* buffer, size_t n) = 0;

  /// A plain value's memory image (integers, doubles): count += sizeof(T), then one raw write.
  template <typename T>
  bool write(const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "write plain values only; records go field by field");
    return rawWrite(&value, sizeof(T));
  }

  /// The element count as an unsigned 64-bit value, then each 8-byte element as its own raw write.
  template <typename T>
  bool write(const std::vector<T>& values) {
    static_assert(sizeof(T) == 8 && std::is_trivially_copyable<T>::value, "8-byte elements only");
    if (!write(uint64_t(values.size()))) return false;
    for (const T& value : values)
      if (!rawWrite(&value, 8)) return false;
    return true;
  }

  /// The outer count, then for each inner vector its count followed by its 8-byte elements.
  template <typename T>
  bool write(const std::vector<std::vector<T>>& values) {
    if (!write(uint64_t(values.size()))) return false;
    for (const std::vector<T>& inner : values)
      if (!write(inner)) return false;
    return true;
  }

  /// The number of vectors, then for each its size n and its n doubles in one raw write of 8n bytes.
  bool write(const std::vector<Eigen::VectorXd>& vectors) {
    if (!write(uint64_t(vectors.size()))) return false;
    for (const Eigen::VectorXd& vector : vectors) {
      if (!write(uint64_t(vector.size()))) return false;
      if (!rawWrite(vector.data(), sizeof(double) * size_t(vector.size()))) return false;
    }
    return true;
  }

  /// count += n, then one raw write of n bytes. Records that are written byte by byte at fixed positions
  /// (tree node images, transforms) are composed into a buffer and handed over through this.
  bool rawWrite(const void* buffer, size_t n) {
    count += n;
    if (n == 0) return true;
    return writeBytes(buffer, n);
  }

protected:
  BinaryStream() = default;
  ~BinaryStream() = default;
};

/// The binary stream over a C file opened for writing. Unlike a bare stream it remembers whether any
/// write failed, and `close` reports whether the file reached the disk complete.
class FileStream : public BinaryStream {
public:
  /// Opens the file with mode "wb"; a file that cannot be created ends the process with
  /// "Failed to open file for writing: " and the name. See `writeBehindBytes` for the second argument.
  explicit FileStream(const std::string& fileName, size_t writeBehindBytes = 0);
  /// Closes the file when it is still open and the stream owns it.
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool readBytes(void* buffer, size_t n) override;
  bool writeBytes(const void* buffer, size_t n) override;

  /// True while every write so far succeeded.
  bool good() const { return !failed; }
  /// Flushes and closes the file; true when every write and the close succeeded.
  bool close();

  /// The stream closes its file when it is destroyed only when this is set; the constructor sets it, since
  /// the stream opened the file itself (the file is closed by `close` in any case).
  bool owns;
  FILE* file;

  /// Once this many bytes have been written since the last start (0: never), the stream flushes its
  /// buffer and asks the kernel to start writing those bytes to the disk without waiting for them. A
  /// later fsync then waits only for the file's last bytes, while the disk has been busy all along.
  const size_t writeBehindBytes;

private:
  /// Starts the disk's writing of the bytes since `startedBytes`.
  void _startWriteBehind();

  /// The C stream's buffer: large, so that the many small record writes reach the kernel in few calls.
  std::unique_ptr<char[]> fileBuffer;
  bool failed = false;
  /// Bytes handed to the file so far, and how many of them the disk has been asked to take.
  uint64_t writtenBytes = 0;
  uint64_t startedBytes = 0;
};

} // namespace Orvel
