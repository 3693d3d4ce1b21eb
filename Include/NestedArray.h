#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace Orvel {

/// A fixed-extent array of N elements of type T on the heap, nested to give several dimensions: the
/// element type of an outer level is the next inner level, so t[i][j][k] follows one pointer per level.
/// Constructing the outermost level allocates the whole table level by level (each element's constructor
/// allocating its own array); the innermost array of plain values (doubles, integers) is left
/// uninitialised, since every builder writes every entry. If an allocation fails, the levels allocated so
/// far are released and std::bad_alloc propagates.
///
/// Copies are deep; assignment between two tables copies element by element into the storage the
/// destination already owns (nothing is reallocated). Moving transfers the storage and leaves the source
/// released (null); a released table may be assigned to or destroyed, not indexed.
/// @code
///   NestedArrayOf<double, 8, 2> E;   // NestedArray<NestedArray<double, 8>, 8>, 8 x 8 doubles
///   E[0][7] = -1.0 / 12;
/// @endcode
/// @tparam T the element type: a plain value or another NestedArray
/// @tparam N the number of elements of this level
template <typename T, unsigned int N>
class NestedArray {
  static_assert(N > 0, "a nested array level holds at least one element");

public:
  using Element = T;
  static constexpr unsigned int Extent = N;

  NestedArray() : values(new T[N]) {}
  ~NestedArray() = default;

  NestedArray(const NestedArray& other) : values(other.values ? new T[N] : nullptr) {
    if (values) copyFrom(other);
  }
  NestedArray(NestedArray&& other) noexcept = default;

  NestedArray& operator=(const NestedArray& other) {
    if (this == &other) return *this;
    if (!other.values) {
      values.reset();
      return *this;
    }
    if (!values) values.reset(new T[N]);
    copyFrom(other);
    return *this;
  }
  NestedArray& operator=(NestedArray&& other) noexcept = default;

  T& operator[](size_t i) { return values[i]; }
  const T& operator[](size_t i) const { return values[i]; }

  /// False once the storage was moved away.
  bool allocated() const { return values != nullptr; }

private:
  void copyFrom(const NestedArray& other) {
    for (unsigned int i = 0; i < N; i++) values[i] = other.values[i];
  }

  std::unique_ptr<T[]> values; ///< the one owning pointer of this level
};

namespace Internal {
template <typename T, unsigned int N, unsigned int Levels>
struct NestedArrayLevels {
  using type = NestedArray<typename NestedArrayLevels<T, N, Levels - 1>::type, N>;
};
template <typename T, unsigned int N>
struct NestedArrayLevels<T, N, 1> {
  using type = NestedArray<T, N>;
};
} // namespace Internal

/// The nested array of `Levels` levels of extent N each over the value type T.
template <typename T, unsigned int N, unsigned int Levels>
using NestedArrayOf = typename Internal::NestedArrayLevels<T, N, Levels>::type;

/// The element of a nested array at one index per level, outermost first (`index[0]` goes to the outer
/// level); for NestedArrayOf<T, N, L> it takes L indices and returns a T.
template <typename T, unsigned int N, typename Index>
T& NestedElement(NestedArray<T, N>& array, const Index* index) {
  return array[size_t(index[0])];
}
template <typename T, unsigned int N, unsigned int M, typename Index>
auto& NestedElement(NestedArray<NestedArray<T, M>, N>& array, const Index* index) {
  return NestedElement(array[size_t(index[0])], index + 1);
}
template <typename T, unsigned int N, typename Index>
const T& NestedElement(const NestedArray<T, N>& array, const Index* index) {
  return array[size_t(index[0])];
}
template <typename T, unsigned int N, unsigned int M, typename Index>
const auto& NestedElement(const NestedArray<NestedArray<T, M>, N>& array, const Index* index) {
  return NestedElement(array[size_t(index[0])], index + 1);
}

} // namespace Orvel
