#pragma once

#include "Include/Sample.h"
#include "Tamber/Matrix.h"

#include <vector>

namespace Orvel::Wendel {

/// The affine transform that centres the samples' bounding box in the unit cube and scales it so that its
/// longest side E spans 1 / scale of the cube: p -> s (p - c) + 0.5 with s = 1 / (E scale) and c the box's
/// centre. Built as the product translate(0.5) * scale(s) * translate(-c), so its entries carry exactly
/// the rounding of those products.
/// Ends the process with an "[ERROR]" when there are no samples, when they all lie at one point (E = 0),
/// or when E * scale or s is not finite or s is 0 (no usable transform exists then).
template <unsigned int D>
Matrix<double, D + 1, D + 1> ToUnitCube(const std::vector<Sample<D>>& samples, size_t count, double scale);

extern template Matrix<double, 4, 4> ToUnitCube<3>(const std::vector<Sample<3>>&, size_t, double);
extern template Matrix<double, 5, 5> ToUnitCube<4>(const std::vector<Sample<4>>&, size_t, double);

} // namespace Orvel::Wendel
