#pragma once

#include "Tamber/Message.h"
#include "Tamber/ThreadPool.h"

#include <Eigen/Sparse>

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvel {

namespace Internal {
/// The source label of the column fill's reports.
inline constexpr const char* kSparseColumnFillFile = "Include/SparseColumnFill";
} // namespace Internal

/// The reserved storage of one column of a sparse matrix while FillSparseColumns fills it: entries are
/// appended in any row order and sorted by row when the column is closed. Inserting more entries than the
/// column's reservation, or a row outside the matrix, ends the process: either would mean the count pass
/// and the fill pass disagree, and writing on would corrupt a neighbouring column.
class SparseColumnWriter {
public:
  SparseColumnWriter(int* rows, double* values, int capacity, int rowCount)
      : rows(rows), values(values), capacity(capacity), rowCount(rowCount) {}

  /// Appends the entry (row, value); each row at most once per column.
  void insert(int64_t row, double value) {
    if (count == capacity)
      ExitWithError(Internal::kSparseColumnFillFile, __LINE__, "Orvel::SparseColumnWriter::insert",
                    "Column receives more entries than reserved: ", capacity);
    if (row < 0 || row >= rowCount)
      ExitWithError(Internal::kSparseColumnFillFile, __LINE__, "Orvel::SparseColumnWriter::insert",
                    "Row out of range: ", row, " / ", rowCount);
    rows[count] = int(row);
    values[count] = value;
    count++;
  }

  /// The number of entries inserted so far.
  int size() const { return count; }

  /// Sorts the column's entries by row (insertion sort: a column holds a few dozen entries, usually
  /// nearly in order) and returns their number.
  int close() {
    for (int i = 1; i < count; i++) {
      const int row = rows[i];
      const double value = values[i];
      int j = i;
      for (; j > 0 && rows[j - 1] > row; j--) {
        rows[j] = rows[j - 1];
        values[j] = values[j - 1];
      }
      assert(j == 0 || rows[j - 1] != row); // each row at most once per column
      rows[j] = row;
      values[j] = value;
    }
    return count;
  }

private:
  int* rows;
  double* values;
  int capacity;
  int rowCount;
  int count = 0;
};

/// Builds a rowCount x columnCount Eigen::SparseMatrix<double> (column-major, int indices) column by
/// column in parallel: a count pass sets each column's reserved size to count(t, c), then a fill pass
/// calls fill(t, c, writer), which inserts column c's entries through the SparseColumnWriter; a column
/// may receive fewer entries than it reserved (the unused slots are dropped by the final compression),
/// never more. t is the worker number, c the column.
///
/// Why this is free of data races: the reservation is made once, on the calling thread, before the fill
/// (Eigen's reserve(sizes) lays out the columns' slot ranges in the raw arrays and zeroes the per-column
/// entry counts). During the fill each column is written by its own iteration only, and that iteration
/// touches nothing but its own slot range of innerIndexPtr()/valuePtr() and its own innerNonZeroPtr()
/// entry; outerIndexPtr() is only read. The fill never calls Eigen's insert, whose bookkeeping reads and
/// may rewrite state shared by all columns (the used size, the outer indices of later columns) and which
/// reallocates when a column runs out of room. The loop's join orders every write before makeCompressed.
/// @param threads the team size of both parallel loops
template <typename Count, typename Fill>
Eigen::SparseMatrix<double> FillSparseColumns(size_t rowCount, size_t columnCount, Count&& count, Fill&& fill,
                                              unsigned int threads = ThreadPool::DefaultThreadCount) {
  // Eigen indexes rows, columns and entries with int.
  if (rowCount > size_t(INT_MAX) || columnCount > size_t(INT_MAX))
    ExitWithError(Internal::kSparseColumnFillFile, __LINE__, "Orvel::FillSparseColumns",
                  "Sparse matrix too large: ", rowCount, " x ", columnCount);
  Eigen::SparseMatrix<double> matrix(static_cast<Eigen::Index>(rowCount),
                                     static_cast<Eigen::Index>(columnCount));
  if (columnCount == 0) return matrix;

  std::vector<int> sizes(columnCount);
  ThreadPool::ParallelFor(
      0, columnCount, [&](unsigned int t, size_t c) { sizes[c] = count(t, c); }, threads);
  int64_t total = 0;
  for (int size : sizes) {
    assert(size >= 0);
    total += size;
  }
  if (total > int64_t(INT_MAX))
    ExitWithError(Internal::kSparseColumnFillFile, __LINE__, "Orvel::FillSparseColumns",
                  "Sparse matrix too large: ", total, " entries");

  matrix.reserve(sizes);
  const int* outer = matrix.outerIndexPtr();
  int* inner = matrix.innerIndexPtr();
  double* values = matrix.valuePtr();
  int* columnSizes = matrix.innerNonZeroPtr();
  ThreadPool::ParallelFor(
      0, columnCount,
      [&](unsigned int t, size_t c) {
        const int begin = outer[c];
        SparseColumnWriter writer(inner + begin, values + begin, outer[c + 1] - begin, int(rowCount));
        fill(t, c, writer);
        columnSizes[c] = writer.close();
      },
      threads);
  matrix.makeCompressed();
  return matrix;
}

} // namespace Orvel
