#pragma once

// The conversions of PLY items that the element reading of Tamber/PlyFile.cpp shares with the item
// functions of Tamber/PlyItems.cpp: items from values, integers that fit, binary values in either byte
// order, and the dispatch from a type code to its C type.

#include "Tamber/Message.h"
#include "Tamber/PlyItems.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Halden::Internal {

/// The source label of the PLY reader's reports, from each of its files.
inline constexpr const char* kReaderFile = "Tamber/PlyFile";

/// Double to float, giving the infinity of the value's sign beyond the float range instead of leaving
/// the out-of-range conversion undefined.
inline float ToFloat(double value) {
  if (value > double(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (value < -double(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

/// Converts the item to the integer type T when its value fits (floating values truncated toward zero);
/// false otherwise, NaN and infinity included.
template <typename T>
bool ToInteger(const PlyItem& item, T& value) {
  using Limits = std::numeric_limits<T>;
  switch (item.kind) {
  case PlyItem::SIGNED:
    if (item.i < 0 && !Limits::is_signed) return false;
    if (Limits::is_signed ? (item.i < int64_t(Limits::min()) || item.i > int64_t(Limits::max()))
                          : uint64_t(item.i) > uint64_t(Limits::max()))
      return false;
    value = static_cast<T>(item.i);
    return true;
  case PlyItem::UNSIGNED:
    if (item.u > uint64_t(Limits::max())) return false;
    value = static_cast<T>(item.u);
    return true;
  case PlyItem::REAL:
    break;
  }
  if (!std::isfinite(item.d)) return false;
  // The bounds are powers of two, exact in double: [-2^digits, 2^digits) for signed T, [0, 2^digits) for
  // unsigned T, so the truncated value converts without overflow.
  const double truncated = std::trunc(item.d);
  const double upper = std::ldexp(1.0, Limits::digits);
  const double lower = Limits::is_signed ? -upper : 0.0;
  if (!(truncated >= lower && truncated < upper)) return false;
  value = static_cast<T>(truncated);
  return true;
}

template <typename T>
bool StoreInteger(char* address, const PlyItem& item) {
  T value;
  if (!ToInteger(item, value)) return false;
  std::memcpy(address, &value, sizeof(T));
  return true;
}

template <typename T>
T FromBytes(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

inline PlyItem Signed(int64_t value) {
  PlyItem item;
  item.kind = PlyItem::SIGNED;
  item.i = value;
  return item;
}

inline PlyItem Unsigned(uint64_t value) {
  PlyItem item;
  item.kind = PlyItem::UNSIGNED;
  item.u = value;
  return item;
}

inline PlyItem Real(double value) {
  PlyItem item;
  item.kind = PlyItem::REAL;
  item.d = value;
  return item;
}

/// Calls f with a value of the C type that a type code stands for (codes 11 to 20 as their twins among 1
/// to 10); any other code ends the process with "Bad type: ", reported at the caller's line and function.
template <typename F>
auto WithCType(int code, int line, const char* function, F&& f) -> decltype(f(int8_t())) {
  switch (code) {
  case PLY_CHAR:
  case PLY_INT_8:
    return f(int8_t());
  case PLY_SHORT:
  case PLY_INT_16:
    return f(int16_t());
  case PLY_INT:
  case PLY_INT_32:
    return f(int32_t());
  case PLY_LONGLONG:
  case PLY_INT_64:
    return f(int64_t());
  case PLY_UCHAR:
  case PLY_UINT_8:
    return f(uint8_t());
  case PLY_USHORT:
  case PLY_UINT_16:
    return f(uint16_t());
  case PLY_UINT:
  case PLY_UINT_32:
    return f(uint32_t());
  case PLY_ULONGLONG:
  case PLY_UINT_64:
    return f(uint64_t());
  case PLY_FLOAT:
  case PLY_FLOAT_32:
    return f(float());
  case PLY_DOUBLE:
  case PLY_FLOAT_64:
    return f(double());
  }
  Orvel::ExitWithError(kReaderFile, line, function, "Bad type: ", code);
}

/// The item of a binary value in its own form.
template <typename T>
PlyItem ItemOf(T value) {
  if constexpr (std::is_floating_point<T>::value)
    return Real(value);
  else if constexpr (std::is_signed<T>::value)
    return Signed(value);
  else
    return Unsigned(value);
}

/// The binary value of type F at `bytes`, byte-reversed when `Reversed` is set.
template <typename F, bool Reversed>
F BinaryValue(const unsigned char* bytes) {
  unsigned char ordered[sizeof(F)];
  std::memcpy(ordered, bytes, sizeof(F));
  if constexpr (Reversed && sizeof(F) > 1) std::reverse(ordered, ordered + sizeof(F));
  return FromBytes<F>(ordered);
}

/// The item of a binary value of the file type, its `size` bytes at `bytes` in the file's byte order.
inline PlyItem DecodeItem(const unsigned char* bytes, int size, int format, int fileType, int line,
                          const char* function) {
  unsigned char ordered[8];
  std::memcpy(ordered, bytes, size_t(size));
  if (format != PLY_NATIVE_FORMAT && size > 1) std::reverse(ordered, ordered + size);
  return WithCType(fileType, line, function,
                   [&](auto typed) { return ItemOf(FromBytes<decltype(typed)>(ordered)); });
}

/// Converts `count` consecutive binary values of type F into consecutive values of memory type M, each
/// exactly as store_item converts its item; returns how many were converted before one that does not
/// fit M.
template <typename F, typename M, bool Reversed>
size_t ConvertBinary(const unsigned char* bytes, char* address, size_t count) {
  if constexpr (std::is_same<F, M>::value && (!Reversed || sizeof(F) == 1)) {
    std::memcpy(address, bytes, count * sizeof(F)); // the value as it is
    return count;
  } else {
    for (size_t k = 0; k < count; k++) {
      const F value = BinaryValue<F, Reversed>(bytes + k * sizeof(F));
      char* at = address + k * sizeof(M);
      if constexpr (std::is_floating_point<M>::value) {
        const M stored = std::is_same<M, float>::value ? M(ToFloat(double(value))) : M(double(value));
        std::memcpy(at, &stored, sizeof(stored));
      } else if (!StoreInteger<M>(at, ItemOf(value))) {
        return k;
      }
    }
    return count;
  }
}

} // namespace Halden::Internal
