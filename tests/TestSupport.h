#pragma once

// Defined in a build under the thread sanitizer (GCC names it with a macro, clang with a feature), whose
// runtime owns the fault signals, dies when its allocator runs out of memory and cannot run under tight
// resource limits; the tests of those ends skip there.
#if defined(__SANITIZE_THREAD__)
#define WENDELGRID_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WENDELGRID_THREAD_SANITIZER 1
#endif
#endif

// Small helpers shared by the test areas: the two dimensions for typed tests and points built from
// brace lists.

#include "Tamber/Point.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <type_traits>

/// The dimensions every D-templated part exists for, as a typed-test parameter list.
using Dimensions =
    ::testing::Types<std::integral_constant<unsigned int, 3>, std::integral_constant<unsigned int, 4>>;

namespace TestSupport {

/// A point of D coordinates from a brace list (missing coordinates are 0).
template <unsigned int D, typename Real>
Orvel::Point<Real, D> PointOf(std::initializer_list<Real> values) {
  Orvel::Point<Real, D> p;
  unsigned int d = 0;
  for (Real v : values)
    if (d < D) p[d++] = v;
  return p;
}

/// The point with every coordinate v.
template <unsigned int D>
Orvel::Point<double, D> Uniform(double v) {
  Orvel::Point<double, D> p;
  for (unsigned int d = 0; d < D; d++) p[d] = v;
  return p;
}

} // namespace TestSupport
