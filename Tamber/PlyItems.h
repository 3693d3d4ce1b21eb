#pragma once

#include <cstdint>
#include <ostream>

/// The items of the PLY reader: the type codes with their names and sizes, one value as read from the
/// file (PlyItem), its conversion from an ASCII word or from binary bytes, and its storing in a memory
/// type. The reader (Tamber/PlyFile.h) reads every value of a file through these.
/// @code
///   Halden::PlyItem item;
///   double x;
///   if (Halden::get_ascii_item("2.5", Halden::type_code_of("float"), item))
///     Halden::store_item(reinterpret_cast<char*>(&x), Halden::PLY_DOUBLE, item); // x = 2.5
/// @endcode
namespace Halden {

class PlyInput;

/// PLY type codes: the index into PlyTypeNames and PlyTypeSizes. Code 0 is what an unknown type name gets;
/// codes 11 to 20 behave exactly like their counterparts of the same kind and size among 1 to 10.
enum PlyType : int {
  PLY_INVALID = 0,
  PLY_CHAR = 1,
  PLY_SHORT = 2,
  PLY_INT = 3,
  PLY_LONGLONG = 4,
  PLY_UCHAR = 5,
  PLY_USHORT = 6,
  PLY_UINT = 7,
  PLY_ULONGLONG = 8,
  PLY_FLOAT = 9,
  PLY_DOUBLE = 10,
  PLY_INT_8 = 11,
  PLY_UINT_8 = 12,
  PLY_INT_16 = 13,
  PLY_UINT_16 = 14,
  PLY_INT_32 = 15,
  PLY_UINT_32 = 16,
  PLY_INT_64 = 17,
  PLY_UINT_64 = 18,
  PLY_FLOAT_32 = 19,
  PLY_FLOAT_64 = 20,
  PLY_END_TYPE = 21 ///< one past the last code
};

/// Format codes of the "format" line.
enum PlyFormat : int { PLY_ASCII = 1, PLY_BINARY_BE = 2, PLY_BINARY_LE = 3 };

/// The byte order of the machine: binary items of any other format are byte-reversed.
constexpr int PLY_NATIVE_FORMAT = PLY_BINARY_LE;

/// Type names by code; "invalid" for code 0.
extern const char* const PlyTypeNames[PLY_END_TYPE];
/// Type sizes in bytes by code; 0 for code 0.
extern const int PlyTypeSizes[PLY_END_TYPE];

/// One item as read from the file, held in the one form its type gives: a signed integer (char, short,
/// int, longlong and their sized twins), an unsigned integer (uchar ... ulonglong) or a double (float,
/// double; ASCII floats keep atof's double). `store_item` converts it to the memory type.
struct PlyItem {
  enum Kind { SIGNED, UNSIGNED, REAL } kind = SIGNED;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

/// Writes the item's value in its own form (for reports).
std::ostream& operator<<(std::ostream& stream, const PlyItem& item);

/// The code (1 to 20) of an exact, case-sensitive match among the type names; 0 when none matches.
int type_code_of(const char* typeName);

/// Converts one ASCII word of the given file type (atoi, base-10 unsigned 32-bit, stoll, stoull or atof
/// semantics, independent of the process locale). An unknown type ends the process with "Bad type: ".
/// Returns false when the value lies outside what the file type can hold (a word beyond the int range
/// for the atoi types, beyond 0 .. 4294967295 for uint) and, for the 64-bit types, also when the word
/// does not begin with a number (where stoll and stoull would throw).
bool get_ascii_item(const char* word, int fileType, PlyItem& item);

/// Reads one binary item of the given file type, byte-reversed when the format is not the native one.
/// A short read or a type of size 0 ends the process with "fread() failed -- aborting.".
PlyItem get_binary_item(PlyInput& input, int format, int fileType);

/// Writes the item at `address` in the memory type: integers exactly, floating values truncated toward
/// zero for integer types, rounded for float (beyond its range: infinity of the value's sign). Returns
/// false, writing nothing, when the value does not fit an integer memory type (NaN and infinity never
/// do). An unknown memory type ends the process with "Bad type: ".
bool store_item(char* address, int memoryType, const PlyItem& item);

/// The C library's number conversions in the "C" locale, whatever the process locale is.
double ascii_to_double(const char* word, char** end = nullptr); ///< atof; `end`: past the number
bool ascii_to_int(const char* word, int32_t& value);            ///< atoi; false beyond the int range
bool ascii_to_uint32(const char* word, uint32_t& value);        ///< base 10, 0 .. 4294967295; false beyond
bool ascii_to_int64(const char* word, int64_t& value);          ///< stoll; false where it would throw
bool ascii_to_uint64(const char* word, uint64_t& value);        ///< stoull; false where it would throw

} // namespace Halden
