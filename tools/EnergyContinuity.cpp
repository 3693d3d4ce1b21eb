// Runs one reconstruction as Wendelgrid does, with Wendelgrid's options (no output files), and reports how
// the energy carries from level to level on the result of the solve: per level l and per term the ratio
// E_l(prolong(x_(l-1))) / E_(l-1)(x_(l-1)), where the solve's level l starts from where level l - 1 ended;
// how the prolongation compares with the coarse hat functions; and the same ratios with the coarse
// functions whose fine children are not all kept set to zero.
//
//   EnergyContinuity --in <file.ply> [--depth N] [--aRadius R] [any other Wendelgrid option]

#include "tools/EnergyContinuity.h"
#include "Tamber/CmdLineParser.h"
#include "Tamber/Message.h"
#include "Tamber/StageMeter.h"
#include "Wendelgrid/Parameters.h"
#include "Wendelgrid/Pipeline.h"
#include "Wendelgrid/Samples.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

constexpr const char* kFile = "tools/EnergyContinuity";

double Ratio(double fine, double coarse) {
  return coarse == 0 ? (fine == 0 ? 1.0 : INFINITY) : fine / coarse;
}

template <unsigned int D, typename HI>
void Measure(const std::vector<Sample<D>>& samples, const HI& indexer,
             const Orvel::Wendel::RunOptions& options) {
  using Energy = typename Orvel::Wendel::Pipeline<D, HI>::Energy;
  const unsigned int depth = options.depth;
  Orvel::Wendel::Pipeline<D, HI> pipeline(samples, indexer, options);
  pipeline.solve();
  const auto& reconstructor = pipeline.reconstructor();

  const std::vector<Energy>& energies = reconstructor.energies;
  const std::vector<Eigen::VectorXd> x = EnergyContinuity::FullVectors(energies, reconstructor.x);
  const std::vector<Eigen::VectorXd> y = EnergyContinuity::FullVectors(energies, reconstructor.y);

  std::printf("D = %u, depth %u, %s indexer\n", D, depth, options.regularIndexer() ? "regular" : "adapted");
  std::printf("%5s %10s %10s %10s %10s | %9s %9s %9s %9s | %9s %9s\n", "level", "functions", "core",
              "E_(l-1)", "E_l(Px)", "fitting", "regular.", "total", "wedge", "dirichlet", "nested");
  for (unsigned int l = 1; l <= depth; l++) {
    const Energy& coarse = energies[l - 1];
    const Energy& fine = energies[l];
    const EnergyContinuity::Step step = EnergyContinuity::StepOf(coarse, fine, x[l - 1], y[l - 1]);
    const EnergyContinuity::ProlongationCheck check = EnergyContinuity::CheckProlongation<D>(
        coarse.levelView(), fine.levelView(), coarse.prolongationMatrix());
    // The coarse solution without the coarse functions that the finer level cannot represent.
    const Eigen::VectorXd xn = EnergyContinuity::WithoutMarked(x[l - 1], check.incompleteFunctions);
    const Eigen::VectorXd yn = EnergyContinuity::WithoutMarked(y[l - 1], check.incompleteFunctions);
    const EnergyContinuity::Step nested = EnergyContinuity::StepOf(coarse, fine, xn, yn);
    std::printf("%5u %10zu %10zu %10.5f %10.5f | %9.5f %9.5f %9.5f %9.5f | %9.5f %9.5f\n", l,
                fine.levelView().functionCount(), fine.levelView().coreFunctionCount(), step.coarse.total(),
                step.fine.total(), Ratio(step.fine.fitting(), step.coarse.fitting()),
                Ratio(step.fine.regularization(), step.coarse.regularization()),
                Ratio(step.fine.total(), step.coarse.total()), Ratio(step.fine.wedge, step.coarse.wedge),
                Ratio(step.fine.dirichlet, step.coarse.dirichlet),
                Ratio(nested.fine.total(), nested.coarse.total()));
    std::printf("      terms coarse: W %.6g, -2yAx %.6g, s %.6g, M %.6g, L %.6g\n", step.coarse.wedge,
                step.coarse.constraint, step.coarse.target, step.coarse.screening, step.coarse.dirichlet);
    std::printf("      terms fine:   W %.6g, -2yAx %.6g, s %.6g, M %.6g, L %.6g\n", step.fine.wedge,
                step.fine.constraint, step.fine.target, step.fine.screening, step.fine.dirichlet);
    std::printf("      prolongation: %zu coarse functions, %zu entries, %zu wrong, %zu dropped; %zu absent "
                "children of %zu coarse functions (%zu core)\n",
                check.coarseFunctions, check.entries, check.wrongEntries, check.droppedEntries,
                check.absentChildren, check.incomplete, check.incompleteCore);
    // How much of the target reaches the edge of the finer band: the share of A's squared entries
    // that couple a function the sweeps do not move (index at or above the core count).
    double edge = 0, all = 0;
    const size_t core = fine.levelView().coreFunctionCount();
    for (Eigen::Index c = 0; c < fine.constraintMatrix().outerSize(); c++)
      for (Eigen::SparseMatrix<double>::InnerIterator it(fine.constraintMatrix(), c); it; ++it) {
        all += it.value() * it.value();
        if (size_t(it.row()) >= core || size_t(c) >= core) edge += it.value() * it.value();
      }
    // The size of the start (P x, P y) where the finer level's functions stop: the root mean square of
    // |(x, y)| over the functions the sweeps do not move, against the same over the core functions.
    const Eigen::VectorXd px = coarse.prolong(x[l - 1]), py = coarse.prolong(y[l - 1]);
    double coreSquares = 0, edgeSquares = 0;
    for (Eigen::Index i = 0; i < px.size(); i++)
      (size_t(i) < core ? coreSquares : edgeSquares) += px[i] * px[i] + py[i] * py[i];
    const size_t edgeCount = size_t(px.size()) - core;
    std::printf("      start size: rms |(x, y)| %.4g on the %zu core functions, %.4g on the %zu others\n",
                core ? std::sqrt(coreSquares / double(core)) : 0.0, core,
                edgeCount ? std::sqrt(edgeSquares / double(edgeCount)) : 0.0, edgeCount);
    std::printf("      target at the finer band's edge: %.4g of A's squared entries\n",
                all > 0 ? edge / all : 0.0);
    std::printf("      nested part:  coarse %.6g -> fine %.6g (W %.6g -> %.6g, L %.6g -> %.6g)\n",
                nested.coarse.total(), nested.fine.total(), nested.coarse.wedge, nested.fine.wedge,
                nested.coarse.dirichlet, nested.fine.dirichlet);
  }
}

