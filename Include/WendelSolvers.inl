#pragma once

// Bodies of the Gauss-Seidel solvers. Included by Include/WendelSolvers.cpp, which instantiates them for
// the system's energies, and by tests that run them on model energies of their own.

#include "Include/WendelSolvers.h"
#include "Tamber/StageMeter.h"
#include "Tamber/ThreadPool.h"

#include <iostream>
#include <type_traits>
#include <utility>

namespace Orvel::WendelSolvers {

namespace Internal {
/// Energies that can find the neighbour windows of a sweep's functions once for a run of sweeps
/// (`sweepWindows(classes)`, read by `quadraticFit(x, y, i, windows, row)`); any other energy is asked
/// fit by fit.
template <typename Energy, typename = void>
struct KeepsSweepWindows : std::false_type {};
template <typename Energy>
struct KeepsSweepWindows<Energy, std::void_t<decltype(std::declval<const Energy&>().sweepWindows(
                                     std::declval<const ColorClasses&>()))>> : std::true_type {};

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
  // fit(i, row, thread): the local model of function i, the row-th of the sweep.
  auto sweeps = [&](const auto& fit) {
    for (unsigned int iteration = 0; iteration < iterations; iteration++) {
      size_t first = 0; // the row of the class's first function
      for (const std::vector<unsigned int>& colorClass : colorClasses) {
        ThreadPool::ParallelFor(0, colorClass.size(), [&](unsigned int thread, size_t k) {
          const unsigned int i = colorClass[k];
          const std::pair<double, double> d = step(fit(i, first + k, thread));
          x[Eigen::Index(i)] += d.first;
          y[Eigen::Index(i)] += d.second;
        });
        first += colorClass.size();
      }
    }
  };
  bool swept = false;
  if constexpr (KeepsSweepWindows<Energy>::value) {
    // One sweep finds each window once either way; from two on the table pays. It lives only for the
    // sweeps.
    if (iterations > 1) {
      const auto windows = energy.sweepWindows(colorClasses);
      sweeps([&](unsigned int i, size_t row, unsigned int) {
        return energy.quadraticFit(x, y, i, windows, row);
      });
      swept = true;
    }
  }
  if (!swept)
    sweeps([&](unsigned int i, size_t, unsigned int thread) {
      return energy.quadraticFit(x, y, i, false, thread);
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
