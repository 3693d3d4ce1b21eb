/*
 * Turns PLY values into PlyItem and from there into memory. A word goes through get_ascii_item,
 * which picks a text conversion by type code, and binary bytes go through get_binary_item; either
 * way the item ends up in signed, unsigned or double form, and store_item converts that to the
 * memory type. Words and items that do not fit are reported as false, whereas an unknown type code
 * ends the process.
 */
#include "Tamber/PlyItems.h"

#include "Tamber/Message.h"
#include "Tamber/PlyInput.h"
#include "Tamber/PlyItems.inl"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <type_traits>

namespace Halden {

const char* const PlyTypeNames[PLY_END_TYPE] = {
    "invalid", "char",      "short",  "int",    "longlong", "uchar",   "ushort",
    "uint",    "ulonglong", "float",  "double", "int8",     "uint8",   "int16",
    "uint16",  "int32",     "uint32", "int64",  "uint64",   "float32", "float64"};

// In step with PlyTypeNames: code 3 (int) and code 15 (int32) both have 4 bytes. No size may
// exceed the 8-byte buffer in get_binary_item.
const int PlyTypeSizes[PLY_END_TYPE] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};

namespace {

constexpr const char* kFile = Internal::kReaderFile;

using Internal::DecodeItem;
using Internal::Real;
using Internal::Signed;
using Internal::StoreInteger;
using Internal::ToFloat;
using Internal::Unsigned;
using Internal::WithCType;

/// The "C" locale, created once: every number of a PLY file is read with a decimal point, whatever locale
/// the process runs in.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return locale;
}

// Integers beyond 2^53 may be rounded here, 9007199254740993 becoming 9007199254740992, so
// store_item uses this for floating memory types alone.
double AsDouble(const PlyItem& item) {
  switch (item.kind) {
  case PlyItem::SIGNED:
    return static_cast<double>(item.i);
  case PlyItem::UNSIGNED:
    return static_cast<double>(item.u);
  case PlyItem::REAL:
    break;
  }
  return item.d;
}

bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::ostream& operator<<(std::ostream& stream, const PlyItem& item) {
  switch (item.kind) {
  case PlyItem::SIGNED:
    return stream << item.i;
  case PlyItem::UNSIGNED:
    return stream << item.u;
  case PlyItem::REAL:
    break;
  }
  return stream << item.d;
}

// ---------------------------------------------------------------------------------------------------------
// Numbers

double ascii_to_double(const char* word, char** end) {
  // Fast path: for a word that is one finite decimal number, std::from_chars gives the correctly rounded
  // value, as strtod does. Every other word (a leading '+' or blank, hexadecimal, inf and nan, a number
  // followed by other characters, overflow and underflow) takes the C library's conversion itself.
  const char* stop = word + std::strlen(word);
  double value;
  const std::from_chars_result fast = std::from_chars(word, stop, value);
  // value is set only when the conversion succeeds, so the error test has to come before isfinite.
  if (fast.ec == std::errc() && fast.ptr == stop && std::isfinite(value)) {
    if (end) *end = const_cast<char*>(stop);
    return value;
  }
  return strtod_l(word, end, CLocale());
}

