#pragma once

#include "Tamber/Matrix.h"
#include "Tamber/PlyFile.h"
#include "Tamber/Point.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Orvel {

/// A vertex made of several parts held side by side, in the order given (for the samples: the position
/// point, then the matrix).
/// @tparam Real the value type of the parts
template <typename Real, typename... Parts>
struct VectorTypeUnion {
  std::tuple<Parts...> parts;

  template <unsigned int I>
  typename std::tuple_element<I, std::tuple<Parts...>>::type& get() {
    return std::get<I>(parts);
  }
  template <unsigned int I>
  const typename std::tuple_element<I, std::tuple<Parts...>>::type& get() const {
    return std::get<I>(parts);
  }

  /// Byte offset of part I inside a union object. Parts may be polymorphic (Orvel::Matrix has a
  /// virtual-table pointer), so the offset is measured on an object instead of taken with offsetof.
  template <unsigned int I>
  static size_t PartOffset() {
    static const size_t offset = [] {
      const VectorTypeUnion probe{};
      return size_t(reinterpret_cast<const char*>(&probe.template get<I>()) -
                    reinterpret_cast<const char*>(&probe));
    }();
    return offset;
  }
};

/// Vertex factories: they tie named PLY vertex properties to an in-memory vertex type.
/// @code
///   PositionFactory<double, 3> position(DOUBLE);
///   MatrixFactory<double, 3, 3> matrix("skew", DOUBLE);
///   Factory<double, PositionFactory<double, 3>, MatrixFactory<double, 3, 3>> factory(position, matrix);
///   factory.plyStaticReadProperty(3).name; // "skew_0_0", offset of the matrix's first entry in the vertex
/// @endcode
namespace VertexFactory {

/// The value type a factory declares for the file. It only fills the `file_type` of the specs a factory
/// gives; the reader converts from whatever type the file declares.
enum FileValueType { CHAR = 0, UNSIGNED_CHAR = 1, INT = 2, UNSIGNED_INT = 3, FLOAT = 4, DOUBLE = 5 };

/// The PLY type code of a value type (char 1, uchar 5, int 3, uint 7, float 9, double 10); any other
/// value ends the process with "Unrecognized type: ".
int ToPlyType(FileValueType type);

/// Raw per-value input and output of n values of type Real as the file value type, in text (values
/// separated by blanks, read and written in the "C" locale) or in binary (native byte order).
template <typename Real>
struct VertexIO {
  /// True when every value was read.
  static bool ReadASCII(FILE* fp, FileValueType type, size_t n, Real* values);
  /// True when every value was read.
  static bool ReadBinary(FILE* fp, FileValueType type, size_t n, Real* values);
  /// Each value preceded by a blank; values out of an integer type's range are clamped to it.
  static void WriteASCII(FILE* fp, FileValueType type, size_t n, const Real* values);
  /// Values out of an integer type's range are clamped to it.
  static void WriteBinary(FILE* fp, FileValueType type, size_t n, const Real* values);
};

/// The factory interface, in its fixed slot order. Factories are values owned by whoever builds them and
/// are never deleted through the interface, hence the protected, non-virtual destructor.
/// @tparam Vertex the vertex type the factory fills
/// @tparam FactoryType the concrete factory
template <typename Vertex, typename FactoryType>
struct _Factory {
  using VertexType = Vertex;

