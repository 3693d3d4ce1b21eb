#include "Tamber/Matrix.h"

#include <gtest/gtest.h>

#include <sstream>

using Orvel::Matrix;
using Orvel::Point;
using Orvel::XForm;

namespace {

template <typename P>
std::string Text(const P& p) {
  std::ostringstream stream;
  stream << p;
  return stream.str();
}

Matrix<double, 4, 4> FromRows(const double (&rows)[4][4]) {
  Matrix<double, 4, 4> m;
  for (unsigned int r = 0; r < 4; r++)
    for (unsigned int c = 0; c < 4; c++) m(r, c) = rows[r][c];
  return m;
}

} // namespace

TEST(MatrixTest, StorageIsColumnMajor) {
  Matrix<double, 4, 4> m;
  m(1, 0) = 7;
  m(0, 1) = 9;
  EXPECT_EQ(m.entries[1], 7);
  EXPECT_EQ(m.entries[4], 9);
  m.setIdentity();
  for (unsigned int r = 0; r < 4; r++)
    for (unsigned int c = 0; c < 4; c++) EXPECT_EQ(m(r, c), r == c ? 1.0 : 0.0);
}

TEST(MatrixTest, ProductAndRightMultiply) {
  const Matrix<double, 4, 4> a = FromRows({{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 3}, {0, 0, 0, 1}});
  const Matrix<double, 4, 4> b = FromRows({{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}});
  const Matrix<double, 4, 4> ab = a * b;
  EXPECT_EQ(ab(0, 0), 2);
  EXPECT_EQ(ab(0, 1), 1);
  EXPECT_EQ(ab(2, 2), 2);
  EXPECT_EQ(ab(2, 3), 3);
  Matrix<double, 4, 4> c = a;
  c.rightMultiply(b);
  for (unsigned int i = 0; i < 16; i++) EXPECT_EQ(c.entries[i], ab.entries[i]);
}

