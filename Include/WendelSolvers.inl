#pragma once

// Bodies of the Gauss-Seidel solvers. Included by Include/WendelSolvers.cpp, which instantiates them for
// the system's energies, and by tests that run them on model energies of their own.

#include "Include/WendelSolvers.h"
#include "Tamber/StageMeter.h"
#include "Tamber/ThreadPool.h"

#include <iostream>
#include <type_traits>
#include <utility>
#include <vector>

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

/// The common sweep of both solvers: `iterations` passes over the colour classes, each class one loop
/// of a parallel sequence that moves (x_i, y_i) by step(fit) for each of its indices i. Functions of
/// one class never read each other's coefficients, so the updates within a class need no locks; the
/// barrier at the end of each loop is the only synchronisation.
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
  // The sweeps are one sequence of loops, the classes in order once per iteration, on one team held
  // for all of them: a coarse level's classes take a few microseconds per thread, less than forking a
  // team for each would cost.
  const size_t classCount = colorClasses.size();
  std::vector<size_t> firstRow(classCount + 1, 0); // the row of each class's first function
  for (size_t c = 0; c < classCount; c++) firstRow[c + 1] = firstRow[c] + colorClasses[c].size();
  // fit(i, row, thread): the local model of function i, the row-th of the sweep.
  auto sweeps = [&](const auto& fit) {
    if (classCount == 0) return;
    ThreadPool::ParallelForSequence(
        size_t(iterations) * classCount, [&](size_t loop) { return colorClasses[loop % classCount].size(); },
        [&](size_t loop, unsigned int thread, size_t k) {
          const size_t c = loop % classCount;
          const unsigned int i = colorClasses[c][k];
          const std::pair<double, double> d = step(fit(i, firstRow[c] + k, thread));
          x[Eigen::Index(i)] += d.first;
          y[Eigen::Index(i)] += d.second;
        });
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