  /// A vertex with every value 0.
  virtual VertexType newVertex() const = 0;
  /// Number of properties read.
  virtual unsigned int plyReadCount() const = 0;
  /// Number of properties written; equal to plyReadCount.
  virtual unsigned int plyWriteCount() const = 0;
  /// True when the list names every property the factory reads (names only, exact, case-sensitive).
  virtual bool plyCanRead(const std::vector<Halden::PlyPropertySpec>& properties) const;
  /// True when the first plyReadCount flags are all set.
  virtual bool plyFlagsComplete(const bool* flags) const;
  /// Spec of read property `index` with its offset in the flat value buffer.
  virtual Halden::PlyPropertySpec plyReadProperty(unsigned int index) const = 0;
  /// Spec of written property `index` with its offset in the flat value buffer.
  virtual Halden::PlyPropertySpec plyWriteProperty(unsigned int index) const = 0;
  virtual bool readASCII(FILE* fp, VertexType& vertex) const = 0;
  virtual bool readBinary(FILE* fp, VertexType& vertex) const = 0;
  virtual void writeASCII(FILE* fp, const VertexType& vertex) const = 0;
  virtual void writeBinary(FILE* fp, const VertexType& vertex) const = 0;
  /// Bytes of the flat value buffer: the values as Real, in property order.
  virtual size_t flatSize() const = 0;
  virtual void toFlat(const VertexType& vertex, char* flat) const = 0;
  virtual void fromFlat(const char* flat, VertexType& vertex) const = 0;
  /// True: a vertex is filled in place through the plyStaticReadProperty offsets.
  virtual bool isStaticLayout() const = 0;
  /// Spec of read property `index` with its offset inside the vertex object itself.
  virtual Halden::PlyPropertySpec plyStaticReadProperty(unsigned int index) const = 0;
  /// Spec of written property `index` with its offset inside the vertex object itself.
  virtual Halden::PlyPropertySpec plyStaticWriteProperty(unsigned int index) const = 0;
  virtual bool operator==(const FactoryType& factory) const = 0;

protected:
  _Factory() = default;
  _Factory(const _Factory&) = default;
  _Factory& operator=(const _Factory&) = default;
  ~_Factory() = default;
};

/// The position of D coordinates, properties "x", "y", "z" and (D = 4) "w", read as doubles.
template <typename Real, unsigned int D>
struct PositionFactory : public _Factory<Point<Real, D>, PositionFactory<Real, D>> {
  static_assert(D == 3 || D == 4, "positions have 3 or 4 coordinates");
  static_assert(std::is_same<Real, double>::value, "the reader stores vertex values as doubles");
  using VertexType = Point<Real, D>;

  explicit PositionFactory(FileValueType typeOnFile) : typeOnFile(typeOnFile) {}

  VertexType newVertex() const override { return VertexType(); }
  unsigned int plyReadCount() const override { return D; }
  unsigned int plyWriteCount() const override { return D; }
  Halden::PlyPropertySpec plyReadProperty(unsigned int index) const override;
  Halden::PlyPropertySpec plyWriteProperty(unsigned int index) const override;
  bool readASCII(FILE* fp, VertexType& vertex) const override;
  bool readBinary(FILE* fp, VertexType& vertex) const override;
  void writeASCII(FILE* fp, const VertexType& vertex) const override;
  void writeBinary(FILE* fp, const VertexType& vertex) const override;
  size_t flatSize() const override { return sizeof(Real) * D; }
  void toFlat(const VertexType& vertex, char* flat) const override;
  void fromFlat(const char* flat, VertexType& vertex) const override;
  bool isStaticLayout() const override { return true; }
  Halden::PlyPropertySpec plyStaticReadProperty(unsigned int index) const override;
  Halden::PlyPropertySpec plyStaticWriteProperty(unsigned int index) const override;
  bool operator==(const PositionFactory& factory) const override { return typeOnFile == factory.typeOnFile; }

  /// The qualified type name, as messages print it ("Orvel::VertexFactory::PositionFactory<double,3>").
  static std::string TypeName();

  FileValueType typeOnFile;
};

/// A D x D matrix whose entry i of the column-major storage (column i / D, row i % D) is the property
/// named prefix + "_" + (i / D) + "_" + (i % D), read as a double.
template <typename Real, unsigned int R, unsigned int C>
struct MatrixFactory : public _Factory<Matrix<Real, R, C>, MatrixFactory<Real, R, C>> {
  static_assert(R == C && (R == 3 || R == 4), "matrices are 3 x 3 or 4 x 4");
  static_assert(std::is_same<Real, double>::value, "the reader stores vertex values as doubles");
  using VertexType = Matrix<Real, R, C>;
  static constexpr unsigned int Count = R * C;

  MatrixFactory(const std::string& prefix, FileValueType typeOnFile)
      : prefix(prefix), typeOnFile(typeOnFile) {}

  VertexType newVertex() const override { return VertexType(); }
  unsigned int plyReadCount() const override { return Count; }
  unsigned int plyWriteCount() const override { return Count; }
  Halden::PlyPropertySpec plyReadProperty(unsigned int index) const override;
  Halden::PlyPropertySpec plyWriteProperty(unsigned int index) const override;
  bool readASCII(FILE* fp, VertexType& vertex) const override;
  bool readBinary(FILE* fp, VertexType& vertex) const override;
  void writeASCII(FILE* fp, const VertexType& vertex) const override;
  void writeBinary(FILE* fp, const VertexType& vertex) const override;
  size_t flatSize() const override { return sizeof(Real) * Count; }
  void toFlat(const VertexType& vertex, char* flat) const override;
  void fromFlat(const char* flat, VertexType& vertex) const override;
  bool isStaticLayout() const override { return true; }
  Halden::PlyPropertySpec plyStaticReadProperty(unsigned int index) const override;
  Halden::PlyPropertySpec plyStaticWriteProperty(unsigned int index) const override;
  bool operator==(const MatrixFactory& factory) const override {
    return typeOnFile == factory.typeOnFile && prefix == factory.prefix;
  }

