#include "Include/SystemEnergy.h"
#include "Tamber/AtomicAdd.h"

#include "Include/ConstraintMatrix.inl"
#include "Include/SparseProduct.h"
#include "Tamber/Message.h"
#include "Tamber/ThreadPool.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Orvel {

// ---- SystemEnergy: the generic operations -------------------------------------------------------------

template <unsigned int D, typename Indexer>
std::pair<Eigen::VectorXd, Eigen::VectorXd> SystemEnergy<D, Indexer>::gradient(const Vector& x,
                                                                               const Vector& y) const {
  const QuadraticApproximation qx = quadraticApproximation1(x, y);
  const QuadraticApproximation qy = quadraticApproximation2(x, y);
  const Vector Qx = qx.Q * x, Qy = qy.Q * y;
  return {2 * Qx + qx.b, 2 * Qy + qy.b};
}

template <unsigned int D, typename Indexer>
BivariatePolynomial<2> SystemEnergy<D, Indexer>::quadraticFit(const Vector& x, const Vector& y,
                                                              unsigned int index, bool, unsigned int) const {
  const Vector e = Vector::Unit(x.size(), Eigen::Index(index));
  const BivariatePolynomial<4> full = biQuadraticFit(x, y, e, e);
  BivariatePolynomial<2> fit;
  for (unsigned int i = 0; i <= 2; i++)
    for (unsigned int j = 0; j <= 2; j++) fit[i][j] = full[i][j];
  return fit;
}

template <unsigned int D, typename Indexer>
BivariatePolynomial<4> SystemEnergy<D, Indexer>::biQuadraticFit(const Vector&, const Vector&, const Vector&,
                                                                const Vector&) const {
  ExitWithError(Internal::kSystemEnergyFile, 317,
                Internal::EnergyFunctionName<D, Indexer>("SystemEnergy", "biQuadraticFit").c_str(),
                "Method not supported");
}

template <unsigned int D, typename Indexer>
typename SystemEnergy<D, Indexer>::QuadraticApproximation
SystemEnergy<D, Indexer>::quadraticApproximation1(const Vector&, const Vector&) const {
  ExitWithError(Internal::kSystemEnergyFile, 324,
                Internal::EnergyFunctionName<D, Indexer>("SystemEnergy", "quadraticApproximation1").c_str(),
                "Method not supported");
}

template <unsigned int D, typename Indexer>
typename SystemEnergy<D, Indexer>::QuadraticApproximation
SystemEnergy<D, Indexer>::quadraticApproximation2(const Vector&, const Vector&) const {
  ExitWithError(Internal::kSystemEnergyFile, 331,
                Internal::EnergyFunctionName<D, Indexer>("SystemEnergy", "quadraticApproximation2").c_str(),
                "Method not supported");
}

// ---- SingleCycleCascadicSystemEnergy: construction ---------------------------------------------------

namespace Internal {
/// Gives `to` the storage of `from` and leaves `from` an empty 0 x 0 matrix; `to`'s own storage is freed.
inline void TakeSparseMatrix(Eigen::SparseMatrix<double>& to, Eigen::SparseMatrix<double>& from) noexcept {
  Eigen::SparseMatrix<double> released;
  released.swap(to);
  to.swap(from);
}
} // namespace Internal

template <unsigned int D, typename Indexer>
SingleCycleCascadicSystemEnergy<D, Indexer>::SingleCycleCascadicSystemEnergy(const Indexer& view,
                                                                             unsigned int res)
    : Base(view, res),
      // Each cell table is a temporary of its stencil's initialiser: it is freed before the next is built.
      products(Hat::ProductFunctions<D, 0>::ElementIntegrals(res), res),
      scalars(Hat::ScalarFunctions<D>::ElementIntegrals(res), res),
      M(Eigen::Index(view.functionCount()), Eigen::Index(view.functionCount())),
      A(Eigen::Index(view.functionCount()), Eigen::Index(view.functionCount())) {}

