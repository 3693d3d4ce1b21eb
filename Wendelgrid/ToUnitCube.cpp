/*
 * Finds the samples' bounding box in one pass, derives a single scale factor from its longest
 * side, and multiplies three homogeneous matrices into the returned transform. The samples are
 * only read, so applying the result is left to the caller. Unusable input ends the process before
 * any matrix is built.
 */
#include "Wendelgrid/ToUnitCube.h"

#include "Tamber/Message.h"

#include <cmath>

namespace Orvel::Wendel {

namespace {
/// The fitting to the unit cube is part of the reconstruction set-up, whose reports carry this label.
constexpr const char* kFile = "Wendelgrid/Wendel";
} // namespace

template <unsigned int D>
Matrix<double, D + 1, D + 1> ToUnitCube(const std::vector<Sample<D>>& samples, size_t count, double scale) {
  static_assert(D == 3 || D == 4, "samples exist for D = 3 and D = 4");
  if (count == 0) ExitWithError(kFile, 103, "Orvel::Wendel::ToUnitCube", "Expected some samples: ", count);

  Point<double, D> lower = samples[0].first, upper = samples[0].first;
  for (size_t i = 1; i < count; i++)
    for (unsigned int d = 0; d < D; d++) {
      lower[d] = std::min(lower[d], samples[i].first[d]);
      upper[d] = std::max(upper[d], samples[i].first[d]);
    }
  double extent = 0;
  Point<double, D> centre;
  for (unsigned int d = 0; d < D; d++) {
    extent = std::max(extent, upper[d] - lower[d]);
    centre[d] = (lower[d] + upper[d]) / 2;
  }
  if (!(extent > 0))
    ExitWithError(kFile, __LINE__, "Orvel::Wendel::ToUnitCube",
                  "All samples lie at one point: the bounding box has no extent");
  // One factor for all axes keeps the proportions: sides 4, 2, 1 with scale 1.25 give 1 / 5 = 0.2,
  // so the longest side spans 0.8.
  const double scaledExtent = extent * scale;
  const double factor = 1 / scaledExtent;
  // A scale of 0 gives an infinite factor; an overflowing product is infinite itself.
  if (!std::isfinite(scaledExtent) || !std::isfinite(factor) || factor == 0)
    ExitWithError(kFile, __LINE__, "Orvel::Wendel::ToUnitCube",
                  "No unit-cube transform for a bounding box of extent ", extent, " and scale ", scale);

  Matrix<double, D + 1, D + 1> toCentre, scaling, toOrigin;
  toCentre.setIdentity();
  scaling.setIdentity();
  toOrigin.setIdentity();
  for (unsigned int d = 0; d < D; d++) {
    toCentre(d, D) = 0.5;
    scaling(d, d) = factor;
    toOrigin(d, D) = -centre[d];
  }
  // The rightmost matrix acts first, so the box's centre is already at the origin when the scaling
  // runs.
  return toCentre * scaling * toOrigin;
}

template Matrix<double, 4, 4> ToUnitCube<3>(const std::vector<Sample<3>>&, size_t, double);
template Matrix<double, 5, 5> ToUnitCube<4>(const std::vector<Sample<4>>&, size_t, double);

} // namespace Orvel::Wendel
