#pragma once

// Bodies of the Gauss-Seidel solvers. Included by Include/WendelSolvers.cpp, which instantiates them for
// the system's energies, and by tests that run them on model energies of their own.

#include "Include/WendelSolvers.h"
#include "Tamber/StageMeter.h"
#include "Tamber/ThreadPool.h"

#include <iostream>

namespace Orvel::WendelSolvers {

namespace Internal {
/// The common sweep of both solvers: `iterations` passes over the colour classes, each class one
/// parallel loop that moves (x_i, y_i) by step(fit) for each of its indices i. Functions of one class
/// never read each other's coefficients, so the updates within a class need no locks; the end of each
/// loop is the only synchronisation.
template <unsigned int D, typename Energy, typename Step>
void GaussSeidelSolve(unsigned int level, const ColorClasses& colorClasses, const Energy& energy,
                      Eigen::VectorXd& x, Eigen::VectorXd& y, unsigned int iterations, bool verbose,
                      Step step) {
  static_assert(D == 3 || D == 4, "the solvers exist for D = 3 and D = 4");
  StageMeter meter;
  double before = 0;
  if (verbose) {
    const std::pair<double, double> e = energy.energy(x, y);
    before = e.first + e.second;
  }
  for (unsigned int iteration = 0; iteration < iterations; iteration++)
    for (const std::vector<unsigned int>& colorClass : colorClasses)
      ThreadPool::ParallelFor(0, colorClass.size(), [&](unsigned int thread, size_t k) {
        const unsigned int i = colorClass[k];
        const std::pair<double, double> d = step(energy.quadraticFit(x, y, i, false, thread));
        x[Eigen::Index(i)] += d.first;
        y[Eigen::Index(i)] += d.second;
      });
  if (verbose) {
    const std::pair<double, double> after = energy.energy(x, y);
    std::cout << meter.reportLine(ErrorLabel(level), ErrorSublabel(before, after.first, after.second))
              << std::endl;
  }
}
} // namespace Internal

template <unsigned int D, typename Energy>
void SeparateGaussSeidelSolve(unsigned int level, const ColorClasses& colorClasses, const Energy& energy,
                              Eigen::VectorXd& x, Eigen::VectorXd& y, unsigned int iterations, bool verbose) {
  Internal::GaussSeidelSolve<D>(level, colorClasses, energy, x, y, iterations, verbose, SeparateStep);
}

template <unsigned int D, typename Energy>
void PairedGaussSeidelSolve(unsigned int level, const ColorClasses& colorClasses, const Energy& energy,
                            Eigen::VectorXd& x, Eigen::VectorXd& y, unsigned int iterations, bool verbose) {
  Internal::GaussSeidelSolve<D>(level, colorClasses, energy, x, y, iterations, verbose, PairedStep);
}

} // namespace Orvel::WendelSolvers
