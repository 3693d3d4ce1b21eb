#pragma once

#include "Tamber/Matrix.h"

#include <array>
#include <cstdint>

namespace Orvel::Hat {

/// One index pair (j, k), k < j, of the strictly triangular entries of a D x D matrix.
struct IndexPair {
  int32_t j;
  int32_t k;
};

/// The index pairs in table order: for j = 0 .. D-1 and, inside, k = 0 .. j-1, the pair (j, k).
template <unsigned int D>
constexpr std::array<IndexPair, D*(D - 1) / 2> MakeIndexPairs() {
  std::array<IndexPair, D*(D - 1) / 2> pairs{};
  unsigned int i = 0;
  for (int32_t j = 0; j < int32_t(D); j++)
    for (int32_t k = 0; k < j; k++) pairs[i++] = IndexPair{j, k};
  return pairs;
}

/// The 2-form type: the D(D-1)/2 independent entries of a skew-symmetric D x D matrix. Entry i belongs to
/// the i-th pair (j, k) of IndexPairs, (1,0), (2,0), (2,1)[, (3,0), (3,1), (3,2)], and is the element at
/// storage position j*D + k of the full Orvel::Matrix (row k, column j); position k*D + j holds its
/// negative. A plain value without virtual functions.
/// @tparam Real always double
/// @tparam D the dimension, 3 or 4
/// @tparam Zero always 0
template <typename Real, unsigned int D, unsigned int Zero>
struct SquareMatrix {
  static_assert(D == 3 || D == 4, "2-forms exist for D = 3 and D = 4");
  static_assert(Zero == 0, "the third argument is 0 wherever the type is used");

  static constexpr unsigned int Size = D * (D - 1) / 2;

  /// The pair table, j ascending from 1, k ascending from 0 to j-1. Fixed at compile time, so it is
  /// complete before any static initialiser or thread can read it.
  static constexpr std::array<IndexPair, Size> IndexPairs = MakeIndexPairs<D>();

  Real v[Size];

  /// The zero 2-form.
  SquareMatrix() : v{} {}

  /// The skew part of m: v[i] = (m at j*D + k - m at k*D + j) * 0.5 for pair i = (j, k).
  explicit SquareMatrix(const Matrix<Real, D, D>& m) {
    for (unsigned int i = 0; i < Size; i++) {
      const IndexPair& p = IndexPairs[i];
      v[i] = (m.entries[p.j * D + p.k] - m.entries[p.k * D + p.j]) * 0.5;
    }
  }

  Real& operator[](unsigned int i) { return v[i]; }
  const Real& operator[](unsigned int i) const { return v[i]; }

  /// The full skew-symmetric matrix: zeros, then for each pair v[i] at j*D + k and -v[i] at k*D + j.
  Matrix<Real, D, D> toMatrix() const {
    Matrix<Real, D, D> m;
    for (unsigned int i = 0; i < Size; i++) {
      const IndexPair& p = IndexPairs[i];
      m.entries[p.j * D + p.k] = v[i];
      m.entries[p.k * D + p.j] = -v[i];
    }
    return m;
  }

  /// Squared Frobenius norm of toMatrix(): twice the sum of the squares of the stored entries.
  Real squareNorm() const {
    const Matrix<Real, D, D> m = toMatrix();
    return Matrix<Real, D, D>::innerProduct(m, m);
  }

  SquareMatrix& operator+=(const SquareMatrix& m) {
    for (unsigned int i = 0; i < Size; i++) v[i] += m.v[i];
    return *this;
  }
  SquareMatrix& operator*=(Real s) {
    for (unsigned int i = 0; i < Size; i++) v[i] *= s;
    return *this;
  }
  SquareMatrix operator+(const SquareMatrix& m) const { return SquareMatrix(*this) += m; }
  SquareMatrix operator*(Real s) const { return SquareMatrix(*this) *= s; }
};

} // namespace Orvel::Hat
