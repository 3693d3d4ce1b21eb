/*
 * Drives ReadSamples and GetFileExtension with PLY files built in memory, written to a temporary
 * directory and read back. Each vertex row holds D coordinates followed by a D by D matrix, and a
 * sample is expected to pair the position with the antisymmetric half of that matrix. Failures are
 * expected in two forms: a process exit with code 1 and a message on stderr, checked in a child
 * process by EXPECT_EXIT, or an exception caught in the test itself. Typed tests repeat these
 * checks per dimension.
 */
#include "Wendelgrid/Samples.h"

#include "PlyFixtures.h"

#include "Tamber/Message.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using PlyFixtures::Element;
using PlyFixtures::TempDir;

namespace {

/// A D-dimensional vertex row: position p, then the matrix with skew_i_j = m(i, j).
template <unsigned int D>
std::vector<long double> Row(const std::vector<long double>& position,
                             const std::function<long double(unsigned int, unsigned int)>& m) {
  // The matrix is appended row by row, so skew_i_j lands at index position.size() + i * D + j.
  std::vector<long double> row = position;
  for (unsigned int i = 0; i < D; i++)
    for (unsigned int j = 0; j < D; j++) row.push_back(m(i, j));
  return row;
}

} // namespace

// The extension is whatever follows the last dot of the whole string, with its case kept. Without
// a dot the full name comes back, and a dot in a directory counts too, so "/d.ir/f" gives "ir/f".
TEST(SamplesTest, FileExtension) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"a.ply", "ply"}, {"a.b.ply", "ply"}, {"samples.PLY", "PLY"}, {"x.ply.gz", "gz"},
      {"none", "none"}, {"dot.", ""},       {"/d.ir/f", "ir/f"}};
  for (const auto& entry : table) EXPECT_EQ(GetFileExtension(entry.first), entry.second) << entry.first;
}

// The match is case-sensitive and looks at the last extension only, so "samples.PLY" and
// "a.ply.gz" are both refused. None of these files is created here, as the name alone must decide.
TEST(SamplesTest, OnlyPlyExtensionsAreRead) {
  for (const char* name : {"samples.PLY", "a.ply.gz", "noextension"})
    EXPECT_EXIT(ReadSamples<3>(name), testing::ExitedWithCode(1),
                "^\\[ERROR\\] Wendelgrid/Wendelgrid \\(Line 300\\)\n        ReadSamples\n"
                "        Only \\.ply files supported\n$")
        << name;
}

// The fixture has no state; each type in the suite's list supplies D through its value member.
// Expectations below fit D = 3 and D = 4 only, such as the coordinate name "w" and the list count
// "[23]", so another dimension needs them changed.
template <typename T>
class SamplesTyped : public testing::Test {};
TYPED_TEST_SUITE(SamplesTyped, Dimensions);

TYPED_TEST(SamplesTyped, SkewPartInFileOrderAndEveryFormat) {
  constexpr unsigned int D = TypeParam::value;
  // Vertex 0 carries skew_1_0 = 3, skew_0_1 = 1 (first 2-form value 1); vertex 1 a symmetric matrix (zero
  // 2-form); vertex 2 skew_i_j = 10 i + j + i * j, whose 2-form value for (k, l) is (m_kl - m_lk) / 2.
  const auto generic = [](unsigned int i, unsigned int j) {
    return static_cast<long double>(10 * i + j + i * j);
  };
  Element vertices{"vertex", PlyFixtures::SampleProperties(D), {}};
  vertices.rows.push_back(Row<D>({0.25, 0.5, 0.75, 1}, [](unsigned int i, unsigned int j) {
    return i == 1 && j == 0 ? 3.0L : i == 0 && j == 1 ? 1.0L : 0.0L;
  }));
  vertices.rows.push_back(Row<D>(
      {-1, -2, -3, -4}, [](unsigned int i, unsigned int j) { return static_cast<long double>(i + j); }));
  vertices.rows.push_back(Row<D>({1e10, 0, 0.125, 7}, generic));
  // Positions were given with four coordinates. For D = 3 this drops the fourth, so the matrix
  // starts at index D; for D = 4 the range is empty and nothing is erased.
  for (std::vector<long double>& row : vertices.rows)
    row.erase(row.begin() + D, row.begin() + 4); // 4 coords given
  std::vector<std::vector<long double>> faces;
  // A face lists D - 1 vertex indices, here all equal to f: two for D = 3, three for D = 4.
  for (int f = 0; f < 2; f++) faces.push_back(std::vector<long double>(D - 1, f));
  TempDir dir;
  for (const std::string& format : PlyFixtures::Formats()) {
    SCOPED_TRACE(format);
    const std::string path =
        dir.write("a.b.ply", PlyFixtures::PlyBytes(format, {vertices, PlyFixtures::Faces(faces)}));
    const std::vector<Sample<D>> samples = ReadSamples<D>(path);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].first[1], 0.5);
    EXPECT_EQ(samples[2].first[0], 1e10);
    // (skew_1_0 - skew_0_1) / 2 = (3 - 1) / 2 = 1, which also fixes the sign: the lower triangle
    // counts as positive.
    EXPECT_EQ(samples[0].second[0], 1.0);
    for (unsigned int k = 1; k < samples[0].second.Size; k++) EXPECT_EQ(samples[0].second[k], 0.0);
    for (unsigned int k = 0; k < samples[1].second.Size; k++) EXPECT_EQ(samples[1].second[k], 0.0);
    // Components run over the pairs (a, b) with b < a in the order (1,0), (2,0), (2,1), and so on.
    // For (2,1) the entries are 23 and 14, giving 4.5; for (2,0) they are 20 and 2, giving 9.
    unsigned int k = 0;
    for (unsigned int a = 1; a < D; a++)
      for (unsigned int b = 0; b < a; b++, k++)
        EXPECT_EQ(samples[2].second[k], double((generic(a, b) - generic(b, a)) / 2)) << a << b;
  }
}

