/*
 * Checks how the vertex factories describe their values to PLY and move them in and out of memory.
 * A position and a matrix factory are joined into one composite, whose property index runs through
 * the coordinates first and then the matrix entries. The same index leads to two kinds of offset,
 * one into the vertex object and one into a packed flat buffer, and the typed tests check both for
 * each dimension in Dimensions. Further tests cover round trips through a file, the names needed
 * for reading, comparison of factories, and the errors that end the process.
 */
#include "Tamber/PlyVertexData.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Orvel::VertexFactory;
using Halden::PlyPropertySpec;

namespace {

// Sets nothing but the name and leaves the other fields as constructed, so a test using these
// specs depends on names alone.
std::vector<PlyPropertySpec> Named(const std::vector<std::string>& names) {
  std::vector<PlyPropertySpec> specs;
  for (const std::string& name : names) {
    PlyPropertySpec spec;
    spec.name = name;
    specs.push_back(spec);
  }
  return specs;
}

template <unsigned int D>
PositionMatrixFactory<D> SampleFactory() {
  return PositionMatrixFactory<D>(PositionFactory<double, D>(DOUBLE),
                                  MatrixFactory<double, D, D>("skew", DOUBLE));
}

/// A position factory that reads nothing.
struct EmptyFactory : PositionFactory<double, 3> {
  EmptyFactory() : PositionFactory<double, 3>(DOUBLE) {}
  // With a count of zero the inherited plyCanRead has no name to look for, so it accepts any list,
  // even an empty one.
  unsigned int plyReadCount() const override { return 0; }
};

} // namespace

TEST(PlyVertexDataTest, PlyTypeOfEachValueType) {
  // Pairs each value type with the number expected for its PLY type.
  const std::vector<std::pair<FileValueType, int>> table = {
      {CHAR, 1}, {UNSIGNED_CHAR, 5}, {INT, 3}, {UNSIGNED_INT, 7}, {FLOAT, 9}, {DOUBLE, 10}};
  for (const auto& entry : table) EXPECT_EQ(ToPlyType(entry.first), entry.second) << entry.first;
  // A value that is not a known type ends the process with exit code 1 and prints the number it
  // was given.
  EXPECT_EXIT(ToPlyType(FileValueType(6)), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/PlyVertexData \\(Line 39\\)\n        Orvel::VertexFactory::ToPlyType\n"
              "        Unrecognized type: 6\n$");
}

TEST(PlyVertexDataTest, CanReadComparesNamesOnly) {
  const PositionFactory<double, 4> position4(DOUBLE);
  const PositionFactory<double, 3> position3(FLOAT);
  // "w" is missing, and one missing coordinate is enough to refuse.
  EXPECT_FALSE(position4.plyCanRead(Named({"x", "y", "z"})));
  // Order does not matter, and names the factory does not know are ignored.
  EXPECT_TRUE(position4.plyCanRead(Named({"skew_0_0", "w", "z", "nx", "x", "y"})));
  EXPECT_TRUE(position3.plyCanRead(Named({"z", "y", "x"}))); // types never matter
  // Names are compared with their case.
  EXPECT_FALSE(position3.plyCanRead(Named({"X", "Y", "Z"})));
  EXPECT_FALSE(position3.plyCanRead({}));
  const EmptyFactory empty;
  EXPECT_TRUE(empty.plyCanRead({}));
  EXPECT_TRUE(empty.plyCanRead(Named({"q"})));
}

// An empty fixture that exists to run the typed tests once per entry of Dimensions;
// TypeParam::value is the dimension.
template <typename T>
class PlyVertexDataTyped : public testing::Test {};
TYPED_TEST_SUITE(PlyVertexDataTyped, Dimensions);

