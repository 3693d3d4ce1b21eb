/*
 * Checks the transform that centres a sample set's bounding box in the unit cube and shrinks it by
 * a scale factor. Two-corner boxes are mapped through the resulting matrix and compared with
 * hand-computed positions. Inputs that leave no usable scale must end the process with code 1 and
 * a message.
 */
#include "Wendelgrid/ToUnitCube.h"

#include <gtest/gtest.h>

using Orvel::Point;
using Orvel::XForm;
using Orvel::Wendel::ToUnitCube;

namespace {

std::vector<Sample<3>> Box3(double x, double y, double z) {
  std::vector<Sample<3>> samples(2);
  samples[1].first[0] = x;
  samples[1].first[1] = y;
  samples[1].first[2] = z;
  return samples;
}

} // namespace

TEST(ToUnitCubeTest, CentresAndScalesTheBox) {
  // [0,10] x [0,5] x [0,2] with scale 1: x onto [0,1], y onto [0.25,0.75], z onto [0.4,0.6].
  const std::vector<Sample<3>> samples = Box3(10, 5, 2);
  // The longest side sets s = 1 / 10 = 0.1 for every axis; with centre (5, 2.5, 1) the
  // translations are 0, 0.25 and 0.4.
  const XForm<double, 4> t(ToUnitCube<3>(samples, samples.size(), 1.0));
  const Point<double, 3> low = t * samples[0].first, high = t * samples[1].first;
  EXPECT_EQ(low[0], 0.0);
  EXPECT_EQ(high[0], 1.0);
  EXPECT_EQ(low[1], 0.25);
  EXPECT_EQ(high[1], 0.75);
  EXPECT_DOUBLE_EQ(low[2], 0.4);
  // The matrix products carry their rounding: 2 maps to 0.6000000000000001, not 0.6.
  EXPECT_EQ(high[2], 0.6000000000000001);
  // The entries: diagonal s, translation 0.5 - s c, last row (0, ..., 0, 1).
  EXPECT_EQ(t(0, 0), 0.1);
  EXPECT_EQ(t(3, 3), 1.0);
  EXPECT_EQ(t(3, 0), 0.0);
}

TEST(ToUnitCubeTest, DefaultScaleLeavesAMargin) {
  std::vector<Sample<4>> samples(2);
  for (unsigned int d = 0; d < 4; d++) samples[1].first[d] = 1;
  const XForm<double, 5> t(ToUnitCube<4>(samples, samples.size(), 1.1));
  const Point<double, 4> low = t * samples[0].first, high = t * samples[1].first;
  for (unsigned int d = 0; d < 4; d++) {
    // Centre 0.5 and s = 1 / 1.1 put the corners near 0.045 and 0.955.
    EXPECT_NEAR(low[d], 0.5 - 0.5 / 1.1, 1e-15);
    EXPECT_NEAR(high[d], 0.5 + 0.5 / 1.1, 1e-15);
  }
}

TEST(ToUnitCubeTest, FlatBoxIsOrdinaryInput) {
  const std::vector<Sample<3>> samples = Box3(2, 1, 0);
  const XForm<double, 4> t(ToUnitCube<3>(samples, samples.size(), 1.0));
  // The zero z extent is harmless because s comes from the longest side, 2.
  EXPECT_EQ((t * samples[1].first)[2], 0.5);
}

TEST(ToUnitCubeDeathTest, RefusesInputWithoutATransform) {
  const std::vector<Sample<3>> none;
  EXPECT_EXIT(ToUnitCube<3>(none, 0, 1.1), testing::ExitedWithCode(1),
              "Wendelgrid/Wendel \\(Line 103\\)\n.*Orvel::Wendel::ToUnitCube\n.*Expected some samples: 0");
  // Both samples sit at the origin, so no side is left to divide by.
  const std::vector<Sample<3>> onePoint = Box3(0, 0, 0);
  EXPECT_EXIT(ToUnitCube<3>(onePoint, 2, 1.1), testing::ExitedWithCode(1), "All samples lie at one point");
  const std::vector<Sample<3>> box = Box3(1, 1, 1);
  // 1e-320 is subnormal: it is positive, but its reciprocal overflows to infinity.
  for (double scale : {0.0, -0.0, 1e-320, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EXIT(ToUnitCube<3>(box, 2, scale), testing::ExitedWithCode(1), "No unit-cube transform") << scale;
  // A finite box whose scaled extent overflows.
  const std::vector<Sample<3>> huge = Box3(1e308, 0, 0);
  EXPECT_EXIT(ToUnitCube<3>(huge, 2, 10), testing::ExitedWithCode(1), "No unit-cube transform");
}
