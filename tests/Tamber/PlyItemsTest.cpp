/*
 * Checks the conversion of PLY property values in its two stages: get_ascii_item turns a word into
 * a PlyItem according to the file's type, and store_item writes that item into memory as a
 * possibly different type. Tables of cases drive both, covering accepted values, the bounds of the
 * types and refusals. A word or value that doesn't fit makes the call return false, whereas a type
 * code outside the table ends the process with exit code 1. The text-to-double conversion is
 * compared with strtod separately.
 */
#include "Tamber/PlyItems.h"
#include "Tamber/PlyInput.h"

#include "PlyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Halden;
using PlyFixtures::DoubleWords;
using PlyFixtures::Load;

TEST(PlyItemsTest, TypeCodesByName) {
  // Starts at 1 because 0 is the answer for a name that isn't a type, and stops before
  // PLY_END_TYPE, which is one past the last code.
  for (int code = 1; code < PLY_END_TYPE; code++) EXPECT_EQ(type_code_of(PlyTypeNames[code]), code);
  // "Int" shows that the match is case-sensitive, and "invalid" gets 0 like a name that is not in
  // the table.
  for (const char* unknown : {"invalid", "Int", "float16", "", "list"})
    EXPECT_EQ(type_code_of(unknown), 0) << unknown;
  EXPECT_EQ(PlyTypeSizes[PLY_INVALID], 0);
  EXPECT_EQ(PlyTypeSizes[PLY_ULONGLONG], 8);
  EXPECT_EQ(PlyTypeSizes[PLY_UINT_16], 2);
}

TEST(PlyItemsTest, AsciiConversions) {
  // Each word is converted as its file type says and stored in the memory type.
  struct Case {
    const char* fileType;
    const char* word;
    int memoryType;
    long double expected;
  };
  const long double two63 = std::ldexp(1.0L, 63);
  // Reals are cut toward zero before the range check, so 2147483647.9 still fits an int and -0.9
  // becomes 0 in an unsigned type. The narrower integer words follow atoi: "12abc" gives 12 and
  // "abc" gives 0 without a refusal.
  const std::vector<Case> cases = {
      {"uint", "4294967295", PLY_UINT, 4294967295.0L},
      {"uint32", "-0", PLY_UINT, 0},
      {"int64", "-9223372036854775808", PLY_LONGLONG, -two63},
      {"uint64", "18446744073709551615", PLY_ULONGLONG, 18446744073709551615.0L},
      {"ulonglong", "-1", PLY_ULONGLONG, 18446744073709551615.0L}, // stoull negates in unsigned arithmetic
      {"float", "0.1", PLY_DOUBLE, static_cast<long double>(0.1)}, // atof's double, not rounded to float
      {"float", "0.1", PLY_FLOAT, static_cast<long double>(0.1f)},
      {"double", "-2.7", PLY_INT, -2},
      {"double", "2147483647.9", PLY_INT, 2147483647},
      {"double", "-0.9", PLY_UINT, 0},
      {"double", "1e300", PLY_FLOAT, std::numeric_limits<long double>::infinity()},
      {"double", "-1e300", PLY_FLOAT, -std::numeric_limits<long double>::infinity()},
      {"double", "0x10", PLY_DOUBLE, 16},
      {"char", "-5", PLY_DOUBLE, -5},
      {"uchar", "255", PLY_UCHAR, 255},
      {"int", "12abc", PLY_INT, 12},
      {"short", "abc", PLY_SHORT, 0},
      {"int8", "+7", PLY_CHAR, 7},
      {"uint16", "65535", PLY_USHORT, 65535},
      {"int", "-2147483648", PLY_DOUBLE, -2147483648.0L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fileType) + " " + c.word);
    PlyItem item;
    ASSERT_TRUE(get_ascii_item(c.word, type_code_of(c.fileType), item));
    // Eight bytes hold the widest memory type.
    unsigned char stored[8] = {};
    ASSERT_TRUE(store_item(reinterpret_cast<char*>(stored), c.memoryType, item));
    EXPECT_EQ(Load(stored, c.memoryType), c.expected);
  }
}

TEST(PlyItemsTest, DoubleWordsGiveTheCLibraryValue) {
  // Bit for bit and up to the same end as strtod in the "C" locale (the tests run in it), whatever path
  // the conversion takes: rounding ties, subnormals, overflow, signs, hexadecimal, words with a tail.
  for (const std::string& word : DoubleWords()) {
    SCOPED_TRACE(word);
    char* expectedEnd;
    const double expected = std::strtod(word.c_str(), &expectedEnd);
    char* end;
    const double value = ascii_to_double(word.c_str(), &end);
    // Comparing bytes tells -0.0 from 0.0 and lets equal NaNs pass, neither of which == would do.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof(double)), 0) << value << " != " << expected;
    EXPECT_EQ(end - word.c_str(), expectedEnd - word.c_str());
  }
}