TYPED_TEST(PlyVertexDataTyped, CompositeNamesAndCounts) {
  constexpr unsigned int D = TypeParam::value;
  const PositionMatrixFactory<D> factory = SampleFactory<D>();
  // That is 12 properties for D = 3 and 20 for D = 4. The ASSERT stops the test before indices
  // based on this count are used.
  ASSERT_EQ(factory.plyReadCount(), D + D * D);
  EXPECT_EQ(factory.plyWriteCount(), D + D * D);
  EXPECT_TRUE(factory.isStaticLayout());
  EXPECT_EQ(factory.plyReadProperty(0).name, "x");
  EXPECT_EQ(factory.plyReadProperty(D - 1).name, D == 4 ? "w" : "z");
  // Index D is where the matrix begins. Its second number counts fastest, so skew_1_0 follows D
  // entries later, at index 6 for D = 3.
  EXPECT_EQ(factory.plyReadProperty(D).name, "skew_0_0");
  EXPECT_EQ(factory.plyReadProperty(D + 1).name, "skew_0_1");
  EXPECT_EQ(factory.plyReadProperty(D + D).name, "skew_1_0");
  EXPECT_EQ(factory.plyReadProperty(D + D * D - 1).name,
            "skew_" + std::to_string(D - 1) + "_" + std::to_string(D - 1));
  for (unsigned int i = 0; i < factory.plyReadCount(); i++) {
    // The static and the plain property must agree on the name; their offsets are left out here
    // because they refer to different memory.
    const PlyPropertySpec spec = factory.plyStaticReadProperty(i);
    EXPECT_EQ(spec.file_type, Halden::PLY_DOUBLE);
    EXPECT_EQ(spec.memory_type, Halden::PLY_DOUBLE);
    EXPECT_EQ(spec.is_list, 0);
    EXPECT_EQ(spec.name, factory.plyReadProperty(i).name);
  }
}

TYPED_TEST(PlyVertexDataTyped, StaticOffsetsAddressTheVertexValues) {
  // Writing through each static offset must reach exactly the member the property is named after:
  // coordinate i, or the matrix entry of column i / D, row i % D.
  constexpr unsigned int D = TypeParam::value;
  const PositionMatrixFactory<D> factory = SampleFactory<D>();
  for (unsigned int i = 0; i < factory.plyReadCount(); i++) {
    SCOPED_TRACE(factory.plyReadProperty(i).name);
    // A new vertex for each property, so a value left by an earlier round cannot be mistaken for a
    // stray write.
    typename PositionMatrixFactory<D>::VertexType vertex = factory.newVertex();
    // Starts at 1 so that no written value equals the 0.0 expected everywhere else.
    const double value = 1.0 + i;
    // The offset counts bytes from the start of the vertex object, hence the char pointer.
    std::memcpy(reinterpret_cast<char*>(&vertex) + factory.plyStaticReadProperty(i).offset, &value,
                sizeof(value));
    for (unsigned int d = 0; d < D; d++) EXPECT_EQ(vertex.template get<0>()[d], i == d ? value : 0.0);
    // For D = 3 and i = 7, 7 = 3 + 1 * 3 + 1, so the value 8 must appear at column 1, row 1 and
    // nowhere else.
    for (unsigned int column = 0; column < D; column++)
      for (unsigned int row = 0; row < D; row++)
        EXPECT_EQ(vertex.template get<1>()(row, column), i == D + column * D + row ? value : 0.0);
  }
}

TYPED_TEST(PlyVertexDataTyped, FlatBufferAgreesWithItsOffsets) {
  constexpr unsigned int D = TypeParam::value;
  const PositionMatrixFactory<D> factory = SampleFactory<D>();
  // The flat form is packed, with no gaps between the values.
  ASSERT_EQ(factory.flatSize(), sizeof(double) * (D + D * D));
  std::vector<char> flat(factory.flatSize());
  for (unsigned int i = 0; i < factory.plyReadCount(); i++) {
    const double value = 0.5 + i;
    // Here the offset comes from plyReadProperty and counts into the flat buffer, not into the
    // vertex object.
    std::memcpy(flat.data() + factory.plyReadProperty(i).offset, &value, sizeof(value));
  }
  typename PositionMatrixFactory<D>::VertexType vertex = factory.newVertex();
  factory.fromFlat(flat.data(), vertex);
  // Coordinate 1 has index 1 and so holds 0.5 + 1.
  EXPECT_EQ(vertex.template get<0>()[1], 1.5);
  EXPECT_EQ(vertex.template get<1>()(0, 1), 0.5 + D + D); // skew_1_0: column 1, row 0
  std::vector<char> back(factory.flatSize());
  factory.toFlat(vertex, back.data());
  // Comparing the bytes shows that toFlat fills the whole buffer and puts each value back where
  // fromFlat took it from.
  EXPECT_EQ(back, flat);
}

