#pragma once

// A reader of the two output files, written from their documented layout alone (it uses none of the
// system's code): <out>.tree gives the transform, the per-level coefficients of both functions and the
// indexer's record, from which the functions can be evaluated at any input point; <out>.density.tree
// gives the transform, the density tree's records and the target.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace TreeFile {

/// Bytes read one value at a time, with a bounds check on every read.
class Bytes {
public:
  explicit Bytes(std::string data) : data(std::move(data)) {}
  static Bytes FromFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + name);
    std::ostringstream text;
    text << file.rdbuf();
    return Bytes(text.str());
  }
  template <typename T>
  T get() {
    if (at + sizeof(T) > data.size()) throw std::runtime_error("read past the end");
    T value;
    std::memcpy(&value, data.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  void skip(size_t n) {
    if (at + n > data.size()) throw std::runtime_error("skip past the end");
    at += n;
  }
  size_t position() const { return at; }
  size_t size() const { return data.size(); }

private:
  std::string data;
  size_t at = 0;
};

/// A node record of a tree image: header fields and the raw payload bytes.
struct Record {
  uint64_t address = 0;
  uint16_t depth = 0;
  std::vector<uint16_t> offset;
  uint64_t parent = 0;
  uint64_t children = 0;
  std::string payload;
};

/// The records of a tree image in file order. Addresses are assigned the documented way: a record's
/// address is its byte position in the image plus the record size S.
inline std::vector<Record> ReadImage(Bytes& bytes, unsigned int D, size_t recordSize) {
  const size_t header = D == 3 ? 24 : 32, start = bytes.position();
  std::vector<Record> records;
  auto readRecord = [&]() {
    Record r;
    r.address = bytes.position() - start + recordSize;
    r.depth = bytes.get<uint16_t>();
    for (unsigned int d = 0; d < D; d++) r.offset.push_back(bytes.get<uint16_t>());
    bytes.skip(header - 16 - 2 - 2 * D);
    r.parent = bytes.get<uint64_t>();
    r.children = bytes.get<uint64_t>();
    r.payload.resize(recordSize - header);
    for (char& c : r.payload) c = char(bytes.get<uint8_t>());
    records.push_back(r);
  };
  // The root record, then one block of 2^D records per record with children, in pre-order; the blocks
  // follow one another, so counting the records that have children tells how many blocks remain.
  readRecord();
  size_t pending = records.back().children ? 1 : 0;
  while (pending) {
    pending--;
    for (unsigned int j = 0; j < (1u << D); j++) {
      readRecord();
      if (records.back().children) pending++;
    }
  }
  return records;
}

/// The transform image: 16 reserved bytes, then (D+1)^2 doubles column by column.
inline std::vector<double> ReadTransform(Bytes& bytes, unsigned int D) {
  bytes.skip(16);
  std::vector<double> entries((D + 1) * (D + 1));
  for (double& e : entries) e = bytes.get<double>();
  return entries;
}

inline std::vector<std::vector<double>> ReadVectors(Bytes& bytes) {
  std::vector<std::vector<double>> vectors(bytes.get<uint64_t>());
  for (std::vector<double>& v : vectors) {
    v.resize(bytes.get<uint64_t>());
    for (double& value : v) value = bytes.get<double>();
  }
  return vectors;
}

/// The contents of <out>.tree.
struct Tree {
  int32_t D = 0;
  uint64_t kind = 0; // 1 regular, 2 adapted
  std::vector<double> transform;
  std::vector<std::vector<double>> x, y; // level 0 full, finer levels as differences
  unsigned int depth = 0;
  // Adapted indexer: per level, function index -> position.
  std::vector<Record> image;
  std::vector<uint64_t> coreCounts;
  std::vector<std::vector<std::vector<int>>> functionPositions;
  std::vector<std::vector<std::vector<int>>> elementPositions;
  size_t trailing = 0; // bytes after the last record (0 for a well-formed file)

  static Tree Read(const std::string& name) {
    Bytes bytes = Bytes::FromFile(name);
    Tree tree;
    tree.D = bytes.get<int32_t>();
    if (tree.D != 3 && tree.D != 4) throw std::runtime_error("bad dimension");
    const unsigned int D = unsigned(tree.D);
    tree.kind = bytes.get<uint64_t>();
    tree.transform = ReadTransform(bytes, D);
    tree.x = ReadVectors(bytes);
    tree.y = ReadVectors(bytes);
    if (tree.kind == 1) {
      tree.depth = unsigned(bytes.get<int32_t>());
    } else if (tree.kind == 2) {
      const size_t S = D == 3 ? 40 : 48;
      tree.image = ReadImage(bytes, D, S);
      std::unordered_map<uint64_t, const Record*> byAddress;
      for (const Record& r : tree.image) byAddress[r.address] = &r;
      tree.coreCounts.resize(bytes.get<uint64_t>());
      for (uint64_t& c : tree.coreCounts) c = bytes.get<uint64_t>();
      for (auto* lists : {&tree.functionPositions, &tree.elementPositions}) {
        lists->resize(bytes.get<uint64_t>());
        for (std::vector<std::vector<int>>& level : *lists) {
          level.resize(bytes.get<uint64_t>());
          for (std::vector<int>& position : level) {
            const Record* r = byAddress.at(bytes.get<uint64_t>());
            position.assign(r->offset.begin(), r->offset.end());
          }
        }
      }
      tree.depth = unsigned(tree.functionPositions.size() - 1);
    } else {
      throw std::runtime_error("unknown indexer kind");
    }
    tree.trailing = bytes.size() - bytes.position();
    return tree;
  }

  /// A point of input space in unit-cube coordinates: the transform G maps finest-grid units to input
  /// space, so u = G^-1 q / 2^depth (G is affine with a diagonal linear part for these files).
  std::vector<double> toUnitCube(const std::vector<double>& q) const {
    const unsigned int n = unsigned(D) + 1;
    std::vector<double> u(static_cast<size_t>(D));
    for (int d = 0; d < D; d++) {
      const double scale = transform[size_t(d) * n + size_t(d)], shift = transform[size_t(D) * n + size_t(d)];
      u[size_t(d)] = (q[size_t(d)] - shift) / scale / std::ldexp(1.0, int(depth));
    }
    return u;
  }

  /// The function (x or y) at a point of the unit cube: the sum over the levels of the level's
  /// coefficients times its hat functions.
  double evaluate(const std::vector<std::vector<double>>& coefficients, const std::vector<double>& u) const {
    double value = 0;
    for (unsigned int l = 0; l <= depth; l++) {
      const long res = 1L << l;
      std::vector<long> cell(static_cast<size_t>(D));
      for (int d = 0; d < D; d++)
        cell[size_t(d)] = std::min(res - 1, std::max(0L, long(std::floor(u[size_t(d)] * double(res)))));
      for (unsigned int c = 0; c < (1u << D); c++) {
        std::vector<int> p(static_cast<size_t>(D));
        double weight = 1;
        for (int d = 0; d < D; d++) {
          p[size_t(d)] = int(cell[size_t(d)] + ((c >> d) & 1));
          weight *= std::max(0.0, 1 - std::fabs(u[size_t(d)] * double(res) - p[size_t(d)]));
        }
        const long index = functionIndex(l, p);
        if (index >= 0) value += coefficients[l][size_t(index)] * weight;
      }
    }
    return value;
  }

  /// The index of the function at p of level l, -1 when the level has none there.
  long functionIndex(unsigned int l, const std::vector<int>& p) const {
    if (kind == 1) {
      const long base = (1L << l) + 1;
      long index = 0;
      for (int d = 0; d < D; d++) index = index * base + p[size_t(d)];
      return index;
    }
    if (positionIndex.size() <= l) {
      positionIndex.resize(depth + 1);
      for (unsigned int level = 0; level <= depth; level++)
        for (size_t i = 0; i < functionPositions[level].size(); i++)
          positionIndex[level][functionPositions[level][i]] = long(i);
    }
    const auto found = positionIndex[l].find(p);
    return found == positionIndex[l].end() ? -1 : found->second;
  }

private:
  mutable std::vector<std::map<std::vector<int>, long>> positionIndex;
};

/// The contents of <out>.density.tree.
struct DensityTree {
  std::vector<double> transform;
  std::vector<Record> image;
  double target = 0;
  size_t trailing = 0;

  static DensityTree Read(const std::string& name, unsigned int D) {
    Bytes bytes = Bytes::FromFile(name);
    DensityTree tree;
    tree.transform = ReadTransform(bytes, D);
    tree.image = ReadImage(bytes, D, D == 3 ? 144 : 216);
    tree.target = bytes.get<double>();
    tree.trailing = bytes.size() - bytes.position();
    return tree;
  }

  /// A density record's weight, positions sum and moment matrix (column by column).
  static double Weight(const Record& r) {
    double w;
    std::memcpy(&w, r.payload.data(), 8);
    return w;
  }
};

} // namespace TreeFile