TYPED_TEST(SamplesTyped, FacesOfTheWrongSizeFail) {
  constexpr unsigned int D = TypeParam::value;
  Element vertices{"vertex", PlyFixtures::SampleProperties(D), {std::vector<long double>(D + D * D, 0.5L)}};
  TempDir dir;
  // The index 0 is valid, so only the face's length is wrong: D entries where D - 1 are expected.
  const std::string path = dir.write(
      "w.ply",
      PlyFixtures::PlyBytes("ascii", {vertices, PlyFixtures::Faces({std::vector<long double>(D, 0)})}));
  try {
    ReadSamples<D>(path);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Expected polygon with " + std::to_string(D - 1) + " vertices"),
              std::string::npos);
  }
}

TYPED_TEST(SamplesTyped, ValuesThatAreNotFiniteAreRefused) {
  constexpr unsigned int D = TypeParam::value;
  struct Case {
    // Index into the vertex row: coordinates take 0 to D - 1, and skew_i_j sits at D + i * D + j.
    size_t property;
    long double value;
    std::string name;
  };
  const std::vector<Case> cases = {
      {0, std::numeric_limits<long double>::quiet_NaN(), "x"},
      {D - 1, std::numeric_limits<long double>::infinity(), D == 3 ? "z" : "w"},
      {D + 1, -std::numeric_limits<long double>::infinity(), "skew_0_1"},
      {D, std::numeric_limits<long double>::quiet_NaN(), "skew_0_0"}, // the diagonal counts too
  };
  TempDir dir;
  for (const std::string& format : {std::string("ascii"), std::string("binary_little_endian")})
    for (const Case& c : cases) {
      SCOPED_TRACE(format + " " + c.name);
      Element vertices{"vertex", PlyFixtures::SampleProperties(D), {}};
      for (int v = 0; v < 3; v++) vertices.rows.push_back(std::vector<long double>(D + D * D, 0.25L));
      // Only the last of three vertices is spoiled, so the message has to name the right vertex as
      // well as the right property.
      vertices.rows[2][c.property] = c.value;
      const std::string path = dir.write("nf.ply", PlyFixtures::PlyBytes(format, {vertices}));
      // The optional minus sign lets one pattern cover both infinities and a NaN printed with a
      // sign.
      EXPECT_EXIT(
          ReadSamples<D>(path), testing::ExitedWithCode(1),
          "^\\[ERROR\\] Wendelgrid/Wendelgrid .*\n        ReadSamples\n        Vertex 2 holds a value that "
          "is not finite: " +
              c.name + " = -?(nan|inf)\n$");
    }
  // Finite entries whose difference overflows.
  Element vertices{"vertex", PlyFixtures::SampleProperties(D), {std::vector<long double>(D + D * D, 0.0L)}};
  // Both entries fit in a double, whose largest value is about 1.8e308, but their difference of
  // magnitude 3e308 does not. Checking entries one at a time would miss this, hence the separate
  // message about the skew part.
  vertices.rows[0][D + 1] = 1.5e308L;  // skew_0_1
  vertices.rows[0][D + D] = -1.5e308L; // skew_1_0
  const std::string path = dir.write("of.ply", PlyFixtures::PlyBytes("binary_big_endian", {vertices}));
  EXPECT_EXIT(ReadSamples<D>(path), testing::ExitedWithCode(1),
              "Vertex 0 holds a matrix whose skew part is not finite");
}

TYPED_TEST(SamplesTyped, FileErrorsComeBeforeValuesThatAreNotFinite) {
  // The vertices are turned into samples as they are read, but a vertex that is not finite is reported
  // only once the whole file has been read: a bad face after it, or a cut-off element after the
  // vertices, is what the run hears of.
  constexpr unsigned int D = TypeParam::value;
  Element vertices{"vertex", PlyFixtures::SampleProperties(D), {std::vector<long double>(D + D * D, 0.5L)}};
  vertices.rows[0][0] = std::numeric_limits<long double>::infinity();
  TempDir dir;
  const std::string faces = dir.write(
      "f.ply", PlyFixtures::PlyBytes("binary_little_endian",
                                     {vertices, PlyFixtures::Faces({std::vector<long double>(D, 0)})}));
  // An exception here, rather than an exit, shows that the face error won over the infinite x of
  // vertex 0.
  EXPECT_THROW(ReadSamples<D>(faces), Orvel::Exception);
  std::string bytes = PlyFixtures::PlyBytes(
      "binary_little_endian", {vertices, PlyFixtures::Faces({std::vector<long double>(D - 1, 0)})});
  // Dropping the last byte leaves the face's count intact but its final index incomplete. The
  // count reported is D - 1, hence 2 or 3 in the pattern.
  bytes.resize(bytes.size() - 1);
  EXPECT_EXIT(
      ReadSamples<D>(dir.write("c.ply", bytes)), testing::ExitedWithCode(1),
      "^\\[ERROR\\] Tamber/PlyFile .*Element 'face', instance 0, property 'vertex_indices': list count "
      "[23] needs more items than the rest of the file holds\n$");
}

// With zero vertices the result is empty rather than an error, even though the header declares x
// alone and no other coordinate or matrix property.
TEST(SamplesTest, FileWithoutVerticesGivesNoSamples) {
  TempDir dir;
  const std::string path =
      dir.write("e.ply", "ply\nformat ascii 1.0\nelement vertex 0\nproperty double x\nend_header\n");
  EXPECT_TRUE(ReadSamples<3>(path).empty());
}