  /// The qualified type name, as messages print it ("Orvel::VertexFactory::MatrixFactory<double,3,3>").
  static std::string TypeName();

  std::string prefix;
  FileValueType typeOnFile;

private:
  /// Byte offset of the first stored entry inside a matrix object (after its virtual-table pointer).
  static size_t EntriesOffset();
  Halden::PlyPropertySpec spec(unsigned int index, size_t offset) const;
};

/// The composite: the properties of Factory1 (indices 0 .. count1 - 1) followed by those of Factory2,
/// over a vertex that holds one part of each, in that order.
template <typename Real, typename Factory1, typename Factory2>
struct Factory
    : public _Factory<VectorTypeUnion<Real, typename Factory1::VertexType, typename Factory2::VertexType>,
                      Factory<Real, Factory1, Factory2>> {
  using VertexType = VectorTypeUnion<Real, typename Factory1::VertexType, typename Factory2::VertexType>;

  Factory(const Factory1& factory1, const Factory2& factory2) : factory1(factory1), factory2(factory2) {}

  VertexType newVertex() const override;
  unsigned int plyReadCount() const override { return factory1.plyReadCount() + factory2.plyReadCount(); }
  unsigned int plyWriteCount() const override { return factory1.plyWriteCount() + factory2.plyWriteCount(); }
  Halden::PlyPropertySpec plyReadProperty(unsigned int index) const override;
  Halden::PlyPropertySpec plyWriteProperty(unsigned int index) const override;
  bool readASCII(FILE* fp, VertexType& vertex) const override;
  bool readBinary(FILE* fp, VertexType& vertex) const override;
  void writeASCII(FILE* fp, const VertexType& vertex) const override;
  void writeBinary(FILE* fp, const VertexType& vertex) const override;
  size_t flatSize() const override { return factory1.flatSize() + factory2.flatSize(); }
  void toFlat(const VertexType& vertex, char* flat) const override;
  void fromFlat(const char* flat, VertexType& vertex) const override;
  bool isStaticLayout() const override { return factory1.isStaticLayout() && factory2.isStaticLayout(); }
  Halden::PlyPropertySpec plyStaticReadProperty(unsigned int index) const override;
  Halden::PlyPropertySpec plyStaticWriteProperty(unsigned int index) const override;
  bool operator==(const Factory& factory) const override {
    return factory1 == factory.factory1 && factory2 == factory.factory2;
  }

  /// The qualified type name, as messages print it.
  static std::string TypeName();

  Factory1 factory1;
  Factory2 factory2;

private:
  // The second component's side of the property lookups; the bounds are checked here, against
  // (index - first component's count), with the composite's own report.
  Halden::PlyPropertySpec _plyReadProperty(unsigned int index) const;
  Halden::PlyPropertySpec _plyWriteProperty(unsigned int index) const;
  Halden::PlyPropertySpec _plyStaticReadProperty(unsigned int index) const;
  Halden::PlyPropertySpec _plyStaticWriteProperty(unsigned int index) const;
};

/// The sample vertex of dimension D: the position, then the D x D matrix.
template <unsigned int D>
using PositionMatrixFactory = Factory<double, PositionFactory<double, D>, MatrixFactory<double, D, D>>;

extern template struct VertexIO<double>;
extern template struct PositionFactory<double, 3>;
extern template struct PositionFactory<double, 4>;
extern template struct MatrixFactory<double, 3, 3>;
extern template struct MatrixFactory<double, 4, 4>;
extern template struct Factory<double, PositionFactory<double, 3>, MatrixFactory<double, 3, 3>>;
extern template struct Factory<double, PositionFactory<double, 4>, MatrixFactory<double, 4, 4>>;

// ---------------------------------------------------------------------------------------------------------
// The two operations with one body for every factory.

template <typename Vertex, typename FactoryType>
bool _Factory<Vertex, FactoryType>::plyCanRead(const std::vector<Halden::PlyPropertySpec>& properties) const {
  for (unsigned int i = 0; i < plyReadCount(); i++) {
    const std::string name = plyReadProperty(i).name;
    bool found = false;
    for (const Halden::PlyPropertySpec& property : properties)
      if (property.name == name) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

template <typename Vertex, typename FactoryType>
bool _Factory<Vertex, FactoryType>::plyFlagsComplete(const bool* flags) const {
  for (unsigned int i = 0; i < plyReadCount(); i++)
    if (!flags[i]) return false;
  return true;
}

} // namespace VertexFactory
} // namespace Orvel
