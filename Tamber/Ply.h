#pragma once

#include "Tamber/PlyFile.h"
#include "Tamber/PlyVertexData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The PLY reading helpers: the only users of the reader. They raise Orvel::Exception for files they
/// cannot read and catch nothing, so the reader's errors and conversion failures pass to the caller.
namespace Orvel {
namespace PLY {

/// The source label of the helpers' reports.
inline constexpr const char* kPlyFile = "Tamber/Ply";

/// The record a face is read into: the list count, then the pointer to the reader's C-allocated array
/// of indices.
struct FaceRecord {
  int32_t nr_vertices = 0;
  uint32_t* vertices = nullptr;
};

/// The property request for the faces' "vertex_indices" (uint items, int count, in a FaceRecord). Only
/// its memory types and offsets matter: the reader converts from whatever types the file declares.
extern const Halden::PlyPropertySpec FaceIndicesProperty;

/// The properties of the file's "vertex" element, in declaration order (empty when it has no instances
/// or no such element exists), read from the header alone; writes the format code. Throws
/// "could not read ply file: " for a header the reader rejects, and "could not get element description
/// for: " for an element with instances but without properties.
std::vector<Halden::PlyPropertySpec> ReadVertexHeader(const std::string& fileName, int& format);

/// Where the vertices of a file go as they are read: `begin` once with the vertex count, before the first
/// vertex, then `take` for each vertex in file order with its index. The vertex passed to `take` lives
/// only for the call, so a receiver that converts the vertices keeps one array, not two.
template <typename Vertex>
class VertexSink {
public:
  virtual void begin(size_t count) = 0;
  virtual void take(size_t index, const Vertex& vertex) = 0;

protected:
  VertexSink() = default;
  VertexSink(const VertexSink&) = default;
  VertexSink& operator=(const VertexSink&) = default;
  ~VertexSink() = default;
};

/// Reads the whole file: every vertex through the factory into the sink (properties the file lacks keep
/// the factory's zero), every face's indices in file order, every other element read and dropped.
/// Elements are taken in header order, whatever it is. Returns the format code.
template <typename VertexFactoryType>
int ReadPolygons(const std::string& fileName, const VertexFactoryType& factory,
                 VertexSink<typename VertexFactoryType::VertexType>& vertices,
                 std::vector<std::vector<int>>& polygons);

/// Reads the whole file: every vertex through the factory (properties the file lacks keep the factory's
/// zero), every face's indices in file order, every other element read and dropped. Elements are taken
/// in header order, whatever it is. Returns the format code.
template <typename VertexFactoryType>
int ReadPolygons(const std::string& fileName, const VertexFactoryType& factory,
                 std::vector<typename VertexFactoryType::VertexType>& vertices,
                 std::vector<std::vector<int>>& polygons);

/// ReadPolygons with faces of exactly K + 1 indices each (K = 1: edges, K = 2: triangles); any other
/// face throws "Expected polygon with " K + 1 " vertices" before anything is copied. Indices are not
/// compared with the number of vertices.
template <unsigned int K, typename VertexFactoryType>
int ReadSimplices(const std::string& fileName, const VertexFactoryType& factory,
                  std::vector<typename VertexFactoryType::VertexType>& vertices,
                  std::vector<std::array<int, K + 1>>& simplices);

/// ReadSimplices with the vertices going into a sink.
template <unsigned int K, typename VertexFactoryType>
int ReadSimplices(const std::string& fileName, const VertexFactoryType& factory,
                  VertexSink<typename VertexFactoryType::VertexType>& vertices,
                  std::vector<std::array<int, K + 1>>& simplices);

extern template int ReadPolygons(const std::string&, const VertexFactory::PositionMatrixFactory<3>&,
                                 std::vector<VertexFactory::PositionMatrixFactory<3>::VertexType>&,
                                 std::vector<std::vector<int>>&);
extern template int ReadPolygons(const std::string&, const VertexFactory::PositionMatrixFactory<4>&,
                                 std::vector<VertexFactory::PositionMatrixFactory<4>::VertexType>&,
                                 std::vector<std::vector<int>>&);
extern template int ReadSimplices<1>(const std::string&, const VertexFactory::PositionMatrixFactory<3>&,
                                     std::vector<VertexFactory::PositionMatrixFactory<3>::VertexType>&,
                                     std::vector<std::array<int, 2>>&);
extern template int ReadSimplices<2>(const std::string&, const VertexFactory::PositionMatrixFactory<4>&,
                                     std::vector<VertexFactory::PositionMatrixFactory<4>::VertexType>&,
                                     std::vector<std::array<int, 3>>&);
extern template int ReadSimplices<1>(const std::string&, const VertexFactory::PositionMatrixFactory<3>&,
                                     VertexSink<VertexFactory::PositionMatrixFactory<3>::VertexType>&,
                                     std::vector<std::array<int, 2>>&);
extern template int ReadSimplices<2>(const std::string&, const VertexFactory::PositionMatrixFactory<4>&,
                                     VertexSink<VertexFactory::PositionMatrixFactory<4>::VertexType>&,
                                     std::vector<std::array<int, 3>>&);

} // namespace PLY
} // namespace Orvel
