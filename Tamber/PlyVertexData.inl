// Bodies of the vertex factories; included by Tamber/PlyVertexData.cpp, which instantiates them.
#include "Tamber/PlyVertexData.h"

#include "Tamber/Message.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Orvel {
namespace VertexFactory {

namespace Internal {

constexpr const char* kFile = "Tamber/PlyVertexData";

[[noreturn]] inline void OutOfBounds(int line, const std::string& function, const char* what) {
  ExitWithError(kFile, line, function.c_str(), what);
}

template <typename Real>
const char* RealName() {
  return std::is_same<Real, float>::value ? "float" : "double";
}

/// The value converted to T, clamped to T's range (NaN gives 0) so that the conversion is always defined.
template <typename T>
T ClampTo(double value) {
  if (std::is_floating_point<T>::value) {
    if (std::is_same<T, float>::value && std::fabs(value) > double(std::numeric_limits<float>::max()))
      return static_cast<T>(value > 0 ? std::numeric_limits<float>::infinity()
                                      : -std::numeric_limits<float>::infinity());
    return static_cast<T>(value);
  }
  if (std::isnan(value)) return T(0);
  if (value <= double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  if (value >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

/// Calls f with a value of the C type of the file value type (only its type matters).
template <typename F>
void WithFileType(FileValueType type, F&& f) {
  switch (type) {
  case CHAR:
    return f(int8_t());
  case UNSIGNED_CHAR:
    return f(uint8_t());
  case INT:
    return f(int32_t());
  case UNSIGNED_INT:
    return f(uint32_t());
  case FLOAT:
    return f(float());
  case DOUBLE:
    return f(double());
  }
  ToPlyType(type); // reports the unrecognised type
}

/// Reads the next blank-separated word of the file into `word`; false at the end of the file.
inline bool ReadWord(FILE* fp, std::string& word) {
  word.clear();
  int c;
  while ((c = std::fgetc(fp)) != EOF && std::isspace(c)) {
  }
  while (c != EOF && !std::isspace(c)) {
    word += char(c);
    c = std::fgetc(fp);
  }
  return !word.empty();
}

} // namespace Internal

// ---------------------------------------------------------------------------------------------------------
// VertexIO

template <typename Real>
bool VertexIO<Real>::ReadASCII(FILE* fp, FileValueType, size_t n, Real* values) {
  std::string word;
  for (size_t i = 0; i < n; i++) {
    char* end;
    if (!Internal::ReadWord(fp, word)) return false;
    const double value = Halden::ascii_to_double(word.c_str(), &end);
    if (end == word.c_str()) return false;
    values[i] = Real(value);
  }
  return true;
}

template <typename Real>
bool VertexIO<Real>::ReadBinary(FILE* fp, FileValueType type, size_t n, Real* values) {
  bool ok = true;
  Internal::WithFileType(type, [&](auto typed) {
    using T = decltype(typed);
    for (size_t i = 0; i < n && ok; i++) {
      T value;
      ok = std::fread(&value, sizeof(T), 1, fp) == 1;
      if (ok) values[i] = Real(value);
    }
  });
  return ok;
}

template <typename Real>
void VertexIO<Real>::WriteASCII(FILE* fp, FileValueType type, size_t n, const Real* values) {
  Internal::WithFileType(type, [&](auto typed) {
    using T = decltype(typed);
    for (size_t i = 0; i < n; i++) {
      // Shortest text that reads back to the same value, with a decimal point in every locale.
      char text[64];
      const T value = Internal::ClampTo<T>(double(values[i]));
      const std::to_chars_result result = std::is_floating_point<T>::value
                                              ? std::to_chars(text, text + sizeof(text), value)
                                              : std::to_chars(text, text + sizeof(text), int64_t(value));
      std::fputc(' ', fp);
      std::fwrite(text, 1, size_t(result.ptr - text), fp);
    }
  });
}

template <typename Real>
void VertexIO<Real>::WriteBinary(FILE* fp, FileValueType type, size_t n, const Real* values) {
  Internal::WithFileType(type, [&](auto typed) {
    using T = decltype(typed);
    for (size_t i = 0; i < n; i++) {
      const T value = Internal::ClampTo<T>(double(values[i]));
      std::fwrite(&value, sizeof(T), 1, fp);
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// PositionFactory

template <typename Real, unsigned int D>
std::string PositionFactory<Real, D>::TypeName() {
  return std::string("Orvel::VertexFactory::PositionFactory<") + Internal::RealName<Real>() + "," +
         std::to_string(D) + ">";
}

namespace Internal {
inline Halden::PlyPropertySpec ValueSpec(std::string name, FileValueType type, size_t offset) {
  Halden::PlyPropertySpec spec;
  spec.name = std::move(name);
  spec.file_type = ToPlyType(type);
  spec.memory_type = Halden::PLY_DOUBLE;
  spec.offset = int32_t(offset);
  return spec;
}
constexpr const char* kCoordinateNames[] = {"x", "y", "z", "w"};
} // namespace Internal

template <typename Real, unsigned int D>
Halden::PlyPropertySpec PositionFactory<Real, D>::plyReadProperty(unsigned int index) const {
  if (index >= plyReadCount())
    Internal::OutOfBounds(267, TypeName() + "::plyReadProperty", "read property out of bounds");
  return Internal::ValueSpec(Internal::kCoordinateNames[index], typeOnFile, sizeof(Real) * index);
}

template <typename Real, unsigned int D>
Halden::PlyPropertySpec PositionFactory<Real, D>::plyWriteProperty(unsigned int index) const {
  if (index >= plyWriteCount())
    Internal::OutOfBounds(273, TypeName() + "::plyWriteProperty", "write property out of bounds");
  return Internal::ValueSpec(Internal::kCoordinateNames[index], typeOnFile, sizeof(Real) * index);
}

template <typename Real, unsigned int D>
Halden::PlyPropertySpec PositionFactory<Real, D>::plyStaticReadProperty(unsigned int index) const {
  if (index >= plyReadCount())
    Internal::OutOfBounds(280, TypeName() + "::plyStaticReadProperty", "read property out of bounds");
  return Internal::ValueSpec(Internal::kCoordinateNames[index], typeOnFile, sizeof(Real) * index);
}

template <typename Real, unsigned int D>
Halden::PlyPropertySpec PositionFactory<Real, D>::plyStaticWriteProperty(unsigned int index) const {
  if (index >= plyWriteCount())
    Internal::OutOfBounds(286, TypeName() + "::plyStaticWriteProperty", "write property out of bounds");
  return Internal::ValueSpec(Internal::kCoordinateNames[index], typeOnFile, sizeof(Real) * index);
}

template <typename Real, unsigned int D>
bool PositionFactory<Real, D>::readASCII(FILE* fp, VertexType& vertex) const {
  return VertexIO<Real>::ReadASCII(fp, typeOnFile, D, vertex.coords);
}

template <typename Real, unsigned int D>
bool PositionFactory<Real, D>::readBinary(FILE* fp, VertexType& vertex) const {
  return VertexIO<Real>::ReadBinary(fp, typeOnFile, D, vertex.coords);
}

template <typename Real, unsigned int D>
void PositionFactory<Real, D>::writeASCII(FILE* fp, const VertexType& vertex) const {
  VertexIO<Real>::WriteASCII(fp, typeOnFile, D, vertex.coords);
}

template <typename Real, unsigned int D>
void PositionFactory<Real, D>::writeBinary(FILE* fp, const VertexType& vertex) const {
  VertexIO<Real>::WriteBinary(fp, typeOnFile, D, vertex.coords);
}

template <typename Real, unsigned int D>
void PositionFactory<Real, D>::toFlat(const VertexType& vertex, char* flat) const {
  std::memcpy(flat, vertex.coords, sizeof(Real) * D);
}

template <typename Real, unsigned int D>
void PositionFactory<Real, D>::fromFlat(const char* flat, VertexType& vertex) const {
  std::memcpy(vertex.coords, flat, sizeof(Real) * D);
}

// ---------------------------------------------------------------------------------------------------------
// MatrixFactory

template <typename Real, unsigned int R, unsigned int C>
std::string MatrixFactory<Real, R, C>::TypeName() {
  return std::string("Orvel::VertexFactory::MatrixFactory<") + Internal::RealName<Real>() + "," +
         std::to_string(R) + "," + std::to_string(C) + ">";
}

template <typename Real, unsigned int R, unsigned int C>
size_t MatrixFactory<Real, R, C>::EntriesOffset() {
  static const size_t offset = [] {
    const VertexType probe;
    return size_t(reinterpret_cast<const char*>(&probe.entries[0]) - reinterpret_cast<const char*>(&probe));
  }();
  return offset;
}

template <typename Real, unsigned int R, unsigned int C>
Halden::PlyPropertySpec MatrixFactory<Real, R, C>::spec(unsigned int index, size_t offset) const {
  return Internal::ValueSpec(prefix + "_" + std::to_string(index / R) + "_" + std::to_string(index % R),
                             typeOnFile, offset);
}

template <typename Real, unsigned int R, unsigned int C>
Halden::PlyPropertySpec MatrixFactory<Real, R, C>::plyReadProperty(unsigned int index) const {
  if (index >= plyReadCount())
    Internal::OutOfBounds(238, TypeName() + "::plyReadProperty", "read property out of bounds");
  return spec(index, sizeof(Real) * index);
}

template <typename Real, unsigned int R, unsigned int C>
Halden::PlyPropertySpec MatrixFactory<Real, R, C>::plyWriteProperty(unsigned int index) const {
  if (index >= plyWriteCount())
    Internal::OutOfBounds(244, TypeName() + "::plyWriteProperty", "write property out of bounds");
  return spec(index, sizeof(Real) * index);
}

template <typename Real, unsigned int R, unsigned int C>
Halden::PlyPropertySpec MatrixFactory<Real, R, C>::plyStaticReadProperty(unsigned int index) const {
  if (index >= plyReadCount())
    Internal::OutOfBounds(251, TypeName() + "::plyStaticReadProperty", "read property out of bounds");
  return spec(index, EntriesOffset() + sizeof(Real) * index);
}

template <typename Real, unsigned int R, unsigned int C>
Halden::PlyPropertySpec MatrixFactory<Real, R, C>::plyStaticWriteProperty(unsigned int index) const {
  if (index >= plyWriteCount())
    Internal::OutOfBounds(257, TypeName() + "::plyStaticWriteProperty", "write property out of bounds");
  return spec(index, EntriesOffset() + sizeof(Real) * index);
}

template <typename Real, unsigned int R, unsigned int C>
bool MatrixFactory<Real, R, C>::readASCII(FILE* fp, VertexType& vertex) const {
  return VertexIO<Real>::ReadASCII(fp, typeOnFile, Count, vertex.entries);
}

template <typename Real, unsigned int R, unsigned int C>
bool MatrixFactory<Real, R, C>::readBinary(FILE* fp, VertexType& vertex) const {
  return VertexIO<Real>::ReadBinary(fp, typeOnFile, Count, vertex.entries);
}

template <typename Real, unsigned int R, unsigned int C>
void MatrixFactory<Real, R, C>::writeASCII(FILE* fp, const VertexType& vertex) const {
  VertexIO<Real>::WriteASCII(fp, typeOnFile, Count, vertex.entries);
}

template <typename Real, unsigned int R, unsigned int C>
void MatrixFactory<Real, R, C>::writeBinary(FILE* fp, const VertexType& vertex) const {
  VertexIO<Real>::WriteBinary(fp, typeOnFile, Count, vertex.entries);
}

template <typename Real, unsigned int R, unsigned int C>
void MatrixFactory<Real, R, C>::toFlat(const VertexType& vertex, char* flat) const {
  std::memcpy(flat, vertex.entries, sizeof(Real) * Count);
}

template <typename Real, unsigned int R, unsigned int C>
void MatrixFactory<Real, R, C>::fromFlat(const char* flat, VertexType& vertex) const {
  std::memcpy(vertex.entries, flat, sizeof(Real) * Count);
}

// ---------------------------------------------------------------------------------------------------------
// Factory (composite)

template <typename Real, typename Factory1, typename Factory2>
std::string Factory<Real, Factory1, Factory2>::TypeName() {
  return std::string("Orvel::VertexFactory::Factory<") + Internal::RealName<Real>() + ",struct " +
         Factory1::TypeName() + ",struct " + Factory2::TypeName() + " >";
}

template <typename Real, typename Factory1, typename Factory2>
typename Factory<Real, Factory1, Factory2>::VertexType Factory<Real, Factory1, Factory2>::newVertex() const {
  VertexType vertex;
  vertex.template get<0>() = factory1.newVertex();
  vertex.template get<1>() = factory2.newVertex();
  return vertex;
}

namespace Internal {
inline Halden::PlyPropertySpec Moved(Halden::PlyPropertySpec spec, size_t by) {
  spec.offset += int32_t(by);
  return spec;
}
} // namespace Internal

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::plyReadProperty(unsigned int index) const {
  if (index < factory1.plyReadCount()) return factory1.plyReadProperty(index);
  return _plyReadProperty(index - factory1.plyReadCount());
}

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::_plyReadProperty(unsigned int index) const {
  if (index >= factory2.plyReadCount())
    Internal::OutOfBounds(653, TypeName() + "::_plyReadProperty", "read property out of bounds");
  return Internal::Moved(factory2.plyReadProperty(index), factory1.flatSize());
}

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::plyWriteProperty(unsigned int index) const {
  if (index < factory1.plyWriteCount()) return factory1.plyWriteProperty(index);
  return _plyWriteProperty(index - factory1.plyWriteCount());
}

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::_plyWriteProperty(unsigned int index) const {
  if (index >= factory2.plyWriteCount())
    Internal::OutOfBounds(654, TypeName() + "::_plyWriteProperty", "write property out of bounds");
  return Internal::Moved(factory2.plyWriteProperty(index), factory1.flatSize());
}

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::plyStaticReadProperty(unsigned int index) const {
  if (index < factory1.plyReadCount())
    return Internal::Moved(factory1.plyStaticReadProperty(index), VertexType::template PartOffset<0>());
  return _plyStaticReadProperty(index - factory1.plyReadCount());
}

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::_plyStaticReadProperty(unsigned int index) const {
  if (index >= factory2.plyReadCount())
    Internal::OutOfBounds(670, TypeName() + "::_plyStaticReadProperty", "read property out of bounds");
  return Internal::Moved(factory2.plyStaticReadProperty(index), VertexType::template PartOffset<1>());
}

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::plyStaticWriteProperty(unsigned int index) const {
  if (index < factory1.plyWriteCount())
    return Internal::Moved(factory1.plyStaticWriteProperty(index), VertexType::template PartOffset<0>());
  return _plyStaticWriteProperty(index - factory1.plyWriteCount());
}

template <typename Real, typename Factory1, typename Factory2>
Halden::PlyPropertySpec Factory<Real, Factory1, Factory2>::_plyStaticWriteProperty(unsigned int index) const {
  if (index >= factory2.plyWriteCount())
    Internal::OutOfBounds(671, TypeName() + "::_plyStaticWriteProperty", "write property out of bounds");
  return Internal::Moved(factory2.plyStaticWriteProperty(index), VertexType::template PartOffset<1>());
}

template <typename Real, typename Factory1, typename Factory2>
bool Factory<Real, Factory1, Factory2>::readASCII(FILE* fp, VertexType& vertex) const {
  return factory1.readASCII(fp, vertex.template get<0>()) && factory2.readASCII(fp, vertex.template get<1>());
}

template <typename Real, typename Factory1, typename Factory2>
bool Factory<Real, Factory1, Factory2>::readBinary(FILE* fp, VertexType& vertex) const {
  return factory1.readBinary(fp, vertex.template get<0>()) &&
         factory2.readBinary(fp, vertex.template get<1>());
}

template <typename Real, typename Factory1, typename Factory2>
void Factory<Real, Factory1, Factory2>::writeASCII(FILE* fp, const VertexType& vertex) const {
  factory1.writeASCII(fp, vertex.template get<0>());
  factory2.writeASCII(fp, vertex.template get<1>());
}

template <typename Real, typename Factory1, typename Factory2>
void Factory<Real, Factory1, Factory2>::writeBinary(FILE* fp, const VertexType& vertex) const {
  factory1.writeBinary(fp, vertex.template get<0>());
  factory2.writeBinary(fp, vertex.template get<1>());
}

template <typename Real, typename Factory1, typename Factory2>
void Factory<Real, Factory1, Factory2>::toFlat(const VertexType& vertex, char* flat) const {
  factory1.toFlat(vertex.template get<0>(), flat);
  factory2.toFlat(vertex.template get<1>(), flat + factory1.flatSize());
}

template <typename Real, typename Factory1, typename Factory2>
void Factory<Real, Factory1, Factory2>::fromFlat(const char* flat, VertexType& vertex) const {
  factory1.fromFlat(flat, vertex.template get<0>());
  factory2.fromFlat(flat + factory1.flatSize(), vertex.template get<1>());
}

} // namespace VertexFactory
} // namespace Orvel
