/*
 * Checks a filler that builds a compressed sparse matrix from two callbacks: one tells how many
 * slots a column reserves, the other inserts its entries through a writer. Rows given out of order
 * must come out sorted, and unused slots must disappear, with one thread or several. Shapes
 * without rows or columns must work, while too many entries or a row outside the matrix must end
 * the process.
 */
#include "Include/SparseColumnFill.h"

#include <gtest/gtest.h>

using Orvel::FillSparseColumns;
using Orvel::SparseColumnWriter;

namespace {

/// Column c holds rows c, c + 3, c + 6, ... below Rows (non-zero values), except every fourth column, which
/// stays empty; each column reserves two slots more than it uses.
constexpr size_t Rows = 40, Columns = 25;
// Column 4, for example, holds rows 4, 7, ..., 37, which is 12 entries in 14 reserved slots;
// column 3 is empty but still reserves two.
bool Present(size_t row, size_t column) {
  return column % 4 != 3 && row % 3 == column % 3 && row >= column;
}
// At least 1, so no stored value can pass for an empty slot, and different for each position, so a
// misplaced entry shows.
double Value(size_t row, size_t column) {
  return double(row) + 1.0 + 0.001 * double(column);
}

Eigen::SparseMatrix<double> Fill(unsigned int threads) {
  auto used = [](size_t c) {
    int count = 0;
    for (size_t r = 0; r < Rows; r++) count += Present(r, c);
    return count;
  };
  return FillSparseColumns(
      Rows, Columns, [&](unsigned int, size_t c) { return used(c) + 2; },
      [&](unsigned int, size_t c, SparseColumnWriter& column) {
        // Rows in descending order: the writer sorts each column.
        for (size_t r = Rows; r-- > 0;)
          if (Present(r, c)) column.insert(int64_t(r), Value(r, c));
      },
      threads);
}

} // namespace

TEST(SparseColumnFillTest, FillsSortedCompressedColumnsLeavingReservedSlotsUnused) {
  for (unsigned int threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const Eigen::SparseMatrix<double> matrix = Fill(threads);
    ASSERT_EQ(matrix.rows(), Eigen::Index(Rows));
    ASSERT_EQ(matrix.cols(), Eigen::Index(Columns));
    EXPECT_TRUE(matrix.isCompressed());
    Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(Rows, Columns);
    for (size_t r = 0; r < Rows; r++)
      for (size_t c = 0; c < Columns; c++)
        if (Present(r, c)) expected(Eigen::Index(r), Eigen::Index(c)) = Value(r, c);
    EXPECT_EQ(Eigen::MatrixXd(matrix), expected);
    // nonZeros counts stored entries, so a leftover slot holding 0 fails here although the dense
    // comparison would accept it.
    EXPECT_EQ(matrix.nonZeros(), Eigen::Index((expected.array() != 0).count()));
    // Strict order also rules out duplicate rows; columns with fewer than two entries have no pair
    // to compare.
    for (Eigen::Index c = 0; c < matrix.cols(); c++)
      for (int k = matrix.outerIndexPtr()[c] + 1; k < matrix.outerIndexPtr()[c + 1]; k++)
        EXPECT_LT(matrix.innerIndexPtr()[k - 1], matrix.innerIndexPtr()[k]);
  }
}

TEST(SparseColumnFillTest, EmptyShapes) {
  auto none = [](unsigned int, size_t, SparseColumnWriter&) {};
  const Eigen::SparseMatrix<double> noColumns = FillSparseColumns(
      5, 0, [](unsigned int, size_t) { return 1; }, none);
  EXPECT_EQ(noColumns.rows(), 5);
  EXPECT_EQ(noColumns.cols(), 0);
  const Eigen::SparseMatrix<double> noEntries = FillSparseColumns(
      0, 7, [](unsigned int, size_t) { return 0; }, none);
  EXPECT_EQ(noEntries.cols(), 7);
  EXPECT_EQ(noEntries.nonZeros(), 0);
}

TEST(SparseColumnFillDeathTest, RefusesEntriesBeyondTheReservation) {
  auto one = [](unsigned int, size_t) { return 1; };
  EXPECT_EXIT(FillSparseColumns(
                  4, 2, one,
                  [](unsigned int, size_t, SparseColumnWriter& column) {
                    column.insert(0, 1.0);
                    column.insert(1, 1.0);
                  },
                  1),
              ::testing::ExitedWithCode(1), "Column receives more entries than reserved: 1\n$");
  // One slot is reserved and free, so the refusal comes from the row: a matrix of 4 rows ends at
  // row 3.
  EXPECT_EXIT(
      FillSparseColumns(
          4, 2, one, [](unsigned int, size_t, SparseColumnWriter& column) { column.insert(4, 1.0); }, 1),
      ::testing::ExitedWithCode(1), "Row out of range: 4 / 4\n$");
}
