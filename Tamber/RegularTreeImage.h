#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Orvel {

/// Byte size of the fixed part of a node record in a tree image: depth and Dim offsets (16-bit each),
/// zero padding up to the next multiple of 8, then the parent and children addresses (8 bytes each).
/// 24 bytes for D = 3, 32 for D = 4; the payload image starts right after it.
template <unsigned int Dim>
constexpr size_t RegularTreeNodeHeaderSize = (2 + 2 * Dim + 7) / 8 * 8 + 16;

/// Byte position of the parent address in a node record (the children address follows it).
template <unsigned int Dim>
constexpr size_t RegularTreeNodeParentPosition = RegularTreeNodeHeaderSize<Dim> - 16;

/// How a payload appears in a tree image. Every payload whose tree is written specialises it:
/// @code
///   template <> struct RegularTreeNodeImage<MyData> {
///     static constexpr size_t Size = 16;              // payload bytes after the record header
///     static void Write(const MyData& data, unsigned char* out) {
///       StoreImageField(out, data.first);             // int64_t at payload byte 0
///       StoreImageField(out + 8, data.second);        // int64_t at payload byte 8
///     }
///   };
/// @endcode
/// `Write` receives Size zeroed bytes, so bytes without defined content stay zero and no uninitialised
/// memory or process address reaches a file.
template <class NodeData>
struct RegularTreeNodeImage {
  static_assert(sizeof(NodeData) == 0, "specialise Orvel::RegularTreeNodeImage for this payload");
};

/// Byte size S of one node record: 40/48 for the adapted indexer's nodes (D = 3/4), 144/216 for the
/// density nodes, 48/80 for the 2-form nodes.
template <unsigned int Dim, class NodeData>
constexpr size_t RegularTreeNodeRecordSize =
    RegularTreeNodeHeaderSize<Dim> + RegularTreeNodeImage<NodeData>::Size;

/// Stores a scalar's memory image at out, in the machine's byte order as Orvel::BinaryStream writes plain
/// values (little-endian on every machine the system runs on). Records are built field by field with it;
/// an object whose layout the compiler chooses is never copied as a whole.
template <typename T>
void StoreImageField(unsigned char* out, T value) {
  static_assert(std::is_arithmetic<T>::value, "store scalars one by one");
  std::memcpy(out, &value, sizeof(T));
}

} // namespace Orvel
