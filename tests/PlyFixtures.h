#pragma once

// Small PLY files written by the tests themselves: a temporary directory, and a writer that lays out the
// same elements as ASCII, binary little-endian or binary big-endian. Also what the reader's tests compare
// with: a stored value read back, and the words that take every path of the conversion to double.

#include "Tamber/PlyItems.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace PlyFixtures {

/// A fresh directory below /tmp, removed with its files when the object goes.
class TempDir {
public:
  TempDir() {
    char pattern[] = "/tmp/wendelgrid-ply-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~TempDir() {
    for (const std::string& file : files) std::remove(file.c_str());
    rmdir(root.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The path of a file in the directory (removed with it).
  std::string path(const std::string& name) {
    files.push_back(root + "/" + name);
    return files.back();
  }
  /// The directory's own path.
  const std::string& directory() const { return root; }
  /// The names of everything in the directory (hidden names too), sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    if (DIR* listing = opendir(root.c_str())) {
      while (const dirent* entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          found.push_back(entry->d_name);
      closedir(listing);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  /// Writes the bytes into the named file and returns its path.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string file = path(name);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return file;
  }

private:
  std::string root;
  std::vector<std::string> files;
};

/// One property of an element: a scalar of `type`, or a list when `countType` is set.
struct Property {
  std::string type;
  std::string name;
  std::string countType;
};

/// An element and its instances. A row holds one value per scalar and, per list, its count followed by
/// that many items. Values are long double, exact for every 64-bit integer.
struct Element {
  std::string name;
  std::vector<Property> properties;
  std::vector<std::vector<long double>> rows;
};

namespace Detail {
inline bool IsFloating(const std::string& type) {
  return type == "float" || type == "double" || type == "float32" || type == "float64";
}
inline bool IsUnsigned(const std::string& type) {
  return type == "uchar" || type == "ushort" || type == "uint" || type == "ulonglong" || type == "uint8" ||
         type == "uint16" || type == "uint32" || type == "uint64";
}
inline int SizeOf(const std::string& type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" ||
      type == "float32")
    return 4;
  if (type == "longlong" || type == "ulonglong" || type == "double" || type == "int64" || type == "uint64" ||
      type == "float64")
    return 8;
  throw std::invalid_argument("no binary form for type " + type);
}

inline void AppendText(std::string& out, const std::string& type, long double value) {
  std::ostringstream word;
  word.imbue(std::locale::classic());
  if (IsFloating(type)) {
    word.precision(17);
    word << double(value);
  } else if (IsUnsigned(type) && value >= 0) {
    word << static_cast<unsigned long long>(value);
  } else {
    word << static_cast<long long>(value);
  }
  out += word.str();
}

inline void AppendBinary(std::string& out, const std::string& type, long double value, bool bigEndian) {
  unsigned char bytes[8];
  const int size = SizeOf(type);
  if (type == "float" || type == "float32") {
    const float v = float(value);
    std::memcpy(bytes, &v, 4);
  } else if (IsFloating(type)) {
    const double v = double(value);
    std::memcpy(bytes, &v, 8);
  } else if (IsUnsigned(type) && value >= 0) {
    const uint64_t v = static_cast<uint64_t>(value);
    std::memcpy(bytes, &v, 8); // little-endian machine: the low bytes come first
  } else {
    const int64_t v = static_cast<int64_t>(value);
    std::memcpy(bytes, &v, 8);
  }
  if (bigEndian) std::reverse(bytes, bytes + size);
  out.append(reinterpret_cast<const char*>(bytes), size_t(size));
}
} // namespace Detail

/// The header lines of the elements (without "ply", "format" and "end_header").
inline std::string HeaderLines(const std::vector<Element>& elements) {
  std::string header;
  for (const Element& element : elements) {
    header += "element " + element.name + " " + std::to_string(element.rows.size()) + "\n";
    for (const Property& p : element.properties)
      header += p.countType.empty() ? "property " + p.type + " " + p.name + "\n"
                                    : "property list " + p.countType + " " + p.type + " " + p.name + "\n";
  }
  return header;
}

/// The body of the elements in the format ("ascii", "binary_little_endian" or "binary_big_endian").
inline std::string Body(const std::string& format, const std::vector<Element>& elements) {
  std::string body;
  const bool ascii = format == "ascii";
  const bool bigEndian = format == "binary_big_endian";
  for (const Element& element : elements)
    for (const std::vector<long double>& row : element.rows) {
      size_t at = 0;
      bool first = true;
      auto put = [&](const std::string& type) {
        if (at >= row.size()) throw std::invalid_argument("row too short for element " + element.name);
        if (ascii) {
          if (!first) body += ' ';
          Detail::AppendText(body, type, row[at]);
        } else {
          Detail::AppendBinary(body, type, row[at], bigEndian);
        }
        first = false;
        at++;
      };
      for (const Property& p : element.properties) {
        if (p.countType.empty()) {
          put(p.type);
          continue;
        }
        const long double count = at < row.size() ? row[at] : 0;
        put(p.countType);
        for (long double k = 0; k < count; k++) put(p.type);
      }
      if (ascii) body += '\n';
    }
  return body;
}

/// A whole file: "ply", the format line, any extra header lines (comments), the elements, "end_header",
/// then the body.
inline std::string PlyBytes(const std::string& format, const std::vector<Element>& elements,
                            const std::string& extraHeader = "") {
  return "ply\nformat " + format + " 1.0\n" + extraHeader + HeaderLines(elements) + "end_header\n" +
         Body(format, elements);
}

/// The three formats, for tests that must give identical results in each.
inline const std::vector<std::string>& Formats() {
  static const std::vector<std::string> formats = {"ascii", "binary_little_endian", "binary_big_endian"};
  return formats;
}

/// The vertex properties of a D-dimensional sample file: "x", "y", "z"[, "w"], then skew_i_j for i, j
/// below D in the order (0,0), (0,1), ... of the matrix factory; all of the given type.
inline std::vector<Property> SampleProperties(unsigned int D, const std::string& type = "double") {
  static const char* const names[] = {"x", "y", "z", "w"};
  std::vector<Property> properties;
  for (unsigned int d = 0; d < D; d++) properties.push_back({type, names[d], ""});
  for (unsigned int i = 0; i < D; i++)
    for (unsigned int j = 0; j < D; j++)
      properties.push_back({type, "skew_" + std::to_string(i) + "_" + std::to_string(j), ""});
  return properties;
}

/// The face element with "vertex_indices" lists of the given count and item types.
inline Element Faces(const std::vector<std::vector<long double>>& faces,
                     const std::string& countType = "uchar", const std::string& itemType = "int") {
  Element element{"face", {{itemType, "vertex_indices", countType}}, {}};
  for (const std::vector<long double>& face : faces) {
    std::vector<long double> row{static_cast<long double>(face.size())};
    row.insert(row.end(), face.begin(), face.end());
    element.rows.push_back(row);
  }
  return element;
}

/// The value stored at `address` in the memory type, widened for comparison.
inline long double Load(const unsigned char* address, int memoryType) {
  auto get = [&](auto typed) {
    std::memcpy(&typed, address, sizeof(typed));
    return static_cast<long double>(typed);
  };
  switch (memoryType) {
  case Halden::PLY_CHAR:
    return get(int8_t());
  case Halden::PLY_SHORT:
    return get(int16_t());
  case Halden::PLY_INT:
    return get(int32_t());
  case Halden::PLY_LONGLONG:
    return get(int64_t());
  case Halden::PLY_UCHAR:
    return get(uint8_t());
  case Halden::PLY_USHORT:
    return get(uint16_t());
  case Halden::PLY_UINT:
    return get(uint32_t());
  case Halden::PLY_ULONGLONG:
    return get(uint64_t());
  case Halden::PLY_FLOAT:
    return get(float());
  default:
    return get(double());
  }
}

/// Words whose conversion to double takes every path: rounding ties, subnormals, overflow, signs,
/// hexadecimal, words with a tail.
inline const std::vector<std::string>& DoubleWords() {
  static const std::vector<std::string> words = {"0.1",
                                                 "-0",
                                                 "0",
                                                 "00012.5000",
                                                 ".5",
                                                 "5.",
                                                 "-.5e-3",
                                                 "+1.5",
                                                 "1e-320",
                                                 "4.9e-324",
                                                 "2.4703282292062328e-324",
                                                 "2.4703282292062327e-324",
                                                 "2.2250738585072011e-308",
                                                 "1.7976931348623157e308",
                                                 "1.7976931348623159e308",
                                                 "1e400",
                                                 "-1e400",
                                                 "1e-400",
                                                 "9007199254740993",
                                                 "123456789012345678901234567890",
                                                 "1.00000000000000011102230246251565404236316680908203125",
                                                 "1.00000000000000011102230246251565404236316680908203126",
                                                 "0x1p-3",
                                                 "0X10",
                                                 "inf",
                                                 "-Infinity",
                                                 "nan",
                                                 "nan(12)",
                                                 "abc",
                                                 "",
                                                 "1e5x",
                                                 "1e",
                                                 "1e+",
                                                 "1,5",
                                                 "\v2.5"};
  return words;
}

} // namespace PlyFixtures
