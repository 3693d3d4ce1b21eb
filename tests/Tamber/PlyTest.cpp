/*
 * Builds small PLY files with PlyFixtures or from literal text, writes them to a TempDir and reads
 * them back through Orvel::PLY. SampleFactory states which vertex properties are wanted, and
 * SampleVertices supplies an element whose values can be worked out from the property names, so an
 * expected number can be checked by hand. Failures come in two kinds: Orvel::Exception, whose text
 * ExceptionText hands back for comparison, and an error that ends the process, which needs an exit
 * test. The readers fill vectors owned by the caller and return a code for the file's format.
 */
#include "Tamber/Ply.h"

#include "Tamber/Message.h"

#include "PlyFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace Orvel::VertexFactory;
using PlyFixtures::Element;
using PlyFixtures::TempDir;

namespace {

// The position comes first and the matrix second, so get<0>() is the position and get<1>() the
// matrix. For D = 3 this makes 3 + 9 = 12 properties.
template <unsigned int D>
PositionMatrixFactory<D> SampleFactory() {
  return PositionMatrixFactory<D>(PositionFactory<double, D>(DOUBLE),
                                  MatrixFactory<double, D, D>("skew", DOUBLE));
}

template <unsigned int D>
using Vertex = typename PositionMatrixFactory<D>::VertexType;

/// The three-dimensional sample vertices: vertex j has x = j + 0.5, y = -j, z = 2 and skew_i_k = 10 i + k.
Element SampleVertices(size_t count, const std::string& type = "double") {
  // The type applies to the property declarations; the rows are held as long double whatever it
  // is.
  Element element{"vertex", PlyFixtures::SampleProperties(3, type), {}};
  for (size_t j = 0; j < count; j++) {
    // The cast comes before the minus sign because j is unsigned: negating it directly would wrap
    // to a huge positive value for j = 1.
    std::vector<long double> row = {j + 0.5L, -static_cast<long double>(j), 2};
    // The second index runs fastest, which has to match the order of the declared properties:
    // skew_0_0, skew_0_1, skew_0_2, skew_1_0 and so on.
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 3; k++) row.push_back(10 * i + k);
    element.rows.push_back(row);
  }
  return element;
}

// Gives the message of an Orvel::Exception thrown by f, or a fixed text if f returns normally, so
// a missing exception shows up as a plain string mismatch. Exceptions of other types pass through
// and fail the test.
std::string ExceptionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Orvel::Exception& e) {
    return e.what();
  }
  return "no exception";
}

} // namespace

TEST(PlyTest, VertexHeaderGivesTheVertexProperties) {
  TempDir dir;
  // An element without properties or instances stands ahead of the vertices, so the vertex element
  // has to be found by its name and not by being first.
  const Element empty{"empty", {}, {}};
  const std::string path =
      dir.write("h.ply", PlyFixtures::PlyBytes("binary_little_endian",
                                               {empty, SampleVertices(2), PlyFixtures::Faces({{0, 1}})}));
  int format = 0;
  const std::vector<Halden::PlyPropertySpec> properties = Orvel::PLY::ReadVertexHeader(path, format);
  EXPECT_EQ(format, Halden::PLY_BINARY_LE);
  // Three coordinates and nine matrix entries. This is an ASSERT because the checks below index up
  // to 11.
  ASSERT_EQ(properties.size(), 12u);
  EXPECT_EQ(properties[0].name, "x");
  EXPECT_EQ(properties[11].name, "skew_2_2");
  EXPECT_EQ(properties[11].file_type, Halden::PLY_DOUBLE);
  // Three coordinates are present, but a four-dimensional position also needs "w", which this
  // header lacks.
  EXPECT_TRUE((PositionFactory<double, 3>(DOUBLE).plyCanRead(properties)));
  EXPECT_FALSE((PositionFactory<double, 4>(DOUBLE).plyCanRead(properties)));
}