bool ascii_to_int(const char* word, int32_t& value) {
  // strtol_l sets errno on overflow but does not clear it on success, so an old ERANGE would
  // reject a good word.
  errno = 0;
  const long parsed = strtol_l(word, nullptr, 10, CLocale());
  // long can be wider than int, so 2147483648 may parse without ERANGE and is then stopped by the
  // comparison. A word without a number gives 0 and true, as with atoi.
  if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

bool ascii_to_uint32(const char* word, uint32_t& value) {
  errno = 0;
  const unsigned long long parsed = strtoull_l(word, nullptr, 10, CLocale());
  if (errno == ERANGE || parsed > UINT32_MAX) return false;
  // The C conversion negates a leading minus in unsigned arithmetic; a negative word has no uint value.
  const char* first = word;
  while (IsCSpace(*first)) first++;
  // "-1" wraps to 18446744073709551615 and already fails the range test, but
  // "-18446744073709551615" wraps to 1 and is caught only by its sign. "-0" is accepted as 0.
  if (*first == '-' && parsed != 0) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool ascii_to_int64(const char* word, int64_t& value) {
  errno = 0;
  char* end;
  const long long parsed = strtoll_l(word, &end, 10, CLocale());
  // end == word means that no number was converted, which tells such a word from a real 0.
  if (end == word || errno == ERANGE) return false;
  value = parsed;
  return true;
}

bool ascii_to_uint64(const char* word, uint64_t& value) {
  errno = 0;
  char* end;
  const unsigned long long parsed = strtoull_l(word, &end, 10, CLocale());
  if (end == word || errno == ERANGE) return false;
  value = parsed;
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Items

int type_code_of(const char* typeName) {
  for (int code = 1; code < PLY_END_TYPE; code++)
    if (!std::strcmp(typeName, PlyTypeNames[code])) return code;
  return PLY_INVALID;
}

bool get_ascii_item(const char* word, int fileType, PlyItem& item) {
  switch (fileType) {
  case PLY_CHAR:
  case PLY_SHORT:
  case PLY_INT:
  case PLY_UCHAR:
  case PLY_USHORT:
  case PLY_INT_8:
  case PLY_UINT_8:
  case PLY_INT_16:
  case PLY_UINT_16:
  // The narrow types share the int range, so "300" under uchar passes here as 300; store_item
  // later checks it against the memory type.
  case PLY_INT_32: {
    int32_t value;
    if (!ascii_to_int(word, value)) return false;
    item = Signed(value);
    return true;
  }
  case PLY_UINT:
  case PLY_UINT_32: {
    uint32_t value;
    if (!ascii_to_uint32(word, value)) return false;
    item = Unsigned(value);
    return true;
  }
  case PLY_LONGLONG:
  case PLY_INT_64: {
    int64_t value;
    if (!ascii_to_int64(word, value)) return false;
    item = Signed(value);
    return true;
  }
  case PLY_ULONGLONG:
  case PLY_UINT_64: {
    uint64_t value;
    if (!ascii_to_uint64(word, value)) return false;
    item = Unsigned(value);
    return true;
  }
  case PLY_FLOAT:
  case PLY_DOUBLE:
  case PLY_FLOAT_32:
  case PLY_FLOAT_64:
    item = Real(ascii_to_double(word));
    return true;
  default:
    Orvel::ExitWithError(kFile, 1827, "Halden::get_ascii_item", "Bad type: ", fileType);
  }
}

PlyItem get_binary_item(PlyInput& input, int format, int fileType) {
  if (fileType < 0 || fileType >= PLY_END_TYPE)
    Orvel::ExitWithError(kFile, 1755, "Halden::get_binary_item", "Bad type: ", fileType);
  const int size = PlyTypeSizes[fileType];
  unsigned char bytes[8];
  // Code 0 passes the range check above but has size 0, so it ends with the same message as a
  // short read.
  if (size == 0 || !input.read_bytes(bytes, size_t(size)))
    Orvel::ExitWithError(kFile, 1670, "Halden::get_binary_item", "fread() failed -- aborting.");
  return DecodeItem(bytes, size, format, fileType, 1755, "Halden::get_binary_item");
}

bool store_item(char* address, int memoryType, const PlyItem& item) {
  return WithCType(memoryType, 1869, "Halden::store_item", [&](auto typed) {
    using T = decltype(typed);
    // Integer targets get the item itself, not a double made from it, so 64-bit values stay exact.
    if constexpr (std::is_integral<T>::value) {
      return StoreInteger<T>(address, item);
    } else {
      const T value = std::is_same<T, float>::value ? T(ToFloat(AsDouble(item))) : T(AsDouble(item));
      // Copied bytewise because address need not be aligned for T.
      std::memcpy(address, &value, sizeof(value));
      return true;
    }
  });
}

} // namespace Halden
