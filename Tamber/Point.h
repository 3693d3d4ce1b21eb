#pragma once

#include <ostream>

namespace Orvel {

/// A point (or vector) of Dim coordinates: sample positions use double coordinates, grid positions of
/// functions and cells use signed 32-bit int coordinates. A plain value: no heap memory, copied freely.
/// @tparam Real coordinate type
/// @tparam Dim number of coordinates
/// @tparam _Real equals Real in every instance of the system
template <typename Real, unsigned int Dim, typename _Real = Real>
struct Point {
  Real coords[Dim];

  /// All coordinates zero.
  Point() : coords{} {}

  Real& operator[](unsigned int d) { return coords[d]; }
  const Real& operator[](unsigned int d) const { return coords[d]; }

  Point& operator+=(const Point& p) {
    for (unsigned int d = 0; d < Dim; d++) coords[d] += p.coords[d];
    return *this;
  }
  Point& operator-=(const Point& p) {
    for (unsigned int d = 0; d < Dim; d++) coords[d] -= p.coords[d];
    return *this;
  }
  Point& operator*=(Real s) {
    for (unsigned int d = 0; d < Dim; d++) coords[d] *= s;
    return *this;
  }
  Point& operator/=(Real s) {
    for (unsigned int d = 0; d < Dim; d++) coords[d] /= s;
    return *this;
  }
  Point operator+(const Point& p) const { return Point(*this) += p; }
  Point operator-(const Point& p) const { return Point(*this) -= p; }
  Point operator*(Real s) const { return Point(*this) *= s; }
  Point operator/(Real s) const { return Point(*this) /= s; }

  /// Dot product, summed in coordinate order from 0.
  static Real Dot(const Point& a, const Point& b) {
    Real sum = 0;
    for (unsigned int d = 0; d < Dim; d++) sum += a.coords[d] * b.coords[d];
    return sum;
  }
  Real squareNorm() const { return Dot(*this, *this); }

  bool operator==(const Point& p) const {
    for (unsigned int d = 0; d < Dim; d++)
      if (coords[d] != p.coords[d]) return false;
    return true;
  }
  bool operator!=(const Point& p) const { return !(*this == p); }

  /// Lexicographic order, coordinate 0 most significant (the order the hat basis numbers positions in).
  bool operator<(const Point& p) const {
    for (unsigned int d = 0; d < Dim; d++)
      if (coords[d] != p.coords[d]) return coords[d] < p.coords[d];
    return false;
  }
  bool operator<=(const Point& p) const { return !(p < *this); }
};

/// Text form "( c0 , c1 , ... )" with the stream's default number format; messages print points this way.
template <typename Real, unsigned int Dim, typename _Real>
std::ostream& operator<<(std::ostream& stream, const Point<Real, Dim, _Real>& p) {
  stream << "( ";
  for (unsigned int d = 0; d < Dim; d++) {
    if (d) stream << " , ";
    stream << p.coords[d];
  }
  return stream << " )";
}

} // namespace Orvel
