/*
 * Maps declared value types to PLY codes and holds the compiled bodies of the double vertex
 * factories that the header declares extern.
 */
#include "Tamber/PlyVertexData.inl"

namespace Orvel {
namespace VertexFactory {

int ToPlyType(FileValueType type) {
  switch (type) {
  case CHAR:
    return Halden::PLY_CHAR;
  case UNSIGNED_CHAR:
    return Halden::PLY_UCHAR;
  case INT:
    return Halden::PLY_INT;
  case UNSIGNED_INT:
    return Halden::PLY_UINT;
  case FLOAT:
    return Halden::PLY_FLOAT;
  case DOUBLE:
    return Halden::PLY_DOUBLE;
  }
  // Reached only by a value outside the enumerators, such as a cast 6.
  ExitWithError(Internal::kFile, 39, "Orvel::VertexFactory::ToPlyType", "Unrecognized type: ", int(type));
}

// Each instantiation pairs with an extern declaration in the header; keep both lists equal.
template struct VertexIO<double>;
template struct PositionFactory<double, 3>;
template struct PositionFactory<double, 4>;
template struct MatrixFactory<double, 3, 3>;
template struct MatrixFactory<double, 4, 4>;
template struct Factory<double, PositionFactory<double, 3>, MatrixFactory<double, 3, 3>>;
template struct Factory<double, PositionFactory<double, 4>, MatrixFactory<double, 4, 4>>;

} // namespace VertexFactory
} // namespace Orvel
