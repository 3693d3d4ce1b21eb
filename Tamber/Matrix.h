#pragma once

#include "Tamber/Point.h"

#include <cmath>

namespace Orvel {

/// Empty base marking a type as a vector space over Real; the operators live in the element type.
template <typename Real, typename Element>
struct VectorSpace {};

/// The one polymorphic base of the matrices: it declares the two virtual operations (in this slot order)
/// and owns the virtual-table pointer.
template <typename Real, typename Element>
struct Algebra : public VectorSpace<Real, Element> {
  /// Every entry 0, then every diagonal entry 1.
  virtual void setIdentity() = 0;
  /// this = this * b, computed from a copy of the old entries of this; b must be another object.
  virtual void rightMultiply(const Element& b) = 0;

protected:
  Algebra() = default;
  Algebra(const Algebra&) = default;
  Algebra& operator=(const Algebra&) = default;
  ~Algebra() = default;
};

/// Empty base marking a type as an inner-product space (the Frobenius inner product for matrices).
template <typename Real, typename Element>
struct InnerProductSpace : public VectorSpace<Real, Element> {};

/// A square dense matrix of fixed size N (2 to 5), stored column by column: entry (row r, column c) is
/// entries[c * N + r], in memory and wherever the system copies or writes a matrix entry by entry.
/// A plain value apart from its virtual-table pointer: no operation allocates.
template <typename Real, unsigned int Rows, unsigned int Cols>
struct Matrix : public Algebra<Real, Matrix<Real, Rows, Cols>>,
                public InnerProductSpace<Real, Matrix<Real, Rows, Cols>> {
  static_assert(Rows == Cols, "only square matrices exist");
  static_assert(Rows >= 2 && Rows <= 5, "matrix sizes 2 to 5");
  static constexpr unsigned int N = Rows;

  Real entries[N * N];

  /// All entries zero.
  Matrix() : entries{} {}
  Matrix(const Matrix& m) : Algebra<Real, Matrix>(), InnerProductSpace<Real, Matrix>() { *this = m; }
  /// Copies the N*N entries; the dynamic type of the destination stays what it is.
  Matrix& operator=(const Matrix& m) {
    for (unsigned int i = 0; i < N * N; i++) entries[i] = m.entries[i];
    return *this;
  }
  virtual ~Matrix() = default;

  Real& operator()(unsigned int row, unsigned int col) { return entries[col * N + row]; }
  const Real& operator()(unsigned int row, unsigned int col) const { return entries[col * N + row]; }

  void setIdentity() override {
    for (unsigned int i = 0; i < N * N; i++) entries[i] = 0;
    for (unsigned int i = 0; i < N; i++) (*this)(i, i) = 1.0;
  }

  void rightMultiply(const Matrix& b) override {
    const Matrix a = *this;
    *this = a * b;
  }

  /// result(r, c) = sum over k = 0, 1, ..., N-1 of a(r, k) * b(k, c), the sum starting from 0.
  friend Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix result;
    for (unsigned int r = 0; r < N; r++)
      for (unsigned int c = 0; c < N; c++) {
        Real sum = 0;
        for (unsigned int k = 0; k < N; k++) sum += a(r, k) * b(k, c);
        result(r, c) = sum;
      }
    return result;
  }

  /// (M v)_r = sum over c of M(r, c) * v_c.
  Point<Real, N> operator*(const Point<Real, N>& v) const {
    Point<Real, N> result;
    for (unsigned int r = 0; r < N; r++) {
      Real sum = 0;
      for (unsigned int c = 0; c < N; c++) sum += (*this)(r, c) * v[c];
      result[r] = sum;
    }
    return result;
  }

  Matrix& operator+=(const Matrix& m) {
    for (unsigned int i = 0; i < N * N; i++) entries[i] += m.entries[i];
    return *this;
  }
  Matrix& operator*=(Real s) {
    for (unsigned int i = 0; i < N * N; i++) entries[i] *= s;
    return *this;
  }
  Matrix operator+(const Matrix& m) const { return Matrix(*this) += m; }
  Matrix operator*(Real s) const { return Matrix(*this) *= s; }

  /// Frobenius inner product: the sum of a_i * b_i over the entries in storage order, starting from 0.
  static Real innerProduct(const Matrix& a, const Matrix& b) {
    Real sum = 0;
    for (unsigned int i = 0; i < N * N; i++) sum += a.entries[i] * b.entries[i];
    return sum;
  }

  /// Gauss-Jordan inverse with partial pivoting. For each column j the pivot is the row K >= j of
  /// largest |W(K, j)| (a later row wins only when strictly larger); an exactly zero pivot fails the
  /// inversion (success = false, all-zero result), any other pivot is used. Each step applies the
  /// elementary matrix E (pivot row moved to row j and scaled to 1, column j cleared elsewhere) as
  /// W = E W and R = E R with full products, so the rounding is that of the products above.
  Matrix inverse(bool& success) const {
    Matrix work = *this;
    Matrix result;
    result.setIdentity();
    for (unsigned int j = 0; j < N; j++) {
      unsigned int pivotRow = j;
      Real pivotMagnitude = std::fabs(work(j, j));
      for (unsigned int k = j + 1; k < N; k++)
        if (std::fabs(work(k, j)) > pivotMagnitude) {
          pivotRow = k;
          pivotMagnitude = std::fabs(work(k, j));
        }
      if (pivotMagnitude == 0) {
        success = false;
        return Matrix();
      }
      const Real m = 1 / work(pivotRow, j);
      Matrix e;
      e.setIdentity();
      const unsigned int K = pivotRow;
      if (K != j) {
        for (unsigned int r = 0; r < N; r++)
          if (r != j && r != K) e(r, K) = -work(r, j) * m;
        e(K, K) = -work(j, j) * m;
        e(j, K) = m;
        e(K, j) = 1;
        e(j, j) = 0;
      } else {
        for (unsigned int r = 0; r < N; r++)
          if (r != j) e(r, j) = -work(r, j) * m;
        e(j, j) = m;
      }
      work = e * work;
      result = e * result;
    }
    success = true;
    return result;
  }
};

/// An affine transform of points of N-1 coordinates, held as an N x N matrix (N = 4 for D = 3, 5 for
/// D = 4): the upper-left block is the linear part, the last column's first N-1 entries the translation.
template <typename Real, unsigned int N>
struct XForm : public Matrix<Real, N, N> {
  XForm() = default;
  XForm(const Matrix<Real, N, N>& m) : Matrix<Real, N, N>(m) {}

  /// The homogeneous transform: q_r = sum_c M(r, c) p_c + M(r, N-1), w likewise from the last row,
  /// result q / w (w is exactly 1 for the affine transforms of the system).
  Point<Real, N - 1> operator*(const Point<Real, N - 1>& p) const {
    const Matrix<Real, N, N>& m = *this;
    Point<Real, N - 1> q;
    for (unsigned int r = 0; r < N - 1; r++) {
      Real sum = 0;
      for (unsigned int c = 0; c < N - 1; c++) sum += m(r, c) * p[c];
      q[r] = sum + m(r, N - 1);
    }
    Real w = 0;
    for (unsigned int c = 0; c < N - 1; c++) w += m(N - 1, c) * p[c];
    w += m(N - 1, N - 1);
    for (unsigned int r = 0; r < N - 1; r++) q[r] /= w;
    return q;
  }
  using Matrix<Real, N, N>::operator*;
};

} // namespace Orvel