/// The set-up and the measurement of one dimension: the samples into the unit cube (and jittered) as a run
/// maps them, the run's indexer, the pipeline and the report.
template <unsigned int D>
void Run(std::vector<Sample<D>> samples, const Orvel::Wendel::RunOptions& options) {
  Orvel::Wendel::MapIntoUnitCube<D>(samples, options); // no output file needs the way back
  Orvel::Wendel::WithIndexer<D>(samples, options,
                                [&](const auto& indexer) { Measure<D>(samples, indexer, options); });
}

} // namespace

int main(int argc, char** argv) {
  Orvel::StageMeter::LabelWidth = 20;
  Orvel::CmdLineParse(argc - 1, argv + 1, Parameters::Params);
  const Orvel::Wendel::RunOptions options = Orvel::Wendel::OptionsFromCommandLine();
  if (!options.in) {
    std::fprintf(stderr, "usage: %s --in <file.ply> [Wendelgrid options]\n", argv[0]);
    return 1;
  }
  // The options are refused as Wendelgrid refuses them, and a file the PLY reader cannot read ends the
  // run with its report, as in Wendelgrid.
  try {
    Orvel::Wendel::Validate(options);
    if (Orvel::Wendel::SampleDimension(*options.in) == 4)
      Run<4>(ReadSamples<4>(*options.in), options);
    else
      Run<3>(ReadSamples<3>(*options.in), options);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    Orvel::ExitWithError(kFile, __LINE__, "main", error.what());
  }
  return 0;
}