TEST(PlyTest, UnreadableFilesRaiseExceptions) {
  TempDir dir;
  // The file signature is lower-case "ply", so this text is not recognised as a PLY file.
  const std::string notPly = dir.write("n.ply", "PLY\n");
  // Vertex elements with instances and no properties; the last two have no body for their count, which
  // must not hide the missing properties.
  const std::vector<std::string> bare = {
      dir.write("b.ply", "ply\nformat ascii 1.0\nelement vertex 1\nend_header\n1\n"),
      dir.write("e.ply", "ply\nformat ascii 1.0\nelement vertex 1\nend_header\n"),
      dir.write("l.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 3\nend_header\n")};
  int format;
  std::vector<Vertex<3>> vertices;
  std::vector<std::vector<int>> polygons;
  const PositionMatrixFactory<3> factory = SampleFactory<3>();
  // The whole message is compared, so it also has to name the function that was called: both
  // readers refuse the same file, each under its own name.
  EXPECT_EQ(ExceptionText([&] { Orvel::PLY::ReadVertexHeader(notPly, format); }),
            "[EXCEPTION] Tamber/Ply (Line 87)\n            Orvel::PLY::ReadVertexHeader\n"
            "            could not read ply file: " +
                notPly);
  EXPECT_EQ(ExceptionText([&] { Orvel::PLY::ReadPolygons(notPly, factory, vertices, polygons); }),
            "[EXCEPTION] Tamber/Ply (Line 312)\n            Orvel::PLY::ReadPolygons\n"
            "            could not read ply file: " +
                notPly);
  for (const std::string& path : bare) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ExceptionText([&] { Orvel::PLY::ReadVertexHeader(path, format); }),
              "[EXCEPTION] Tamber/Ply (Line 98)\n            Orvel::PLY::ReadVertexHeader\n"
              "            could not get element description for: vertex");
    EXPECT_EQ(ExceptionText([&] { Orvel::PLY::ReadPolygons(path, factory, vertices, polygons); }),
              "[EXCEPTION] Tamber/Ply (Line 329)\n            Orvel::PLY::ReadPolygons\n"
              "            could not get element description for: vertex");
  }
}

TEST(PlyTest, PolygonsInEveryFormatAndOrder) {
  // vertex, an element to step over and face, in each format, and with face first; a float "x", uchar/int
  // and int/uint face lists all read alike.
  const Element edges{"edge", {{"int", "a", ""}, {"int", "b", "uchar"}}, {{1, 2, 5, 6}, {3, 0}}};
  // 4294967295 is the largest 32-bit unsigned value. Its bits read as a signed int are -1, which
  // is what the polygon check below expects.
  const std::vector<std::vector<long double>> faces = {{0, 1}, {1, 0}, {4294967295.0L, 1}};
  TempDir dir;
  int file = 0;
  for (const std::string& format : PlyFixtures::Formats())
    for (bool faceFirst : {false, true})
      for (bool intUint : {false, true}) {
        SCOPED_TRACE(format + (faceFirst ? " face first" : "") + (intUint ? " int/uint" : " uchar/uint"));
        const Element faceElement = PlyFixtures::Faces(faces, intUint ? "int" : "uchar", "uint");
        // Float is enough for the exact comparisons below, since 2.5, -2 and the small integers of
        // the matrix have no rounding error in it.
        const Element vertices = SampleVertices(3, faceFirst ? "float" : "double");
        const std::vector<Element> elements = faceFirst ? std::vector<Element>{faceElement, edges, vertices}
                                                        : std::vector<Element>{vertices, edges, faceElement};
        // The running number gives each combination its own file.
        const std::string path =
            dir.write("p" + std::to_string(file++) + ".ply", PlyFixtures::PlyBytes(format, elements));
        // Fresh vectors for each combination keep results of an earlier file out of the checks.
        std::vector<Vertex<3>> read;
        std::vector<std::vector<int>> polygons;
        const int code = Orvel::PLY::ReadPolygons(path, SampleFactory<3>(), read, polygons);
        // The code tells the formats apart: 1 for ascii, 2 for big endian, 3 for little endian.
        EXPECT_EQ(code, format == "ascii" ? 1 : format == "binary_big_endian" ? 2 : 3);
        ASSERT_EQ(read.size(), 3u);
        // Vertex 2 has x = 2 + 0.5 and y = -2.
        EXPECT_EQ(read[2].get<0>()[0], 2.5);
        EXPECT_EQ(read[2].get<0>()[1], -2.0);
        EXPECT_EQ(read[1].get<1>()(0, 1), 10.0); // skew_1_0: column 1, row 0
        // This is skew_1_2 = 10 * 1 + 2. The first index in the name is the column and the second
        // the row, the reverse of the call's (row, column) order.
        EXPECT_EQ(read[1].get<1>()(2, 1), 12.0);
        EXPECT_EQ(polygons, (std::vector<std::vector<int>>{{0, 1}, {1, 0}, {-1, 1}})); // bit for bit
      }
}

TEST(PlyTest, MissingMatrixPropertiesReadAsZero) {
  Element vertices = SampleVertices(2);
  // Index 3 + 7 skips the three coordinates and then seven matrix entries: 7 = 2 * 3 + 1, hence
  // skew_2_1.
  vertices.properties.erase(vertices.properties.begin() + 3 + 7); // skew_2_1
  // The value has to leave each row along with its declaration, or the last number would no longer
  // line up with skew_2_2.
  for (std::vector<long double>& row : vertices.rows) row.erase(row.begin() + 3 + 7);
  TempDir dir;
  const std::string path = dir.write("m.ply", PlyFixtures::PlyBytes("ascii", {vertices}));
  std::vector<Vertex<3>> read;
  std::vector<std::vector<int>> polygons;
  Orvel::PLY::ReadPolygons(path, SampleFactory<3>(), read, polygons);
  ASSERT_EQ(read.size(), 2u);
  // A file without a face element is accepted and leaves the polygons empty.
  EXPECT_TRUE(polygons.empty());
  for (const Vertex<3>& vertex : read) {
    EXPECT_EQ(vertex.get<1>()(1, 2), 0.0); // skew_2_1
    // The entry after the gap still lands in its own place, 10 * 2 + 2 = 22, so values are matched
    // by name and not by position.
    EXPECT_EQ(vertex.get<1>()(2, 2), 22.0);
  }
}