template <unsigned int D, typename Indexer>
SingleCycleCascadicSystemEnergy<D, Indexer>::SingleCycleCascadicSystemEnergy(
    const Indexer& view, unsigned int res, const Hat::ConstraintFunctor<D>& constraint, double weight,
    const SparseMatrix& screening)
    : SingleCycleCascadicSystemEnergy(view, res) {
  assert(size_t(screening.rows()) == view.functionCount() &&
         size_t(screening.cols()) == view.functionCount());
  w = weight;
  SparseMatrix assembled = Hat::constraintMatrix(record, view, constraint);
  Internal::TakeSparseMatrix(A, assembled); // Eigen's assignment would copy it
  M = screening;
  M.makeCompressed();

  // s = sum over the elements of |omega(e)|_F^2 / res^D. The constraint is not stored per element, so
  // it is evaluated once more here.
  std::atomic<double> sum(0.0);
  ThreadPool::ParallelFor(0, view.elementCount(), [&](unsigned int t, size_t e) {
    const Matrix<double, D, D> omega = constraint(view.elementPosition(e), t).toMatrix();
    AtomicAdd(sum, Matrix<double, D, D>::innerProduct(omega, omega));
  });
  uint64_t cells = 1;
  for (unsigned int d = 0; d < D; d++) cells *= uint64_t(res);
  s = sum.load() / double(cells);
}

template <unsigned int D, typename Indexer>
SingleCycleCascadicSystemEnergy<D, Indexer>::SingleCycleCascadicSystemEnergy(
    SingleCycleCascadicSystemEnergy&& other) noexcept
    : Base(std::move(other)), products(std::move(other.products)), scalars(std::move(other.scalars)),
      s(other.s), w(other.w) {
  Internal::TakeSparseMatrix(P, other.P);
  Internal::TakeSparseMatrix(M, other.M);
  Internal::TakeSparseMatrix(A, other.A);
}

template <unsigned int D, typename Indexer>
SingleCycleCascadicSystemEnergy<D, Indexer>&
SingleCycleCascadicSystemEnergy<D, Indexer>::operator=(SingleCycleCascadicSystemEnergy&& other) noexcept {
  if (this == &other) return *this;
  Base::operator=(std::move(other));
  products = std::move(other.products);
  scalars = std::move(other.scalars);
  Internal::TakeSparseMatrix(P, other.P);
  Internal::TakeSparseMatrix(M, other.M);
  Internal::TakeSparseMatrix(A, other.A);
  s = other.s;
  w = other.w;
  return *this;
}

// ---- SingleCycleCascadicSystemEnergy: evaluation -----------------------------------------------------

template <unsigned int D, typename Indexer>
double SingleCycleCascadicSystemEnergy<D, Indexer>::wedge(const Vector& u1, const Vector& u2,
                                                          const Vector& u3, const Vector& u4) const {
  return Hat::ProductFunctions<D, 0>()(view, products, u1, u2, u3, u4);
}

template <unsigned int D, typename Indexer>
double SingleCycleCascadicSystemEnergy<D, Indexer>::dirichlet(const Vector& u, const Vector& v) const {
  return record(view, scalars, u, v);
}

template <unsigned int D, typename Indexer>
std::pair<double, double> SingleCycleCascadicSystemEnergy<D, Indexer>::energy(const Vector& x,
                                                                              const Vector& y) const {
  const double alpha = y.dot(A * x);
  const double F = (wedge(x, y, x, y) - (alpha + alpha)) + s;
  double R = x.dot(M * x) + y.dot(M * y);
  if (w != 0) R = (dirichlet(x, x) + dirichlet(y, y)) * w + R; // a NaN weight is not 0
  return {F, R};
}

template <unsigned int D, typename Indexer>
double SingleCycleCascadicSystemEnergy<D, Indexer>::wedgeSquareNorm(const Vector& x, const Vector& y) const {
  return wedge(x, y, x, y);
}

template <unsigned int D, typename Indexer>
Eigen::VectorXd SingleCycleCascadicSystemEnergy<D, Indexer>::prolong(const Eigen::VectorXd& v) const {
  assert(P.cols() == 0 || v.size() == P.cols()); // the finest level has no P and prolongs to nothing
  Vector result = Vector::Zero(P.rows());
  for (Eigen::Index c = 0; c < P.outerSize(); c++)
    for (Eigen::SparseMatrix<double>::InnerIterator it(P, c); it; ++it) result[it.row()] += v[c] * it.value();
  return result;
}

template <unsigned int D, typename Indexer>
BivariatePolynomial<2> SingleCycleCascadicSystemEnergy<D, Indexer>::quadraticFit(const Vector& x,
                                                                                 const Vector& y,
                                                                                 unsigned int index, bool,
                                                                                 unsigned int thread) const {
  int64_t window[Hat::NeighborCount<D>];
  view.functionNeighbors(window, index, thread);
  return fit(x, y, index, window, ScalarStencil::StencilIndex(view.functionPosition(index), record.res));
}

