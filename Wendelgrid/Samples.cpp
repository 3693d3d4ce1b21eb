#include "Wendelgrid/Samples.h"

#include "Tamber/HugePages.h"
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

namespace {

/// Turns each vertex into its sample as it is read, so that only the samples are kept. The first vertex
/// holding a value that is not finite is remembered, to be reported once the whole file is read, after
/// whatever the reader and the face check have to report.
template <unsigned int D>
class SampleSink final
    : public Orvel::PLY::VertexSink<typename Orvel::VertexFactory::PositionMatrixFactory<D>::VertexType> {
public:
  using Vertex = typename Orvel::VertexFactory::PositionMatrixFactory<D>::VertexType;
  /// The values of a vertex, as many as the factory reads: the position, then the matrix.
  static constexpr unsigned int Values = D + D * D;

  SampleSink(const Orvel::VertexFactory::PositionMatrixFactory<D>& factory, std::vector<Sample<D>>& samples)
      : factory(factory), samples(samples) {}

  /// The whole array is reserved at once and then filled in order, so its huge pages (where the kernel
  /// gives them) are faulted in a few dozen times instead of once per 4 KiB.
  void begin(size_t count) override {
    samples.reserve(count);
    Orvel::AdviseHugePages(samples.data(), samples.capacity() * sizeof(Sample<D>));
  }

  void take(size_t index, const Vertex& vertex) override {
    const Orvel::Point<double, D>& position = vertex.template get<0>();
    const Orvel::Matrix<double, D, D>& matrix = vertex.template get<1>();
    samples.emplace_back(position, Orvel::Hat::SquareMatrix<double, D, 0>(matrix));
    if (failed) return;
    // A value that is not finite has no place in the unit cube and would later reach integer
    // conversions; the property named is the first such value of the vertex.
    for (unsigned int p = 0; p < Values; p++) {
      const double value = p < D ? position[p] : matrix.entries[p - D];
      if (!std::isfinite(value)) {
        fail(index, FirstFailure::VALUE, p, value);
        return;
      }
    }
    // Finite entries of opposite sign beyond half the double range overflow in their difference.
    const Orvel::Hat::SquareMatrix<double, D, 0>& form = samples.back().second;
    for (unsigned int k = 0; k < form.Size; k++)
      if (!std::isfinite(form[k])) {
        fail(index, FirstFailure::SKEW, 0, 0);
        return;
      }
  }

  /// Reports the first vertex that failed, if any.
  void report() const {
    if (!failed) return;
    if (first.kind == FirstFailure::VALUE)
      Orvel::ExitWithError(kFile, __LINE__, "ReadSamples", "Vertex ", first.vertex,
                           " holds a value that is not finite: ",
                           factory.plyReadProperty(first.property).name, " = ", first.value);
    Orvel::ExitWithError(kFile, __LINE__, "ReadSamples", "Vertex ", first.vertex,
                         " holds a matrix whose skew part is not finite");
  }

private:
  struct FirstFailure {
    enum Kind { VALUE, SKEW } kind = VALUE;
    size_t vertex = 0;
    unsigned int property = 0;
    double value = 0;
  };
  void fail(size_t vertex, typename FirstFailure::Kind kind, unsigned int property, double value) {
    failed = true;
    first.kind = kind;
    first.vertex = vertex;
    first.property = property;
    first.value = value;
  }

  const Orvel::VertexFactory::PositionMatrixFactory<D>& factory;
  std::vector<Sample<D>>& samples;
  bool failed = false;
  FirstFailure first;
};

} // namespace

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
  std::vector<Sample<D>> samples;
  SampleSink<D> sink(factory, samples);
  std::vector<std::array<int, D - 1>> simplices; // read and checked, then dropped
  Orvel::PLY::ReadSimplices<D - 2>(fileName, factory, sink, simplices);
  sink.report();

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
