#pragma once

#include "Include/BivariatePolynomial.h"
#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalIndexer.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/SystemEnergy.h"
#include "Include/Systems.h"

#include <Eigen/Dense>

#include <string>
#include <utility>
#include <vector>

namespace Orvel::WendelSolvers {

/// The colour classes of one level: 2^D lists of core function indices, functions of one class lying
/// outside each other's 3^D neighbour windows.
using ColorClasses = std::vector<std::vector<unsigned int>>;

/// The step of the separate update from the local model P of one coefficient pair: first
/// dx = -g0 / (2 H00), then dy = -(2 H01 dx + g1) / (2 H11) with the new dx, each 0 where its diagonal
/// entry is not above 1e-20 (zero, negative or NaN). Half the Newton step of P: the minimiser of
/// g.v + v^T H v, one coordinate after the other.
std::pair<double, double> SeparateStep(const BivariatePolynomial<2>& P);

/// The step of the paired update: -0.5 H^-1 g, the minimiser of g.v + v^T H v, or (0, 0) where
/// |det H| is not above 1e-20 (a NaN determinant included).
std::pair<double, double> PairedStep(const BivariatePolynomial<2>& P);

/// The label of the verbose line of a level: "Error[" then 2^level right-aligned in two characters,
/// then "]" ("Error[ 8]" at level 3, "Error[1024]" at level 10).
std::string ErrorLabel(unsigned int level);

/// The sublabel of the verbose line: in fixed notation with five decimals, `before` in nine characters,
/// " -> ", a + b, " = ", a, " + ", b.
std::string ErrorSublabel(double before, double a, double b);

/// Relaxes the two functions x and y of one level by `iterations` multicolour Gauss-Seidel sweeps with
/// the separate update (x_i first, then y_i from the moved x_i). Each sweep visits the colour classes in
/// their stored order; a class's coefficients are updated in parallel, each from the energy's local
/// model `quadraticFit(x, y, i, false, thread)`, and the next class starts when the class is done, so
/// it sees those updates. For two sweeps or more, an energy with `sweepWindows` gives the same model
/// from a table of the sweep's neighbour windows built once for them (`quadraticFit(x, y, i, windows,
/// row)`). With `verbose`, the energy before and after is printed as one stage line
/// ("Error[..]: before -> after = fitting + regularisation: seconds (s), memory (MB)").
/// @tparam Energy a level energy: `quadraticFit` (thread-safe for distinct thread numbers) and `energy`
/// @param level the level's number, used only in the verbose line
/// @param colorClasses the level's classes; coefficients outside them never move
template <unsigned int D, typename Energy>
void SeparateGaussSeidelSolve(unsigned int level, const ColorClasses& colorClasses, const Energy& energy,
                              Eigen::VectorXd& x, Eigen::VectorXd& y, unsigned int iterations, bool verbose);

/// The same sweeps with the paired update: x_i and y_i move together from the two-variable model.
template <unsigned int D, typename Energy>
void PairedGaussSeidelSolve(unsigned int level, const ColorClasses& colorClasses, const Energy& energy,
                            Eigen::VectorXd& x, Eigen::VectorXd& y, unsigned int iterations, bool verbose);

} // namespace Orvel::WendelSolvers

// The four energies of the system have their solvers compiled once, in Include/WendelSolvers.cpp.
#define WENDELGRID_SOLVERS_FOR(PREFIX, D, HI)                                                                \
  PREFIX template void Orvel::WendelSolvers::SeparateGaussSeidelSolve<                                       \
      D, Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>>>(                             \
      unsigned int, const Orvel::WendelSolvers::ColorClasses&,                                               \
      const Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>>&, Eigen::VectorXd&,        \
      Eigen::VectorXd&, unsigned int, bool);                                                                 \
  PREFIX template void Orvel::WendelSolvers::PairedGaussSeidelSolve<                                         \
      D, Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>>>(                             \
      unsigned int, const Orvel::WendelSolvers::ColorClasses&,                                               \
      const Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>>&, Eigen::VectorXd&,        \
      Eigen::VectorXd&, unsigned int, bool);

WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_SOLVERS_FOR, extern)