TEST(PlyTest, SimplicesOfTheRightSizeOnly) {
  TempDir dir;
  // Overwrites the same file and uses new vertices on every call, while the edges belong to the
  // caller and carry over unless cleared.
  auto read3 = [&](const std::vector<Element>& elements, std::vector<std::array<int, 2>>& edges) {
    const std::string path = dir.write("s3.ply", PlyFixtures::PlyBytes("ascii", elements));
    std::vector<Vertex<3>> vertices;
    // The template argument is the dimension of the simplex, so 1 stands for edges with 1 + 1 = 2
    // vertices.
    return Orvel::PLY::ReadSimplices<1>(path, SampleFactory<3>(), vertices, edges);
  };
  std::vector<std::array<int, 2>> edges;
  EXPECT_EQ(read3({SampleVertices(2), PlyFixtures::Faces({{0, 1}, {1, 0}})}, edges), 1);
  EXPECT_EQ(edges, (std::vector<std::array<int, 2>>{{0, 1}, {1, 0}}));
  // Without clearing, the two edges from the first read would hide whether a file without faces
  // adds anything.
  edges.clear();
  read3({SampleVertices(2)}, edges);
  EXPECT_TRUE(edges.empty());
  // The first face fits and the second has three indices, so one face of the wrong size is enough
  // to refuse the file.
  EXPECT_EQ(ExceptionText([&] {
              read3({SampleVertices(2), PlyFixtures::Faces({{0, 1}, {0, 1, 1}})}, edges);
            }),
            "[EXCEPTION] Tamber/Ply (Line 487)\n            Orvel::PLY::ReadSimplices\n"
            "            Expected polygon with 2 vertices");
  // A face element without "vertex_indices" gives empty faces, which are then refused.
  const Element unnamed{"face", {{"int", "indices", "uchar"}}, {{2, 0, 1}}};
  EXPECT_NE(ExceptionText([&] {
              read3({SampleVertices(2), unnamed}, edges);
            }).find("Expected polygon with 2"),
            std::string::npos);

  // One vertex of 4 + 16 = 20 values is enough, because the faces below repeat index 0. What
  // counts for a simplex is the number of indices, not whether they differ.
  Element vertices4{"vertex", PlyFixtures::SampleProperties(4), {std::vector<long double>(20, 1.0L)}};
  const std::string triangles = dir.write(
      "t.ply", PlyFixtures::PlyBytes("binary_big_endian", {vertices4, PlyFixtures::Faces({{0, 0, 0}})}));
  const std::string quads = dir.write(
      "q.ply", PlyFixtures::PlyBytes("binary_big_endian", {vertices4, PlyFixtures::Faces({{0, 0, 0, 0}})}));
  std::vector<Vertex<4>> read4;
  std::vector<std::array<int, 3>> simplices;
  // Dimension 2 asks for three indices per face, and the returned 2 is the code for big endian.
  EXPECT_EQ(Orvel::PLY::ReadSimplices<2>(triangles, SampleFactory<4>(), read4, simplices), 2);
  EXPECT_EQ(simplices.size(), 1u);
  EXPECT_EQ(ExceptionText([&] { Orvel::PLY::ReadSimplices<2>(quads, SampleFactory<4>(), read4, simplices); }),
            "[EXCEPTION] Tamber/Ply (Line 487)\n            Orvel::PLY::ReadSimplices\n"
            "            Expected polygon with 3 vertices");
}

TEST(PlyTest, ScalarVertexIndicesAreRefused) {
  // A header declaring the indices as a scalar must not make the helper read a pointer from a number.
  TempDir dir;
  // The name is the one the reader looks for, so the refusal comes from the declaration and not
  // from a missing property.
  const Element scalar{"face", {{"int", "vertex_indices", ""}}, {{7}}};
  const std::string path = dir.write("f.ply", PlyFixtures::PlyBytes("ascii", {SampleVertices(1), scalar}));
  std::vector<Vertex<3>> vertices;
  std::vector<std::vector<int>> polygons;
  // This error ends the process instead of throwing, so ExceptionText could not catch it. The exit
  // test runs the call in a child process and compares what it prints to stderr.
  EXPECT_EXIT(
      Orvel::PLY::ReadPolygons(path, SampleFactory<3>(), vertices, polygons), testing::ExitedWithCode(1),
      "^\\[ERROR\\] Tamber/PlyFile .*Property 'vertex_indices' of element 'face' is declared as a scalar "
      "but must be a list\n$");
}