TEST(MatrixTest, InversePivotRules) {
  struct Case {
    const char* name;
    double rows[4][4];
    bool invertible;
  };
  const Case cases[] = {
      // The first column is zero down to row 2: row 2 is the first pivot.
      {"first column (0, 0, 2, 0)", {{0, 1, 0, 0}, {0, 0, 1, 0}, {2, 0, 0, 0}, {0, 0, 0, 1}}, true},
      {"all-zero first column", {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 1, 1, 1}}, false},
      // Singular only through rounding: no pivot is exactly 0.
      {"singular through rounding",
       {{0.1, 0.2, 0.3, 0}, {0.4, 0.5, 0.6, 0}, {0.7, 0.8, 0.9, 0}, {0, 0, 0, 1}},
       true},
      // Equal magnitudes 2 and -2: the upper row is the pivot.
      {"pivots 2 and -2", {{2, 1, 0, 0}, {-2, 3, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix<double, 4, 4> m = FromRows(c.rows);
    bool success = !c.invertible;
    const Matrix<double, 4, 4> inverse = m.inverse(success);
    EXPECT_EQ(success, c.invertible);
    if (!c.invertible) {
      for (double e : inverse.entries) EXPECT_EQ(e, 0.0);
      continue;
    }
    if (std::string(c.name) == "singular through rounding") continue;
    const Matrix<double, 4, 4> product = m * inverse;
    for (unsigned int r = 0; r < 4; r++)
      for (unsigned int col = 0; col < 4; col++) EXPECT_NEAR(product(r, col), r == col ? 1 : 0, 1e-15);
  }
}

TEST(MatrixTest, InverseWithEqualPivotMagnitudes) {
  // With equal pivot magnitudes the upper row is kept; the exact inverse is 1/8 [[3, -1], [2, 2]].
  const Matrix<double, 4, 4> m = FromRows({{2, 1, 0, 0}, {-2, 3, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  bool success = false;
  const Matrix<double, 4, 4> inverse = m.inverse(success);
  ASSERT_TRUE(success);
  EXPECT_EQ(inverse(0, 0), 0.375);
  EXPECT_EQ(inverse(0, 1), -0.125);
  EXPECT_EQ(inverse(1, 0), 0.25);
  EXPECT_EQ(inverse(1, 1), 0.25);
}

TEST(MatrixTest, InverseIsBitExactForTheEliminationOrder) {
  // Column 0 has three entries of magnitude 6 and the upper row is the pivot; column 2 takes its pivot
  // from the row below. Every entry below is what the elimination gives with its products summed in
  // order, m = 1 / pivot and the eliminated entries -W(r, j) m: a lower row as the pivot of the tie, or
  // -W(r, j) / pivot, changes some of them in their last bits.
  const Matrix<double, 4, 4> m = FromRows({{6, 3, 4, 3}, {-6, 5, -5, 2}, {-6, -8, -5, 6}, {-3, -1, 4, 0}});
  const double expected[4][4] = {
      {0x1.7306db971547cp-5, -0x1.d44ee6561c6bcp-5, -0x1.d6921042bd54dp-9, -0x1.f0967263f7cc8p-4},
      {0x1.60ed8c320dff8p-5, 0x1.78aec466a78e6p-4, -0x1.ab95f3b2cc095p-5, 0x1.b25f7178aec48p-8},
      {0x1.6e8087bdd375bp-5, -0x1.45c7951a83134p-6, -0x1.01e8ab5fa7c49p-6, 0x1.492c53fd7470dp-3},
      {0x1.1ec101e8ab5fap-3, 0x1.906ffc9b411d0p-5, 0x1.492c53fd7470dp-4, 0x1.60ed8c320dff9p-6}};
  bool success = false;
  const Matrix<double, 4, 4> inverse = m.inverse(success);
  ASSERT_TRUE(success);
  for (unsigned int r = 0; r < 4; r++)
    for (unsigned int c = 0; c < 4; c++) EXPECT_EQ(inverse(r, c), expected[r][c]) << r << ", " << c;
}

TEST(MatrixTest, AffineInverseKeepsTheLastRowExactly) {
  XForm<double, 5> t;
  t.setIdentity();
  const double scale = 1 / (10.0 * 1.1);
  for (unsigned int d = 0; d < 4; d++) {
    t(d, d) = scale;
    t(d, 4) = 0.5 - scale * (0.3 + d);
  }
  bool success = false;
  const XForm<double, 5> inverse(t.inverse(success));
  ASSERT_TRUE(success);
  for (unsigned int c = 0; c < 4; c++) EXPECT_EQ(inverse(4, c), 0.0);
  EXPECT_EQ(inverse(4, 4), 1.0);
  Point<double, 4> p;
  p[0] = 0.25;
  p[3] = 0.75;
  const Point<double, 4> back = inverse * (t * p);
  for (unsigned int d = 0; d < 4; d++) EXPECT_NEAR(back[d], p[d], 1e-14);
}

TEST(MatrixTest, TransformOfAPoint) {
  XForm<double, 4> t;
  t.setIdentity();
  t(0, 3) = 1;
  t(1, 3) = 2;
  t(2, 3) = 3;
  EXPECT_EQ(Text(t * Point<double, 3>()), "( 1 , 2 , 3 )");
}

TEST(MatrixTest, InnerProductIsTheSumOfSquares) {
  Matrix<double, 3, 3> m;
  double expected = 0;
  for (unsigned int i = 0; i < 9; i++) {
    m.entries[i] = 0.5 * i - 1;
    expected += m.entries[i] * m.entries[i];
  }
  EXPECT_EQ((Matrix<double, 3, 3>::innerProduct(m, m)), expected);
}

TEST(MatrixTest, PointTextForm) {
  Point<double, 3> p;
  p[0] = 1;
  p[1] = 2.5;
  p[2] = -3;
  EXPECT_EQ(Text(p), "( 1 , 2.5 , -3 )");
  Point<int, 4> q;
  q[3] = 7;
  EXPECT_EQ(Text(q), "( 0 , 0 , 0 , 7 )");
}
