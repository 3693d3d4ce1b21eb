/*
 * Reads a PLY header for the layout of its vertices, defines the request that places a face's
 * index list in a FaceRecord, and compiles the reading templates for the 3- and 4-dimensional
 * position factories.
 */
#include "Tamber/Ply.inl"

#include <cstddef>

namespace Orvel {
namespace PLY {

const Halden::PlyPropertySpec FaceIndicesProperty = [] {
  Halden::PlyPropertySpec spec;
  spec.name = "vertex_indices";
  spec.file_type = Halden::PLY_UINT;
  spec.memory_type = Halden::PLY_UINT;
  // The reader writes the item pointer at this offset and the count at count_offset, so both must
  // follow FaceRecord if its fields change.
  spec.offset = int32_t(offsetof(FaceRecord, vertices));
  // A file that declares this property as a scalar ends the process in request_property.
  spec.is_list = 1;
  spec.count_file_type = Halden::PLY_INT;
  spec.count_memory_type = Halden::PLY_INT;
  spec.count_offset = int32_t(offsetof(FaceRecord, nr_vertices));
  return spec;
}();

std::vector<Halden::PlyPropertySpec> ReadVertexHeader(const std::string& fileName, int& format) {
  std::vector<std::string> elementNames;
  float version;
  std::unique_ptr<Halden::PlyFile> ply = Halden::PlyFile::Read(fileName, elementNames, format, version);
  // Null means a rejected header; a file that cannot be opened has already ended the process
  // inside Read.
  if (!ply)
    ThrowException(kPlyFile, 87, "Orvel::PLY::ReadVertexHeader", "could not read ply file: ", fileName);
  std::vector<Halden::PlyPropertySpec> vertexProperties;
  for (const std::string& name : elementNames) {
    uint64_t count = 0;
    std::vector<Halden::PlyPropertySpec> properties = ply->get_element_description(name, count);
    // Skipped before the check below, so "element edge 0" without properties passes while "element
    // edge 5" without them throws.
    if (count == 0) continue;
    if (properties.empty()) {
      // Closes the file before the report; name stays valid because it lies in elementNames, not
      // in the reader.
      ply.reset();
      ThrowException(kPlyFile, 98, "Orvel::PLY::ReadVertexHeader",
                     "could not get element description for: ", name);
    }
    // No break here: later elements still get their checks, and names are unique, so this inserts
    // at most once.
    if (name == "vertex")
      vertexProperties.insert(vertexProperties.end(), properties.begin(), properties.end());
  }
  return vertexProperties;
}

// Each extern template in Ply.h needs its matching instantiation here, or callers fail to link.
template int ReadPolygons(const std::string&, const VertexFactory::PositionMatrixFactory<3>&,
                          std::vector<VertexFactory::PositionMatrixFactory<3>::VertexType>&,
                          std::vector<std::vector<int>>&);
template int ReadPolygons(const std::string&, const VertexFactory::PositionMatrixFactory<4>&,
                          std::vector<VertexFactory::PositionMatrixFactory<4>::VertexType>&,
                          std::vector<std::vector<int>>&);
// K = 1 gives edges of K + 1 = 2 indices.
template int ReadSimplices<1>(const std::string&, const VertexFactory::PositionMatrixFactory<3>&,
                              std::vector<VertexFactory::PositionMatrixFactory<3>::VertexType>&,
                              std::vector<std::array<int, 2>>&);
template int ReadSimplices<2>(const std::string&, const VertexFactory::PositionMatrixFactory<4>&,
                              std::vector<VertexFactory::PositionMatrixFactory<4>::VertexType>&,
                              std::vector<std::array<int, 3>>&);
template int ReadSimplices<1>(const std::string&, const VertexFactory::PositionMatrixFactory<3>&,
                              VertexSink<VertexFactory::PositionMatrixFactory<3>::VertexType>&,
                              std::vector<std::array<int, 2>>&);
template int ReadSimplices<2>(const std::string&, const VertexFactory::PositionMatrixFactory<4>&,
                              VertexSink<VertexFactory::PositionMatrixFactory<4>::VertexType>&,
                              std::vector<std::array<int, 3>>&);

} // namespace PLY
} // namespace Orvel
