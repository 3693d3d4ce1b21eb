#pragma once

#include "Include/SparseColumnFill.h"
#include "Tamber/Message.h"
#include "Tamber/ThreadPool.h"

#include <Eigen/Sparse>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvel {

namespace Internal {
/// The source label of the sparse product's reports.
inline constexpr const char* kSparseProductFile = "Include/SparseProduct";

/// One worker's scratch of SparseProduct, sized to the result's rows on the worker's first column and
/// reused for every later one.
struct SparseProductScratch {
  std::vector<double> sums;  ///< per row, the running sum of the column being formed
  std::vector<char> touched; ///< per row, whether the column being formed has reached it; reset after it
  std::vector<int> rows;     ///< the rows the column has reached, in the order it reached them
};

/// Visits the terms of column j of L R in Eigen's order: for each entry (k, R(k, j)) of R's column j in
/// storage order, each entry (i, L(i, k)) of L's column k in storage order, as visit(i, L(i, k) R(k, j)).
template <typename Visit>
void ForEachProductTerm(const Eigen::SparseMatrix<double>& L, const Eigen::SparseMatrix<double>& R,
                        Eigen::Index j, Visit&& visit) {
  for (Eigen::SparseMatrix<double>::InnerIterator r(R, j); r; ++r) {
    const double y = r.value();
    for (Eigen::SparseMatrix<double>::InnerIterator l(L, r.index()); l; ++l)
      visit(int(l.index()), l.value() * y);
  }
}
} // namespace Internal

/// The product L R of two column-major sparse matrices, formed column by column on the workers of two
/// parallel loops (one that counts each column's entries, one that fills it), into storage of exactly
/// the product's entries: compressed, rows ascending within each column.
///
/// Each entry is summed as Eigen's sparse product sums it: the first term L(i, k) R(k, j) for the first
/// k of R's column j that reaches row i, then the others in the order of that column, so the result is
/// bit-identical to `Eigen::SparseMatrix<double>(L * R)`, entries that cancel to 0 included, for any
/// number of threads. Eigen's own product is serial; this one is what the level hierarchy restricts
/// with.
/// @param L rows x inner, @param R inner x columns; a mismatch ends the process
/// @param threads the team size of both loops
inline Eigen::SparseMatrix<double> SparseProduct(const Eigen::SparseMatrix<double>& L,
                                                 const Eigen::SparseMatrix<double>& R,
                                                 unsigned int threads = ThreadPool::DefaultThreadCount) {
  if (L.cols() != R.rows())
    ExitWithError(Internal::kSparseProductFile, __LINE__, "Orvel::SparseProduct",
                  "Sizes do not match: ", L.rows(), " x ", L.cols(), " times ", R.rows(), " x ", R.cols());
  const size_t rowCount = size_t(L.rows());
  std::vector<Internal::SparseProductScratch> scratch(std::max(threads, 1u));
  auto prepared = [&](unsigned int t) -> Internal::SparseProductScratch& {
    Internal::SparseProductScratch& s = scratch[t];
    if (s.touched.size() != rowCount) {
      s.sums.assign(rowCount, 0.0);
      s.touched.assign(rowCount, 0);
    }
    s.rows.clear();
    return s;
  };
  return FillSparseColumns(
      rowCount, size_t(R.cols()),
      [&](unsigned int t, size_t j) {
        Internal::SparseProductScratch& s = prepared(t);
        Internal::ForEachProductTerm(L, R, Eigen::Index(j), [&](int i, double) {
          if (!s.touched[size_t(i)]) {
            s.touched[size_t(i)] = 1;
            s.rows.push_back(i);
          }
        });
        for (int i : s.rows) s.touched[size_t(i)] = 0;
        return int(s.rows.size());
      },
      [&](unsigned int t, size_t j, SparseColumnWriter& column) {
        Internal::SparseProductScratch& s = prepared(t);
        Internal::ForEachProductTerm(L, R, Eigen::Index(j), [&](int i, double term) {
          if (!s.touched[size_t(i)]) {
            s.touched[size_t(i)] = 1;
            s.sums[size_t(i)] = term;
            s.rows.push_back(i);
          } else {
            s.sums[size_t(i)] += term;
          }
        });
        // Written in ascending rows, so that the writer's closing sort finds them in order.
        std::sort(s.rows.begin(), s.rows.end());
        for (int i : s.rows) {
          column.insert(i, s.sums[size_t(i)]);
          s.touched[size_t(i)] = 0;
        }
      },
      threads);
}

} // namespace Orvel
