#pragma once

#include "Include/Hat.scalars.h"
#include "Include/HierarchicalIndexer.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/SquareMatrix.h"
#include "Include/Systems.h"
#include "Tamber/Point.h"
#include "Tamber/ThreadPool.h"

#include <Eigen/Sparse>

#include <functional>

namespace Orvel::Hat {

/// The target 2-form of the finest level, element by element: called with an element's integer position
/// and the worker number of the parallel loop that asks (so that it can use per-worker scratch), from
/// several workers at once.
template <unsigned int D>
using ConstraintFunctor = std::function<SquareMatrix<double, D, 0>(const Point<int, D>&, unsigned int)>;

/// The antisymmetric constraint matrix A of a level (n x n, n = view.functionCount(), column-major,
/// compressed): for functions f (column) and g (row),
///   A[g][f] = sum over the elements e with corners f and g of sum over the index pairs (j, k), j > k, of
///             omega_jk(e) * integral over e of (d_k phi_f d_j phi_g - d_j phi_f d_k phi_g),
/// omega(e) = functor(position of e, worker). Only functions that touch an element with a non-zero 2-form
/// (a NaN counts as non-zero) get a column; values that come out exactly 0 are not stored, so a zero field
/// gives a matrix without entries. Each column is reserved from the boundary-class table and filled by its
/// own iteration of a parallel loop; A[f][g] = -A[g][f] up to the rounding of two independent sums, and
/// the diagonal is 0 up to rounding. Neighbours and elements the view does not hold (-1) are skipped.
/// Only `record.res` is read from the record.
/// @param threads the team size of the parallel loops
template <unsigned int D, typename HI>
Eigen::SparseMatrix<double> constraintMatrix(const ScalarFunctions<D>& record, const Indexer<D, HI>& view,
                                             const ConstraintFunctor<D>& functor,
                                             unsigned int threads = ThreadPool::DefaultThreadCount);

// The constraint assembly of the four systems is compiled once, in Include/SystemEnergy.cpp.
#define WENDELGRID_CONSTRAINT_MATRIX(PREFIX, D, HI)                                                          \
  PREFIX template Eigen::SparseMatrix<double> constraintMatrix<D, HI>(                                       \
      const ScalarFunctions<D>&, const Indexer<D, HI>&, const ConstraintFunctor<D>&, unsigned int);
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_CONSTRAINT_MATRIX, extern)

} // namespace Orvel::Hat
