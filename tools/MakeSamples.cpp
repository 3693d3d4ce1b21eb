// Writes oriented samples of a curve in 3-D or a surface in 4-D as a PLY file that Wendelgrid reads: per
// vertex the position ("x", "y", "z"[, "w"]) and a D x D matrix (skew_i_j, column i, row j) whose skew part
// is the sample's 2-form, the Hodge dual of the shape's tangent (a curve's tangent vector, a surface's
// tangent plane). Used by the demo, the end-to-end tests and the benchmarks.
//
//   MakeSamples <shape> <count> <file.ply> [ascii|binary_little_endian|binary_big_endian] [noise] [seed]
//
// Shapes: circle (3-D), trefoil (a knotted curve in 3-D), torus (the Clifford torus in 4-D).

#include "Tamber/Random.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;

struct Sample {
  double position[4];
  double matrix[4][4]; // matrix[column][row], as skew_column_row
};

/// The 2-form of a curve with tangent t in 3-D: the skew matrix of the Hodge dual, entry (j, k) for k < j
/// being epsilon_ijk t_i, stored once (upper triangle) and negated (lower triangle).
void CurveForm(const double t[3], Sample& s) {
  const double norm = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  const double u[3] = {t[0] / norm, t[1] / norm, t[2] / norm};
  // omega_jk for the pairs (1,0), (2,0), (2,1): the components of *t.
  const double omega10 = u[2], omega20 = -u[1], omega21 = u[0];
  auto set = [&](int j, int k, double value) {
    s.matrix[j][k] = value;
    s.matrix[k][j] = -value;
  };
  set(1, 0, omega10);
  set(2, 0, omega20);
  set(2, 1, omega21);
}

/// The 2-form of a surface with tangent plane spanned by a and b in 4-D: the Hodge dual of a ^ b,
/// (*T)_ij = 1/2 sum_kl epsilon_ijkl T_kl, normalised.
void SurfaceForm(const double a[4], const double b[4], Sample& s) {
  double tangent[4][4];
  for (int k = 0; k < 4; k++)
    for (int l = 0; l < 4; l++) tangent[k][l] = a[k] * b[l] - a[l] * b[k];
  auto epsilon = [](int i, int j, int k, int l) {
    const int p[4] = {i, j, k, l};
    int sign = 1;
    for (int x = 0; x < 4; x++)
      for (int y = x + 1; y < 4; y++) {
        if (p[x] == p[y]) return 0;
        if (p[x] > p[y]) sign = -sign;
      }
    return sign;
  };
  double dual[4][4] = {};
  double norm = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      for (int k = 0; k < 4; k++)
        for (int l = 0; l < 4; l++) dual[i][j] += 0.5 * epsilon(i, j, k, l) * tangent[k][l];
      norm += dual[i][j] * dual[i][j];
    }
  norm = std::sqrt(norm / 2);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) s.matrix[i][j] = dual[i][j] / norm;
}

Sample Circle(double t) {
  Sample s = {};
  s.position[0] = std::cos(t);
  s.position[1] = std::sin(t);
  const double tangent[3] = {-std::sin(t), std::cos(t), 0};
  CurveForm(tangent, s);
  return s;
}

Sample Trefoil(double t) {
  Sample s = {};
  s.position[0] = std::sin(t) + 2 * std::sin(2 * t);
  s.position[1] = std::cos(t) - 2 * std::cos(2 * t);
  s.position[2] = -std::sin(3 * t);
  const double tangent[3] = {std::cos(t) + 4 * std::cos(2 * t), -std::sin(t) + 4 * std::sin(2 * t),
                             -3 * std::cos(3 * t)};
  CurveForm(tangent, s);
  return s;
}

Sample Torus(double alpha, double beta) {
  Sample s = {};
  s.position[0] = std::cos(alpha);
  s.position[1] = std::sin(alpha);
  s.position[2] = std::cos(beta);
  s.position[3] = std::sin(beta);
  const double a[4] = {-std::sin(alpha), std::cos(alpha), 0, 0};
  const double b[4] = {0, 0, -std::sin(beta), std::cos(beta)};
  SurfaceForm(a, b, s);
  return s;
}

/// A uniform draw in [-1, 1] from the system's own generator.
double Uniform(Orvel::RandomGenerator& random) {
  return 2 * Orvel::UnitDraw(random) - 1;
}

void Put(FILE* file, double value, bool bigEndian) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, 8);
  if (bigEndian)
    for (int i = 0; i < 4; i++) std::swap(bytes[i], bytes[7 - i]);
  std::fwrite(bytes, 1, 8, file);
}

int Usage() {
  std::fprintf(stderr, "Usage: MakeSamples circle|trefoil|torus <count> <file.ply> "
                       "[ascii|binary_little_endian|binary_big_endian] [noise] [seed]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string shape = argv[1];
  const long long count = std::atoll(argv[2]);
  const std::string fileName = argv[3];
  const std::string format = argc > 4 ? argv[4] : "ascii";
  const double noise = argc > 5 ? std::atof(argv[5]) : 0.0;
  Orvel::RandomGenerator random(argc > 6 ? uint32_t(std::strtoul(argv[6], nullptr, 10)) : 1u);
  if (count <= 0 || (shape != "circle" && shape != "trefoil" && shape != "torus") ||
      (format != "ascii" && format != "binary_little_endian" && format != "binary_big_endian"))
    return Usage();
  const int D = shape == "torus" ? 4 : 3;

  std::vector<Sample> samples(static_cast<size_t>(count));
  if (D == 3) {
    for (long long i = 0; i < count; i++)
      samples[size_t(i)] = shape == "circle" ? Circle(2 * Pi * double(i) / double(count))
                                             : Trefoil(2 * Pi * double(i) / double(count));
  } else {
    // A square grid of parameters, as close to count samples as a square allows.
    const long long side = std::max(1LL, (long long)std::llround(std::sqrt(double(count))));
    samples.resize(size_t(side * side));
    for (long long i = 0; i < side; i++)
      for (long long j = 0; j < side; j++)
        samples[size_t(i * side + j)] =
            Torus(2 * Pi * double(i) / double(side), 2 * Pi * double(j) / double(side));
  }
  for (Sample& s : samples)
    for (int d = 0; d < D; d++) s.position[d] += noise * Uniform(random);

  FILE* file = std::fopen(fileName.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", fileName.c_str());
    return 1;
  }
  const char* names = "xyzw";
  std::fprintf(file, "ply\nformat %s 1.0\nelement vertex %zu\n", format.c_str(), samples.size());
  for (int d = 0; d < D; d++) std::fprintf(file, "property double %c\n", names[d]);
  for (int column = 0; column < D; column++)
    for (int row = 0; row < D; row++) std::fprintf(file, "property double skew_%d_%d\n", column, row);
  std::fprintf(file, "end_header\n");
  const bool bigEndian = format == "binary_big_endian";
  for (const Sample& s : samples) {
    if (format == "ascii") {
      for (int d = 0; d < D; d++) std::fprintf(file, "%.17g ", s.position[d]);
      for (int column = 0; column < D; column++)
        for (int row = 0; row < D; row++) std::fprintf(file, "%.17g ", s.matrix[column][row]);
      std::fprintf(file, "\n");
    } else {
      for (int d = 0; d < D; d++) Put(file, s.position[d], bigEndian);
      for (int column = 0; column < D; column++)
        for (int row = 0; row < D; row++) Put(file, s.matrix[column][row], bigEndian);
    }
  }
  if (std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", fileName.c_str());
    return 1;
  }
  return 0;
}
