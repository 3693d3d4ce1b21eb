#pragma once

// Measures how the energy hierarchy carries a solution from one level to the next: the terms of a level's
// energy at a coefficient pair, the same terms at the prolongation on the next finer level, and how the
// prolongation of a coarse level compares with the coarse hat functions it stands for. Shared by the
// measuring program tools/EnergyContinuity.cpp and its tests in tests/tools; not part of the
// reconstruction.

#include "Include/HierarchicalIndexer.h"
#include "Include/SystemEnergy.h"
#include "Tamber/Point.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace EnergyContinuity {

/// The five terms of a level energy E = F + R at (x, y): F = wedge + constraint + target (the fitting
/// term), R = screening + dirichlet (the regularisation term).
struct Terms {
  double wedge = 0;      ///< W(x, y), integrated with the level's own product stencil
  double constraint = 0; ///< -2 y^T A x, A restricted from the finest level
  double target = 0;     ///< s, the finest level's constraint square norm
  double screening = 0;  ///< x^T M x + y^T M y, M restricted from the finest level
  double dirichlet = 0;  ///< w (L(x, x) + L(y, y)), integrated with the level's own scalar stencil

  double fitting() const { return wedge + constraint + target; }
  double regularization() const { return screening + dirichlet; }
  double total() const { return fitting() + regularization(); }
};

/// The terms of `energy` at (x, y), each evaluated as the energy evaluates it.
template <typename Energy>
Terms TermsOf(const Energy& energy, const Eigen::VectorXd& x, const Eigen::VectorXd& y) {
  Terms terms;
  terms.wedge = energy.wedgeSquareNorm(x, y);
  const double alpha = y.dot(energy.constraintMatrix() * x);
  terms.constraint = -(alpha + alpha);
  terms.target = energy.constraintSquareNorm();
  terms.screening = x.dot(energy.screeningMatrix() * x) + y.dot(energy.screeningMatrix() * y);
  if (energy.weight() != 0) {
    const auto& record = energy.scalarFunctions();
    terms.dirichlet = (record(energy.levelView(), energy.scalarStencil(), x, x) +
                       record(energy.levelView(), energy.scalarStencil(), y, y)) *
                      energy.weight();
  }
  return terms;
}

/// One step of the cascade, from level l - 1 to level l: the terms at the end of level l - 1 and at the
/// start of level l, E_l(P x_(l-1), P y_(l-1)) against E_(l-1)(x_(l-1), y_(l-1)).
struct Step {
  Terms coarse; ///< E_(l-1)(x, y)
  Terms fine;   ///< E_l(P x, P y)
};

template <typename Energy>
Step StepOf(const Energy& coarse, const Energy& fine, const Eigen::VectorXd& x, const Eigen::VectorXd& y) {
  return {TermsOf(coarse, x, y), TermsOf(fine, coarse.prolong(x), coarse.prolong(y))};
}

/// The full coefficient vectors of every level from the per-level differences the solve leaves (level 0
/// in full, level l as its difference from the prolongation of level l - 1).
template <typename Energy>
std::vector<Eigen::VectorXd> FullVectors(const std::vector<Energy>& energies,
                                         const std::vector<Eigen::VectorXd>& differences) {
  std::vector<Eigen::VectorXd> full(differences);
  for (size_t l = 1; l < full.size(); l++) full[l] += energies[l - 1].prolong(full[l - 1]);
  return full;
}

/// How one coarse level's prolongation compares with its hat functions. A coarse hat function at p is
/// the sum of the fine hat functions at 2p + o, o in {-1, 0, 1}^D inside the fine grid, with weights
/// prod_d (o_d = 0 ? 1 : 1/2); the prolongation can hold only the fine functions the finer level keeps.
struct ProlongationCheck {
  size_t coarseFunctions = 0;
  size_t entries = 0;        ///< stored entries of P
  size_t wrongEntries = 0;   ///< entries at a fine function that is not at 2p + o, or with another weight
  size_t droppedEntries = 0; ///< fine functions the finer level keeps at 2p + o that P leaves out
  size_t absentChildren = 0; ///< positions 2p + o inside the fine grid without a fine function
  size_t incomplete = 0;     ///< coarse functions with at least one absent child
  size_t incompleteCore = 0; ///< of those, core functions of the coarse level
  std::vector<bool> incompleteFunctions; ///< per coarse function: some child is absent
};

template <unsigned int D>
uint64_t PositionKey(const Orvel::Point<int, D>& p) {
  uint64_t key = 0;
  for (unsigned int d = 0; d < D; d++) key = (key << 16) | uint64_t(uint32_t(p[d]) & 0xffffu);
  return key;
}

/// Compares P (fine x coarse) with the coarse hat functions of the view `coarse`, the fine functions
/// being those of `fine` (the next finer level).
template <unsigned int D, typename HI>
ProlongationCheck CheckProlongation(const Orvel::Hat::Indexer<D, HI>& coarse,
                                    const Orvel::Hat::Indexer<D, HI>& fine,
                                    const Eigen::SparseMatrix<double>& P) {
  ProlongationCheck check;
  check.coarseFunctions = coarse.functionCount();
  check.entries = size_t(P.nonZeros());
  check.incompleteFunctions.assign(coarse.functionCount(), false);
  std::unordered_map<uint64_t, int64_t> fineIndex;
  fineIndex.reserve(fine.functionCount());
  for (size_t n = 0; n < fine.functionCount(); n++)
    fineIndex[PositionKey<D>(fine.functionPosition(n))] = int64_t(n);
  const int fineRes = int(fine.resolution());
  for (size_t f = 0; f < coarse.functionCount(); f++) {
    const Orvel::Point<int, D> p = coarse.functionPosition(f);
    std::unordered_map<int64_t, double> expected;
    for (unsigned int slot = 0; slot < Orvel::Hat::NeighborCount<D>; slot++) {
      Orvel::Point<int, D> q;
      double weight = 1;
      bool inside = true;
      // Slot = sum_d (o_d + 1) 3^(D-1-d): the last coordinate is the least significant digit.
      for (unsigned int d = D, rest = slot; d-- > 0; rest /= 3) {
        const int o = int(rest % 3) - 1;
        q[d] = 2 * p[d] + o;
        weight *= o == 0 ? 1.0 : 0.5;
        inside = inside && q[d] >= 0 && q[d] <= fineRes;
      }
      if (!inside) continue;
      const auto found = fineIndex.find(PositionKey<D>(q));
      if (found == fineIndex.end()) {
        check.absentChildren++;
        check.incompleteFunctions[f] = true;
      } else
        expected[found->second] = weight;
    }
    if (check.incompleteFunctions[f]) {
      check.incomplete++;
      if (f < coarse.coreFunctionCount()) check.incompleteCore++;
    }
    size_t matched = 0;
    for (Eigen::SparseMatrix<double>::InnerIterator it(P, Eigen::Index(f)); it; ++it) {
      const auto found = expected.find(it.row());
      if (found == expected.end() || found->second != it.value())
        check.wrongEntries++;
      else
        matched++;
    }
    check.droppedEntries += expected.size() - matched;
  }
  return check;
}

/// v with the coefficients of the marked functions set to 0.
inline Eigen::VectorXd WithoutMarked(const Eigen::VectorXd& v, const std::vector<bool>& marked) {
  Eigen::VectorXd result = v;
  for (size_t i = 0; i < marked.size(); i++)
    if (marked[i]) result[Eigen::Index(i)] = 0;
  return result;
}

} // namespace EnergyContinuity