template <unsigned int D, typename Indexer>
typename SingleCycleCascadicSystemEnergy<D, Indexer>::SweepWindows
SingleCycleCascadicSystemEnergy<D, Indexer>::sweepWindows(
    const std::vector<std::vector<unsigned int>>& order) const {
  constexpr unsigned int Slots = Hat::NeighborCount<D>;
  static_assert(Hat::ClassCount<D> <= 256, "a stencil class fits in a byte");
  assert(view.functionCount() <= size_t(INT32_MAX));
  size_t rows = 0;
  for (const std::vector<unsigned int>& list : order) rows += list.size();
  SweepWindows windows;
  windows.functions.resize(rows * Slots);
  windows.classes.resize(rows);
  size_t first = 0; // the row of the list's first function
  for (const std::vector<unsigned int>& list : order) {
    ThreadPool::ParallelFor(0, list.size(), [&](unsigned int t, size_t k) {
      int64_t window[Slots];
      view.functionNeighbors(window, list[k], t);
      int32_t* out = windows.functions.data() + (first + k) * Slots;
      for (unsigned int slot = 0; slot < Slots; slot++) out[slot] = int32_t(window[slot]);
      windows.classes[first + k] =
          uint8_t(ScalarStencil::StencilIndex(view.functionPosition(list[k]), record.res));
    });
    first += list.size();
  }
  return windows;
}

template <unsigned int D, typename Indexer>
BivariatePolynomial<2> SingleCycleCascadicSystemEnergy<D, Indexer>::quadraticFit(
    const Vector& x, const Vector& y, unsigned int index, const SweepWindows& windows, size_t row) const {
  constexpr unsigned int Slots = Hat::NeighborCount<D>;
  // How many rows ahead the columns are fetched: far enough for a fetch from memory to land within the
  // fits between, near enough to stay inside the same worker's block of the sweep.
  constexpr size_t Ahead = 4;
  const int32_t* window = windows.functions.data() + row * Slots;
  assert(row < windows.classes.size() && window[Slots / 2] == int32_t(index));
  if (row + Ahead < windows.classes.size()) {
    // The centre slot of a row is its function.
    const int32_t next = windows.functions[(row + Ahead) * Slots + Slots / 2];
    const Eigen::Index a = A.outerIndexPtr()[next], m = M.outerIndexPtr()[next];
    __builtin_prefetch(A.innerIndexPtr() + a);
    __builtin_prefetch(A.valuePtr() + a);
    __builtin_prefetch(M.innerIndexPtr() + m);
    __builtin_prefetch(M.valuePtr() + m);
  }
  return fit(x, y, index, window, windows.classes[row]);
}

template <unsigned int D, typename Indexer>
template <typename Index>
BivariatePolynomial<2>
SingleCycleCascadicSystemEnergy<D, Indexer>::fit(const Vector& x, const Vector& y, unsigned int index,
                                                 const Index* window, unsigned int c) const {
  const Eigen::Index i = Eigen::Index(index);
  const double* X = x.data();
  const double* Y = y.data();
  // The terms in this order, each adding into the same sums.
  FitSums sums;
  addScreening(sums, X, Y, i);
  if (w != 0) addDirichlet(sums, X, Y, i, window, c);
  addConstraint(sums, X, Y, i);
  addWedge(sums, X, Y, window, c);

  BivariatePolynomial<2> fit;
  fit[1][0] = sums.c10;
  fit[0][1] = sums.c01;
  fit[2][0] = sums.c20;
  fit[0][2] = sums.c02;
  fit[1][1] = sums.c11;
  return fit;
}

template <unsigned int D, typename Indexer>
inline void SingleCycleCascadicSystemEnergy<D, Indexer>::addScreening(FitSums& sums, const double* X,
                                                                      const double* Y, Eigen::Index i) const {
  // M is symmetric, so column i stands for row i.
  for (Eigen::SparseMatrix<double>::InnerIterator it(M, i); it; ++it) {
    const Eigen::Index r = it.row();
    const double m = it.value();
    if (r == i) {
      sums.c20 += m;
      sums.c02 += m;
    }
    sums.c10 += 2 * m * X[r];
    sums.c01 += 2 * m * Y[r];
  }
}

template <unsigned int D, typename Indexer>
template <typename Index>
inline void SingleCycleCascadicSystemEnergy<D, Indexer>::addDirichlet(FitSums& sums, const double* X,
                                                                      const double* Y, Eigen::Index i,
                                                                      const Index* window,
                                                                      unsigned int c) const {
  // The stiffness row of i's class, weighted by w.
  for (const typename ScalarStencil::Entry& entry : scalars.stencils[c]) {
    const int64_t g = window[entry.neighbor];
    if (g == -1) continue;
    const double f = entry.value * w;
    if (g == i) {
      sums.c20 += f;
      sums.c02 += f;
    }
    sums.c10 += 2 * f * X[g];
    sums.c01 += 2 * f * Y[g];
  }
}

