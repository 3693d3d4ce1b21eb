#pragma once

#include <array>
#include <string>
#include <type_traits>
#include <utility>

namespace Orvel::ParameterPack {

/// A list of compile-time values, one per dimension where it gives the reach of a neighbour window
/// (Orvel::RegularTreeNode's keys take their left and right radii as two such packs).
/// @code
///   using Radii = Pack<unsigned int, 1, 2, 3>;
///   static_assert(Radii::Size == 3 && Radii::Get<1>() == 2, "");
///   unsigned int r = Radii::Values[2];                     // 3, also usable at run time
/// @endcode
/// @tparam T the value type; the system's packs are all unsigned int
template <typename T, T... Values_>
struct Pack {
  /// Number of values in the pack.
  static constexpr unsigned int Size = sizeof...(Values_);
  /// The values in order, for loops that run over them.
  static constexpr std::array<T, sizeof...(Values_)> Values = {{Values_...}};

  /// Value k of the pack (k below Size), a constant expression.
  template <unsigned int k>
  static constexpr T Get() {
    static_assert(k < Size, "pack index out of range");
    return Values[k];
  }

  /// The type's name as messages print it: "struct Orvel::ParameterPack::Pack<unsigned int,1,1,1>".
  static std::string Name() {
    static_assert(std::is_same<T, unsigned int>::value, "messages name unsigned packs only");
    std::string name = "struct Orvel::ParameterPack::Pack<unsigned int";
    for (T value : Values) name += "," + std::to_string(value);
    return name + ">";
  }
};

namespace Internal {
template <typename T, T Value, size_t... Indices>
Pack<T, ((void)Indices, Value)...> RepeatedPack(std::index_sequence<Indices...>);
} // namespace Internal

/// The pack that repeats Value Count times: the radii of a neighbour key that reaches equally far in every
/// dimension (Uniform<3, 1> is Pack<unsigned int, 1, 1, 1>).
template <unsigned int Count, unsigned int Value>
using Uniform = decltype(Internal::RepeatedPack<unsigned int, Value>(std::make_index_sequence<Count>()));

} // namespace Orvel::ParameterPack