TYPED_TEST(PlyVertexDataTyped, TextAndBinaryRoundTrips) {
  constexpr unsigned int D = TypeParam::value;
  const PositionMatrixFactory<D> factory = SampleFactory<D>();
  typename PositionMatrixFactory<D>::VertexType vertex = factory.newVertex();
  // Tenths, and most of the fractions below, have no exact binary form. The exact comparison after
  // reading therefore requires the text form to carry enough digits to restore the same double.
  for (unsigned int d = 0; d < D; d++) vertex.template get<0>()[d] = 0.1 * (d + 1) - 1;
  for (unsigned int i = 0; i < D * D; i++) vertex.template get<1>().entries[i] = 1.0 / (i + 3);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    binary ? factory.writeBinary(file, vertex) : factory.writeASCII(file, vertex);
    // Goes back to the start, since the write left the position at the end, where a read would
    // find nothing.
    std::rewind(file);
    typename PositionMatrixFactory<D>::VertexType read = factory.newVertex();
    EXPECT_TRUE(binary ? factory.readBinary(file, read) : factory.readASCII(file, read));
    EXPECT_TRUE(read.template get<0>() == vertex.template get<0>());
    for (unsigned int i = 0; i < D * D; i++)
      EXPECT_EQ(read.template get<1>().entries[i], vertex.template get<1>().entries[i]);
    // The one vertex has been used up, so a second read must report failure at the end of the
    // file.
    EXPECT_FALSE(binary ? factory.readBinary(file, read) : factory.readASCII(file, read)); // nothing left
    std::fclose(file);
  }
}

TEST(PlyVertexDataTest, IndicesOutOfBoundsEndWithAnError) {
  const PositionMatrixFactory<3> factory = SampleFactory<3>();
  const std::string composite = "Orvel::VertexFactory::Factory<double,struct "
                                "Orvel::VertexFactory::PositionFactory<double,3>,struct "
                                "Orvel::VertexFactory::MatrixFactory<double,3,3> >::";
  // Builds the pattern for a whole message. The function name is escaped character by character
  // because it is to be matched literally; text goes in as it is, so it must not contain pattern
  // characters.
  auto expected = [](int line, const std::string& function, const char* text) {
    std::string escaped;
    for (char c : function) {
      if (std::strchr("()[]{}.*+?^$|\\", c)) escaped += '\\';
      escaped += c;
    }
    return "^\\[ERROR\\] Tamber/PlyVertexData \\(Line " + std::to_string(line) + "\\)\n        " + escaped +
           "\n        " + text + "\n$";
  };
  // Valid indices are 0 to 11, so 12 is the first one out of bounds.
  EXPECT_EXIT(factory.plyReadProperty(12), testing::ExitedWithCode(1),
              expected(653, composite + "_plyReadProperty", "read property out of bounds"));
  EXPECT_EXIT(factory.plyStaticReadProperty(12), testing::ExitedWithCode(1),
              expected(670, composite + "_plyStaticReadProperty", "read property out of bounds"));
  EXPECT_EXIT(factory.plyStaticWriteProperty(13), testing::ExitedWithCode(1),
              expected(671, composite + "_plyStaticWriteProperty", "write property out of bounds"));
  // Asked directly, the position part has its own bound of 3 and reports its own name instead of
  // the composite's.
  EXPECT_EXIT(factory.factory1.plyReadProperty(3), testing::ExitedWithCode(1),
              expected(267, "Orvel::VertexFactory::PositionFactory<double,3>::plyReadProperty",
                       "read property out of bounds"));
  const MatrixFactory<double, 4, 4> matrix("skew", DOUBLE);
  // A 4 by 4 matrix has entries 0 to 15.
  EXPECT_EXIT(matrix.plyStaticReadProperty(16), testing::ExitedWithCode(1),
              expected(251, "Orvel::VertexFactory::MatrixFactory<double,4,4>::plyStaticReadProperty",
                       "read property out of bounds"));
}

TEST(PlyVertexDataTest, FactoriesCompareByValueTypeAndPrefix) {
  const MatrixFactory<double, 3, 3> skew("skew", DOUBLE);
  EXPECT_TRUE((skew == MatrixFactory<double, 3, 3>("skew", DOUBLE)));
  EXPECT_FALSE((skew == MatrixFactory<double, 3, 3>("other", DOUBLE)));
  // The value type given to the constructor takes part in the comparison, even though both
  // matrices hold double in memory.
  EXPECT_FALSE((skew == MatrixFactory<double, 3, 3>("skew", FLOAT)));
  const PositionMatrixFactory<3> factory = SampleFactory<3>();
  EXPECT_TRUE(factory == SampleFactory<3>());
  // The matrices are equal, so the difference in the position alone must make the composites
  // differ.
  EXPECT_FALSE(factory == PositionMatrixFactory<3>(PositionFactory<double, 3>(INT), skew));
  // One flag per property, in index order.
  bool flags[12] = {true, true, true, true, true, true, true, true, true, true, true, true};
  EXPECT_TRUE(factory.plyFlagsComplete(flags));
  // Index 7 is 3 + 4, the entry skew_1_1. A single property not marked as found makes the set
  // incomplete.
  flags[7] = false;
  EXPECT_FALSE(factory.plyFlagsComplete(flags));
}