template <unsigned int D, typename Indexer>
inline void SingleCycleCascadicSystemEnergy<D, Indexer>::addConstraint(FitSums& sums, const double* X,
                                                                       const double* Y,
                                                                       Eigen::Index i) const {
  // A is antisymmetric, so row i is the negated column i; its diagonal is 0 up to rounding and dropped.
  for (Eigen::SparseMatrix<double>::InnerIterator it(A, i); it; ++it) {
    const Eigen::Index r = it.row();
    if (r == i) continue;
    const double alpha = it.value();
    sums.c10 -= 2 * alpha * Y[r];
    sums.c01 += 2 * alpha * X[r];
  }
}

template <unsigned int D, typename Indexer>
template <typename Index>
inline void SingleCycleCascadicSystemEnergy<D, Indexer>::addWedge(FitSums& sums, const double* X,
                                                                  const double* Y, const Index* window,
                                                                  unsigned int c) const {
  // Every coupling (i, g) of i's class, in both grid-offset groups (the operator's "g >= f" halving does
  // not apply: here i is fixed and every pair containing it changes). For a pair (i, g) and a sub-entry
  // (h1, h2) of value V with q = x[h1] y[h2] - x[h2] y[h1], moving (x_i, y_i) by (s, t) changes
  // x_i y_g - x_g y_i by s y_g - t x_g and q by (s y[h2] - t x[h2]) if h1 = i, by -(s y[h1] - t x[h1])
  // if h2 = i. The sums over the sub-entries are formed first, then weighted by g.
  //
  // The coefficients of the window are gathered once, with zeros in the slots of absent functions, and
  // q = x[h1] y[h2] - x[h2] y[h1] once per window pair: a sub-entry with an absent h1 or h2 then adds
  // exactly 0, as if skipped, and the sum over an entry's sub-entries reads only the stencil's values and
  // pair indices and the small array q. The sub-entries with h1 = i or h2 = i (the centre slot) come
  // again from a list of their own, their values negated where h2 = i.
  using Products = Hat::ProductFunctions<D, 0>;
  constexpr unsigned int Slots = Hat::NeighborCount<D>;
  double windowX[Slots], windowY[Slots], q[Products::PairCount];
  for (unsigned int slot = 0; slot < Slots; slot++) {
    const int64_t h = window[slot];
    windowX[slot] = h == -1 ? 0.0 : X[h];
    windowY[slot] = h == -1 ? 0.0 : Y[h];
  }
  Products::PairProducts(windowX, windowY, q);
  const typename ProductStencil::Couplings& couplings = products.couplings[c];
  const double* centreValues = couplings.centreValues.data();
  const uint8_t* centreSlots = couplings.centreSlots.data();
  for (const typename ProductStencil::Entry& entry : products.stencils[c]) {
    if (window[entry.neighbor] == -1) continue;
    const double sumQ = products.couple(c, entry, q);
    // Two chains per sum, so that the additions of a short list overlap.
    double sumY0 = 0, sumX0 = 0, sumY1 = 0, sumX1 = 0;
    uint32_t k = entry.centreBegin;
    for (; k + 2 <= entry.centreEnd; k += 2) {
      sumY0 += centreValues[k] * windowY[centreSlots[k]];
      sumX0 += centreValues[k] * windowX[centreSlots[k]];
      sumY1 += centreValues[k + 1] * windowY[centreSlots[k + 1]];
      sumX1 += centreValues[k + 1] * windowX[centreSlots[k + 1]];
    }
    if (k < entry.centreEnd) {
      sumY0 += centreValues[k] * windowY[centreSlots[k]];
      sumX0 += centreValues[k] * windowX[centreSlots[k]];
    }
    const double sumY = sumY0 + sumY1, sumX = sumX0 + sumX1;
    const double xg = windowX[entry.neighbor], yg = windowY[entry.neighbor];
    sums.c10 += 2 * yg * sumQ;
    sums.c01 -= 2 * xg * sumQ;
    sums.c20 += yg * sumY;
    sums.c02 += xg * sumX;
    sums.c11 -= 2 * xg * sumY;
  }
}

