#include "Wendelgrid/Samples.h"

#include "Tamber/Message.h"
#include "Tamber/Ply.h"
#include "Tamber/PlyVertexData.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kFile = "Wendelgrid/Wendelgrid";
} // namespace

std::string GetFileExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  return dot == std::string::npos ? fileName : fileName.substr(dot + 1);
}

void RequirePlyFileName(const std::string& fileName) {
  if (GetFileExtension(fileName) != "ply")
    Orvel::ExitWithError(kFile, 300, "ReadSamples", "Only .ply files supported");
}

template <unsigned int D>
std::vector<Sample<D>> ReadSamples(const std::string& fileName) {
  static_assert(D == 3 || D == 4, "samples have 3 or 4 dimensions");
  using namespace Orvel::VertexFactory;
  RequirePlyFileName(fileName);

  const PositionMatrixFactory<D> factory(PositionFactory<double, D>(DOUBLE),
                                         MatrixFactory<double, D, D>("skew", DOUBLE));
  std::vector<typename PositionMatrixFactory<D>::VertexType> vertices;
  std::vector<std::array<int, D - 1>> simplices; // read and checked, then dropped
  Orvel::PLY::ReadSimplices<D - 2>(fileName, factory, vertices, simplices);

  std::vector<Sample<D>> samples(vertices.size());
  for (size_t i = 0; i < vertices.size(); i++) {
    const Orvel::Point<double, D>& position = vertices[i].template get<0>();
    const Orvel::Matrix<double, D, D>& matrix = vertices[i].template get<1>();
    // A value that is not finite has no place in the unit cube and would later reach integer
    // conversions; the property named is the first such value of the vertex.
    for (unsigned int p = 0; p < factory.plyReadCount(); p++) {
      const double value = p < D ? position[p] : matrix.entries[p - D];
      if (!std::isfinite(value))
        Orvel::ExitWithError(kFile, __LINE__, "ReadSamples", "Vertex ", i,
                             " holds a value that is not finite: ", factory.plyReadProperty(p).name, " = ",
                             value);
    }
    samples[i].first = position;
    samples[i].second = Orvel::Hat::SquareMatrix<double, D, 0>(matrix);
    // Finite entries of opposite sign beyond half the double range overflow in their difference.
    for (unsigned int k = 0; k < samples[i].second.Size; k++)
      if (!std::isfinite(samples[i].second[k]))
        Orvel::ExitWithError(kFile, __LINE__, "ReadSamples", "Vertex ", i,
                             " holds a matrix whose skew part is not finite");
  }
  // Without a single orientation the target field is zero and the solve has nothing to fit; said here
  // rather than after the whole system is built, in the words of the solve's own check.
  const bool oriented = std::any_of(samples.begin(), samples.end(), [](const Sample<D>& sample) {
    for (unsigned int k = 0; k < sample.second.Size; k++)
      if (sample.second[k] != 0) return true;
    return false;
  });
  if (!samples.empty() && !oriented)
    Orvel::ExitWithError(kFile, __LINE__, "ReadSamples",
                         "Target field square norm must be positive and finite: ", 0.0,
                         " (no samples, or samples without orientation)");
  return samples;
}

template std::vector<Sample<3>> ReadSamples<3>(const std::string& fileName);
template std::vector<Sample<4>> ReadSamples<4>(const std::string& fileName);
