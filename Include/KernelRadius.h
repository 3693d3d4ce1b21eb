#pragma once

#include <type_traits>
#include <utility>

namespace Orvel {

/// The largest radius of the B-spline kernels that splat the density and the 2-forms (`--dRadius`,
/// `--tRadius`): the splatting keys, the B-spline tables and the reports refusing a larger radius use it.
constexpr unsigned int MaxKernelRadius = 4;

/// The kernel radii 0 .. MaxKernelRadius, for the explicit instantiations of the per-radius kernels: an
/// instantiating file defines a macro X of one argument and expands this list with it.
#define WENDELGRID_FOR_EACH_KERNEL_RADIUS(X) X(0) X(1) X(2) X(3) X(4)
static_assert(MaxKernelRadius == 4, "WENDELGRID_FOR_EACH_KERNEL_RADIUS lists the radii 0 to MaxKernelRadius");

namespace Internal {
template <typename F, unsigned int... Radii>
void WithRadius(unsigned int radius, F& f, std::integer_sequence<unsigned int, Radii...>) {
  ((radius == Radii ? (f(std::integral_constant<unsigned int, Radii>()), 0) : 0), ...);
}
} // namespace Internal

/// Turns a radius known at run time into a template argument: calls f(std::integral_constant<unsigned
/// int, R>()) for R = radius, so that one instance of f's body exists per radius 0 .. Max. A radius above
/// Max calls nothing; callers refuse it before.
/// @code
///   WithRadius<MaxKernelRadius>(radius, [&](auto r) { splatCells<decltype(r)::value>(samples); });
/// @endcode
template <unsigned int Max, typename F>
void WithRadius(unsigned int radius, F&& f) {
  Internal::WithRadius(radius, f, std::make_integer_sequence<unsigned int, Max + 1>());
}

} // namespace Orvel