template <unsigned int D, typename Indexer>
BivariatePolynomial<4>
SingleCycleCascadicSystemEnergy<D, Indexer>::biQuadraticFit(const Vector& x, const Vector& y,
                                                            const Vector& dx, const Vector& dy) const {
  auto m = [&](const Vector& u, const Vector& v) { return u.dot(M * v); };
  auto alpha = [&](const Vector& u, const Vector& v) { return u.dot(A * v); };
  BivariatePolynomial<4> fit;
  fit[0][0] = wedge(x, y, x, y) + (m(x, x) + m(y, y)) - 2 * alpha(y, x) + s;
  fit[1][0] = 2 * wedge(dx, y, x, y) + 2 * m(x, dx) - 2 * alpha(y, dx);
  fit[0][1] = 2 * wedge(x, dy, x, y) + 2 * m(y, dy) - 2 * alpha(dy, x);
  fit[2][0] = wedge(dx, y, dx, y) + m(dx, dx);
  fit[0][2] = wedge(x, dy, x, dy) + m(dy, dy);
  fit[1][1] = 2 * wedge(dx, dy, x, y) + 2 * wedge(dx, y, x, dy) - 2 * alpha(dy, dx);
  fit[2][1] = 2 * wedge(dx, dy, dx, y);
  fit[1][2] = 2 * wedge(dx, dy, x, dy);
  fit[2][2] = wedge(dx, dy, dx, dy);
  if (w != 0) {
    fit[0][0] += w * (dirichlet(x, x) + dirichlet(y, y));
    fit[1][0] += 2 * w * dirichlet(x, dx);
    fit[0][1] += 2 * w * dirichlet(y, dy);
    fit[2][0] += w * dirichlet(dx, dx);
    fit[0][2] += w * dirichlet(dy, dy);
  }
  return fit;
}

// ---- SingleCycleCascadicSystemEnergy: restriction ----------------------------------------------------

template <unsigned int D, typename Indexer>
SingleCycleCascadicSystemEnergy<D, Indexer>
    SingleCycleCascadicSystemEnergy<D, Indexer>::restrict(const Indexer& coarse) const {
  const unsigned int res = record.res;
  if (res % 2 != 0)
    ExitWithError(
        Internal::kSystemEnergyFile, 469,
        Internal::EnergyFunctionName<D, Indexer>("SingleCycleCascadicSystemEnergy", "restrict").c_str(),
        "Expected even resolution: ", res);
  SingleCycleCascadicSystemEnergy C(coarse, res / 2);
  // Each matrix is taken over, not assigned: Eigen's assignment would copy it.
  SparseMatrix prolongation = C.record.prolongation(coarse, view.functionCount());
  Internal::TakeSparseMatrix(C.P, prolongation);
  // (P^T M) P and (P^T A) P, in Eigen's order of evaluation and summation, column by column in parallel;
  // each result holds exactly its entries, as every level is kept for the whole solve.
  {
    const SparseMatrix Pt = C.P.transpose();
    SparseMatrix screening = SparseProduct(SparseProduct(Pt, M), C.P);
    Internal::TakeSparseMatrix(C.M, screening);
    SparseMatrix constraint = SparseProduct(SparseProduct(Pt, A), C.P);
    Internal::TakeSparseMatrix(C.A, constraint);
  }
  C.s = s;
  C.w = w;
  return C;
}

template <unsigned int D, typename Indexer>
void SingleCycleCascadicSystemEnergy<D, Indexer>::update(const SingleCycleCascadicSystemEnergy& coarse,
                                                         const SingleCycleCascadicSystemEnergy& fine,
                                                         const Vector& x, const Vector& y) {
  const unsigned int fineRes = fine.record.res, coarseRes = coarse.record.res;
  if (uint64_t(fineRes) != 2 * uint64_t(coarseRes))
    ExitWithError(
        Internal::kSystemEnergyFile, 482,
        Internal::EnergyFunctionName<D, Indexer>("SingleCycleCascadicSystemEnergy", "update").c_str(),
        "Resolutions don't match: ", fineRes, " != 2 * ", coarseRes);
  // Written as "not within the bound" so that a NaN coefficient is refused as well.
  auto trivial = [](const Vector& v) {
    for (Eigen::Index k = 0; k < v.size(); k++)
      if (!(std::fabs(v[k]) <= 1e-12)) return false;
    return true;
  };
  if (!trivial(x) || !trivial(y))
    ExitWithError(
        Internal::kSystemEnergyFile, 483,
        Internal::EnergyFunctionName<D, Indexer>("SingleCycleCascadicSystemEnergy", "update").c_str(),
        "Non-trivial restriction not supported");
}

} // namespace Orvel
