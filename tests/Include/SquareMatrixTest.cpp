/*
 * Checks a compact form of skew matrices that stores one value per index pair j > k: the order of
 * the pairs, the skew part taken from a full matrix, the expansion back to a full matrix, and the
 * norm.
 */
#include "Include/SquareMatrix.h"

#include <gtest/gtest.h>

using Orvel::Matrix;
using Orvel::Hat::SquareMatrix;

TEST(SquareMatrixTest, PairTables) {
  const auto& three = SquareMatrix<double, 3, 0>::IndexPairs;
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].j, 1);
  EXPECT_EQ(three[0].k, 0);
  EXPECT_EQ(three[1].j, 2);
  EXPECT_EQ(three[1].k, 0);
  EXPECT_EQ(three[2].j, 2);
  EXPECT_EQ(three[2].k, 1);
  const auto& four = SquareMatrix<double, 4, 0>::IndexPairs;
  ASSERT_EQ(four.size(), 6u);
  EXPECT_EQ(four[3].j, 3);
  EXPECT_EQ(four[3].k, 0);
  EXPECT_EQ(four[5].j, 3);
  EXPECT_EQ(four[5].k, 2);
}

TEST(SquareMatrixTest, SkewPartOfAMatrix) {
  Matrix<double, 4, 4> m;
  // The entries are multiples of 1/4 and differ from their mirror images, so the halved
  // differences are nonzero off the diagonal and exact in double, which allows EXPECT_EQ.
  for (unsigned int i = 0; i < 16; i++) m.entries[i] = i * i + 0.25 * i;
  const SquareMatrix<double, 4, 0> form(m);
  const Matrix<double, 4, 4> skew = form.toMatrix();
  for (unsigned int r = 0; r < 4; r++)
    for (unsigned int c = 0; c < 4; c++) EXPECT_EQ(skew(r, c), (m(r, c) - m(c, r)) * 0.5) << r << c;

  // The upper triangle holds the entry: skew_1_0 (row 0, column 1) = 3 and skew_0_1 = 1 give v[0] = 1.
  Matrix<double, 3, 3> sample;
  sample(0, 1) = 3;
  sample(1, 0) = 1;
  EXPECT_EQ((SquareMatrix<double, 3, 0>(sample)[0]), 1.0);

  Matrix<double, 3, 3> symmetric;
  symmetric(0, 2) = symmetric(2, 0) = 4;
  symmetric(1, 1) = 2;
  const SquareMatrix<double, 3, 0> zero(symmetric);
  for (double v : zero.v) EXPECT_EQ(v, 0.0);
}

TEST(SquareMatrixTest, SquareNormCountsBothTriangles) {
  SquareMatrix<double, 3, 0> form;
  form[0] = 1;
  form[1] = 2;
  form[2] = 3;
  // Each stored value stands for two matrix entries of opposite sign: 2 * (1 + 4 + 9) = 28.
  EXPECT_EQ(form.squareNorm(), 28.0);
  const Matrix<double, 3, 3> zero = SquareMatrix<double, 3, 0>().toMatrix();
  for (double e : zero.entries) EXPECT_EQ(e, 0.0);
}
