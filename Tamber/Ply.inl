// Bodies of the PLY reading helpers; included by Tamber/Ply.cpp, which instantiates them.
#include "Tamber/Ply.h"

#include "Tamber/Message.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Orvel {
namespace PLY {

namespace Internal {
/// Releases a face's index array when the read ends early (an error or conversion failure thrown from
/// the reader after the array was handed over).
struct FaceRecordGuard {
  FaceRecord& face;
  ~FaceRecordGuard() { std::free(face.vertices); }
};

/// The sink that keeps every vertex in a list, in file order.
template <typename Vertex>
class VertexList final : public VertexSink<Vertex> {
public:
  VertexList(std::vector<Vertex>& vertices, const Vertex& zero) : vertices(vertices), zero(zero) {}
  void begin(size_t count) override { vertices.resize(count, zero); }
  void take(size_t index, const Vertex& vertex) override { vertices[index] = vertex; }

private:
  std::vector<Vertex>& vertices;
  const Vertex& zero;
};
} // namespace Internal

template <typename VertexFactoryType>
int ReadPolygons(const std::string& fileName, const VertexFactoryType& factory,
                 std::vector<typename VertexFactoryType::VertexType>& vertices,
                 std::vector<std::vector<int>>& polygons) {
  const typename VertexFactoryType::VertexType zero = factory.newVertex();
  Internal::VertexList<typename VertexFactoryType::VertexType> list(vertices, zero);
  return ReadPolygons(fileName, factory, list, polygons);
}

template <typename VertexFactoryType>
int ReadPolygons(const std::string& fileName, const VertexFactoryType& factory,
                 VertexSink<typename VertexFactoryType::VertexType>& vertices,
                 std::vector<std::vector<int>>& polygons) {
  std::vector<std::string> elementNames;
  int format;
  float version;
  std::unique_ptr<Halden::PlyFile> ply = Halden::PlyFile::Read(fileName, elementNames, format, version);
  if (!ply) ThrowException(kPlyFile, 312, "Orvel::PLY::ReadPolygons", "could not read ply file: ", fileName);

  for (const std::string& name : elementNames) {
    uint64_t count = 0;
    const std::vector<Halden::PlyPropertySpec> properties = ply->get_element_description(name, count);
    if (count == 0) continue;
    if (properties.empty()) {
      ply.reset();
      ThrowException(kPlyFile, 329, "Orvel::PLY::ReadPolygons",
                     "could not get element description for: ", name);
    }
    if (name == "vertex") {
      // A property the file lacks is simply not read: the vertex keeps the factory's zero there.
      for (unsigned int i = 0; i < factory.plyReadCount(); i++)
        ply->request_property(name, factory.isStaticLayout() ? factory.plyStaticReadProperty(i)
                                                             : factory.plyReadProperty(i));
      vertices.begin(size_t(count));
      // Every vertex is read into the same zero vertex: the reader writes the same requested properties
      // each time and never the ones the file lacks, so those stay zero.
      typename VertexFactoryType::VertexType vertex = factory.newVertex();
      if (factory.isStaticLayout()) {
        for (size_t j = 0; j < size_t(count); j++) {
          ply->get_element(&vertex);
          vertices.take(j, vertex);
        }
      } else {
        std::vector<char> flat(factory.flatSize());
        for (size_t j = 0; j < size_t(count); j++) {
          ply->get_element(flat.data());
          factory.fromFlat(flat.data(), vertex);
          vertices.take(j, vertex);
        }
      }
    } else if (name == "face") {
      ply->request_property(name, FaceIndicesProperty);
      polygons.resize(size_t(count));
      FaceRecord face;
      Internal::FaceRecordGuard guard{face};
      for (std::vector<int>& polygon : polygons) {
        // A fresh record per face: a face whose indices the reader does not store (no "vertex_indices")
        // comes out empty instead of repeating or freeing the previous face's array.
        face = FaceRecord();
        ply->get_element(&face);
        // The reader refuses negative stored counts; the test keeps the size below from wrapping.
        const size_t size = face.nr_vertices > 0 ? size_t(face.nr_vertices) : 0;
        polygon.resize(size);
        if (size) std::memcpy(polygon.data(), face.vertices, size * sizeof(uint32_t)); // bit for bit
        std::free(face.vertices);
        face.vertices = nullptr;
      }
    } else {
      ply->get_other_element(name, count);
    }
  }
  return format;
}

template <unsigned int K, typename VertexFactoryType>
int ReadSimplices(const std::string& fileName, const VertexFactoryType& factory,
                  std::vector<typename VertexFactoryType::VertexType>& vertices,
                  std::vector<std::array<int, K + 1>>& simplices) {
  const typename VertexFactoryType::VertexType zero = factory.newVertex();
  Internal::VertexList<typename VertexFactoryType::VertexType> list(vertices, zero);
  return ReadSimplices<K>(fileName, factory, list, simplices);
}

template <unsigned int K, typename VertexFactoryType>
int ReadSimplices(const std::string& fileName, const VertexFactoryType& factory,
                  VertexSink<typename VertexFactoryType::VertexType>& vertices,
                  std::vector<std::array<int, K + 1>>& simplices) {
  std::vector<std::vector<int>> polygons;
  const int format = ReadPolygons(fileName, factory, vertices, polygons);
  for (const std::vector<int>& polygon : polygons)
    if (polygon.size() != K + 1)
      ThrowException(kPlyFile, 487, "Orvel::PLY::ReadSimplices", "Expected polygon with ", K + 1,
                     " vertices");
  simplices.resize(polygons.size());
  for (size_t i = 0; i < polygons.size(); i++)
    for (unsigned int k = 0; k <= K; k++) simplices[i][k] = polygons[i][k];
  return format;
}

} // namespace PLY
} // namespace Orvel