TEST(PlyItemsTest, ValuesOutOfRangeAreRefused) {
  struct WordCase {
    const char* fileType;
    const char* word;
  };
  // Words beyond what their file type's conversion can hold (atoi beyond int, uint beyond 32 bits).
  for (const WordCase& c : {WordCase{"int", "2147483648"}, WordCase{"char", "-2147483649"},
                            WordCase{"uint", "4294967296"}, WordCase{"uint", "-1"}}) {
    PlyItem item;
    EXPECT_FALSE(get_ascii_item(c.word, type_code_of(c.fileType), item)) << c.fileType << " " << c.word;
  }
  struct StoreCase {
    PlyItem item;
    int memoryType;
  };
  // The three helpers set kind together with the one member it selects: d for REAL, i for SIGNED,
  // u for UNSIGNED.
  auto real = [](double d) {
    PlyItem item;
    item.kind = PlyItem::REAL;
    item.d = d;
    return item;
  };
  auto sig = [](int64_t i) {
    PlyItem item;
    item.kind = PlyItem::SIGNED;
    item.i = i;
    return item;
  };
  auto uns = [](uint64_t u) {
    PlyItem item;
    item.kind = PlyItem::UNSIGNED;
    item.u = u;
    return item;
  };
  // Several values lie just one past a bound: 128 for a char, -129 for an 8-bit int, 65536 for an
  // unsigned short. A SIGNED -1 is refused for PLY_ULONGLONG, although the word "-1" read as
  // ulonglong is accepted, since that wraps while parsing and reaches store_item as a large
  // unsigned value.
  const std::vector<StoreCase> cases = {
      {real(1e20), PLY_INT},
      {real(std::nan("")), PLY_INT},
      {real(std::numeric_limits<double>::infinity()), PLY_ULONGLONG},
      {real(-1.0), PLY_UINT},
      {real(std::ldexp(1.0, 63)), PLY_LONGLONG},
      {real(128.0), PLY_CHAR},
      {sig(-1), PLY_UINT},
      {sig(-1), PLY_ULONGLONG},
      {sig(300), PLY_UCHAR},
      {sig(-129), PLY_INT_8},
      {uns(uint64_t(1) << 63), PLY_LONGLONG},
      {uns(65536), PLY_USHORT},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << " as " << PlyTypeNames[c.memoryType]);
    // The nonzero pattern exposes a stray write: 300 cut to a byte, for instance, would leave 44
    // in place of the 1.
    unsigned char stored[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(store_item(reinterpret_cast<char*>(stored), c.memoryType, c.item));
    EXPECT_EQ(stored[0], 1) << "nothing written";
  }
  // The bounds themselves fit.
  unsigned char stored[8];
  EXPECT_TRUE(store_item(reinterpret_cast<char*>(stored), PLY_LONGLONG, real(-std::ldexp(1.0, 63))));
  EXPECT_TRUE(store_item(reinterpret_cast<char*>(stored), PLY_CHAR, sig(-128)));
  // The largest double below 2^64 is 2^64 - 2048; 2^64 itself would already be out of range.
  EXPECT_TRUE(store_item(reinterpret_cast<char*>(stored), PLY_ULONGLONG,
                         real(std::nextafter(std::ldexp(1.0, 64), 0))));
}

TEST(PlyItemsTest, SixtyFourBitWordsWithoutANumberOrBeyondTheTypeAreRefused) {
  // Where the standard conversions would throw, the word has no value of the type.
  struct Case {
    int type;
    const char* word;
  };
  // Unlike the narrower types, where "abc" reads as 0, a 64-bit word without digits is refused.
  // The numeric words are each one past a limit of their type.
  for (const Case& c : {Case{PLY_INT_64, "abc"}, Case{PLY_LONGLONG, "9223372036854775808"},
                        Case{PLY_INT_64, "-9223372036854775809"}, Case{PLY_UINT_64, "x1"},
                        Case{PLY_ULONGLONG, "18446744073709551616"}, Case{PLY_UINT_64, ""}}) {
    SCOPED_TRACE(c.word);
    PlyItem item;
    EXPECT_FALSE(get_ascii_item(c.word, c.type, item));
  }
}

TEST(PlyItemsTest, UnknownItemTypesEndWithBadType) {
  char address[8];
  PlyItem item;
  PlyInput input;
  // EXPECT_EXIT runs the call in a child process, so the exit doesn't end the test run, and
  // matches the child's stderr against the pattern. The codes tried are the end marker 21, one
  // above it and a negative one.
  EXPECT_EXIT(store_item(address, PLY_END_TYPE, item), testing::ExitedWithCode(1),
              "Tamber/PlyFile \\(Line 1869\\)\n        Halden::store_item\n        Bad type: 21\n$");
  EXPECT_EXIT(get_binary_item(input, PLY_BINARY_LE, 22), testing::ExitedWithCode(1),
              "Tamber/PlyFile \\(Line 1755\\)\n        Halden::get_binary_item\n        Bad type: 22\n$");
  EXPECT_EXIT(get_ascii_item("1", -1, item), testing::ExitedWithCode(1),
              "Tamber/PlyFile \\(Line 1827\\)\n        Halden::get_ascii_item\n        Bad type: -1\n$");
}
