#pragma once

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalIndexer.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/OrderedSampler.h"
#include "Include/Sample.h"
#include "Include/SquareMatrix.h"
#include "Include/SystemEnergy.h"
#include "Include/Systems.h"
#include "Include/TreeEstimator.h"
#include "Include/TreeSplatter.h"
#include "Tamber/Point.h"
#include "Wendelgrid/FinestConstraint.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvel::Wendel {

/// The source label of the reconstructor's reports, the name its messages have always carried.
inline constexpr const char* kReconstructorFile = "Wendelgrid/Wendel";

/// The projection onto decomposable 2-forms that `--project` switches on: at most this many iterations
/// per 2-form (the projection cap; 0 switches the projection off) ...
constexpr unsigned int ProjectionIterationCap = 1000;
/// ... each stopping once an iteration moves its vector by a square distance below this (the projection
/// tolerance).
constexpr double ProjectionTolerance = 1e-10;

/// What a reconstruction is built with: the part of a run's options the reconstructor reads, the solve
/// depths already clamped (a run derives it from its options with ReconstructorOptionsOf,
/// Wendelgrid/Pipeline.h). Value-initialised, it asks for one level, no screening and no projection.
struct ReconstructorOptions {
  unsigned int depth = 0;         ///< the finest level (resolution 2^depth)
  unsigned int minSolveDepth = 0; ///< the coarsest level the solve relaxes, at most maxSolveDepth
  unsigned int maxSolveDepth = 0; ///< the finest level the solve relaxes, at most depth
  double dWeight = 0;             ///< weight of the finest energy's Dirichlet term
  double sWeight = 0;             ///< weight of the screening term; 0 or below: no screening
  unsigned int tRadius = 0;       ///< kernel radius of the 2-form splat, 0 to 4
  unsigned int projectionCap = 0; ///< iteration cap of the decomposable projection; 0 switches it off
  /// Stop tolerance of the projection.
  double projectionTolerance = ProjectionTolerance;
  bool verbose = false; ///< print the stage lines
};

/// The reconstruction of one run: from the samples it builds the hierarchy of level energies (levels
/// 0 .. depth, level l of resolution 2^l) and relaxes the two functions x and y on them, coarse to fine.
///
/// The constructor does all the preparation: the colour classes of every level, the per-sample splat
/// records (each sample's 2-form normalised, weighted by the inverse density and by 4^depth), the splat of
/// those records into a 2-form tree and its rescaling by 2^(-3 depth), the screening matrix that pulls
/// both functions towards zero at the samples, the finest energy (whose target is read from the tree)
/// and the coarser energies by restriction. `solve` then runs one cascadic cycle and leaves in x and y
/// the per-level differences that the driver writes.
/// @code
///   Reconstructor<3, Energy> reconstructor(indexer, SampleFunctor<3>(samples), sampler, estimator,
///                                          noiseToWeight, ReconstructorOptionsOf(runOptions));
///   reconstructor.solve(singleLevel, iMult, gsIters, separate, verbose);
///   write(reconstructor.x); write(reconstructor.y);
/// @endcode
/// @tparam D the dimension, 3 or 4
/// @tparam Energy Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>> with HI the
///   regular or the adapted hierarchical indexer
template <unsigned int D, typename Energy>
class Reconstructor {
  static_assert(D == 3 || D == 4, "the reconstructor exists for D = 3 and D = 4");

public:
  /// The level view of the energies, Orvel::Hat::Indexer<D, HI>.
  using LevelIndexer = std::decay_t<decltype(std::declval<const Energy&>().levelView())>;
  using HierarchicalIndexer = typename LevelIndexer::HierarchicalIndexer;
  using Form = Hat::SquareMatrix<double, D, 0>;
  using Estimator = GridSamples::Estimator<D>;
  using NoiseToWeight = std::function<double(double)>;
  using Triplet = Eigen::Triplet<double>;
  /// The target field of the finest energy.
  using finestConstraint = FinestConstraint<D>;

  /// What the 2-form splat reads of one sample.
  struct SplatRecord {
    /// The estimator's fractional level at the sample.
    double depth = 0;
    /// The sample's 2-form divided by its Frobenius norm, times the inverse density, times 4^depth (the
    /// finest level); the zero form for a sample whose 2-form is zero.
    Form value;
    /// The sample's position in the unit cube.
    Point<double, D> position;
  };

  /// Per-worker scratch of the screening pass, reused from cell to cell so that the pass allocates only
  /// when a cell holds more samples than any before it on that worker.
  struct ScreeningScratch {
    std::vector<double> sampleWeights; ///< w_s per sample of the cell
    std::vector<double> cornerWeights; ///< 2^D multilinear weights per sample of the cell
  };

  /// The finest level.
  unsigned int depth;
  /// The coarsest level the solve relaxes.
  unsigned int minSolveDepth;
  /// The finest level the solve relaxes.
  unsigned int maxSolveDepth;
  /// One energy per level, coarsest first: energies[l] belongs to level l.
  std::vector<Energy> energies;
  /// The coefficients of the first function per level (functionCount(l) each). Zero after construction;
  /// after `solve`, level 0 in full and every finer level as its difference from the prolongation of
  /// the level below.
  std::vector<Eigen::VectorXd> x;
  /// The same for the second function.
  std::vector<Eigen::VectorXd> y;
  /// Per level, 2^D ascending lists of the core functions of colour c = sum over d of (p_d mod 2) 2^d.
  std::vector<std::vector<std::vector<unsigned int>>> colorClasses;
  /// The two terms of the energy at maxSolveDepth (the fit, then the regularisation) that `solve` ends at
  /// and prints in its "Error" line; 0 before the solve.
  std::pair<double, double> finalEnergy{0.0, 0.0};

  /// Builds the colour classes, the zero coefficient vectors and the energies of levels
  /// 0 .. options.depth, with the stage lines "Splatted", "Regularization", "Finest constraint" and
  /// "Coarse constraints" when options.verbose. Ends the process when options.tRadius is above 4 (after
  /// the splat records are computed), when the solve depths are out of order or above the depth, and when
  /// the finest level has more functions than the sparse matrices can index.
  /// @param indexer the grid hierarchy; the energies' level views refer to it, so it must outlive this
  /// @param noiseToWeight called concurrently from worker threads; must not change shared state
  Reconstructor(const HierarchicalIndexer& indexer, SampleFunctor<D> samples,
                const OrderedSampler<D>& sampler, const Estimator& estimator, NoiseToWeight noiseToWeight,
                const ReconstructorOptions& options);
  /// Releases colorClasses, y, x and energies, in that order (the reverse of their declaration).
  ~Reconstructor() = default;
  Reconstructor(const Reconstructor&) = delete;
  Reconstructor& operator=(const Reconstructor&) = delete;

  /// One cascadic cycle: a random start at minSolveDepth scaled so that its wedge term equals the
  /// target's square norm S_f; the chosen Gauss-Seidel solver on every level from minSolveDepth to
  /// maxSolveDepth with ceil(iMult^(depth - m) gsIters) sweeps at level m (only level maxSolveDepth with
  /// gsIters sweeps when singleLevel), each result prolonged into the next level; the "Error" line,
  /// printed in every run; prolongation up to depth; and the per-level differences. Ends the process,
  /// before it changes anything, when an iteration count is negative, not finite or above 2^31 - 1, when
  /// S_f is not positive and finite, and when the random start's wedge term cannot be scaled to S_f.
  void solve(bool singleLevel, double iMult, unsigned int gsIters, bool separate, bool verbose);

  /// The colour of a function position: bit d is the parity of p_d, the first coordinate giving bit 0.
  static unsigned int Color(const Point<int, D>& p);

  /// W divided by its Frobenius norm (the norm of the full skew-symmetric matrix), computed as
  /// W * (1 / |W|_F). The zero form stays zero. A form whose squared norm overflows or underflows is
  /// first scaled by an exact power of two, so that every non-zero finite form gives a unit form.
  static Form NormalizedForm(const Form& W);

  /// The splat records of the samples of one cell: {depth(p), NormalizedForm(W) * inverseDensity(p) *
  /// 4^depth, p} for each sample (p, W), written at the sample's index.
  static void setSplatRecords(std::vector<SplatRecord>& records, const OrderedSamplerCell<D>& cell,
                              const SampleFunctor<D>& samples, const Estimator& estimator, unsigned int depth,
                              unsigned int thread);

  /// Adds the cell's sample count to count and the sum of the inverse densities at its samples to sum,
  /// both shared between workers.
  static void sumInverseDensity(const OrderedSamplerCell<D>& cell, const SampleFunctor<D>& samples,
                                const Estimator& estimator, std::atomic<uint64_t>& count,
                                std::atomic<double>& sum, unsigned int thread);

  /// The screening matrix S (n x n, n the finest function count): S_ov = sum over the samples s of
  /// w_s phi_o(p_s) phi_v(p_s), with w_s = noiseToWeight(noise(p_s)) and phi the finest hat functions.
  /// Assembled in parallel over the sampler's cells, each worker into its own triplet list; the lists
  /// hold each pair of a cell's corner functions once, so S = T + T^T with the diagonal halved in T.
  /// @param res the finest resolution 2^depth
  static Eigen::SparseMatrix<double> screeningMatrix(unsigned int res, const LevelIndexer& finest,
                                                     const SampleFunctor<D>& samples,
                                                     const OrderedSampler<D>& sampler,
                                                     const Estimator& estimator,
                                                     const NoiseToWeight& noiseToWeight);

  /// The screening pass for one cell: for each pair of the cell's corner functions o, v (absent ones
  /// skipped) whose positions satisfy P_o <= P_v lexicographically, the triplet (o, v, sum over the
  /// cell's samples of W_s[k_v] W_s[k_o] w_s), halved when o = v; appended to `triplets` even when 0.
  static void screeningEntries(std::vector<Triplet>& triplets, ScreeningScratch& scratch,
                               const OrderedSamplerCell<D>& cell, unsigned int res,
                               const LevelIndexer& finest, const SampleFunctor<D>& samples,
                               const Estimator& estimator, const NoiseToWeight& noiseToWeight,
                               unsigned int thread);

  /// The sweeps of level `level`: ceil(iMult^(depth - level) gsIters), computed in double. Ends the
  /// process when the count is negative, not finite or above 2^31 - 1.
  static unsigned int IterationCount(double iMult, unsigned int depth, unsigned int level,
                                     unsigned int gsIters);

  /// The qualified name of a member as the messages print it ("Orvel::Wendel::Reconstructor<3,struct
  /// Orvel::SingleCycleCascadicSystemEnergy<3,struct Orvel::Hat::Indexer<3,struct
  /// Orvel::Hat::HierarchicalRegularIndexer<3> > > >::solve").
  static std::string FunctionName(const char* member);

private:
  /// The tree the samples' 2-forms are splatted into.
  using FormTree = GridSamples::TreeSplatter<D, Form>;

  // The steps of the constructor, in the order it takes them.

  /// Ends the process when the solve depths are out of order or above depth, or when the finest level
  /// has more functions than the sparse matrices' int indices can number.
  void _checkLevels(const HierarchicalIndexer& indexer) const;
  /// Sizes x, y (zeros) and colorClasses to the levels 0 .. depth and fills each level's colour classes.
  void _initLevels(const HierarchicalIndexer& indexer);
  /// The 2-form tree: the splat records of all samples, their splat with the kernel of radius tRadius
  /// (the process ends for a radius above 4, after the records are computed), and the rescaling by
  /// 2^(-3 depth). The records are released before it returns.
  std::unique_ptr<FormTree> _splatForms(const SampleFunctor<D>& samples, const OrderedSampler<D>& sampler,
                                        const Estimator& estimator, unsigned int tRadius) const;
  /// R = (sWeight S) * mean inverse density, S the screening matrix of the finest level; without entries
  /// when sWeight <= 0.
  Eigen::SparseMatrix<double> _regularization(const LevelIndexer& finest, const SampleFunctor<D>& samples,
                                              const OrderedSampler<D>& sampler, const Estimator& estimator,
                                              const NoiseToWeight& noiseToWeight, double sWeight) const;
  /// Appends the finest energy, whose target is read from the tree (projected onto decomposable 2-forms
  /// when projectionCap > 0), with the Dirichlet weight dWeight and the screening matrix R.
  void _addFinestEnergy(const LevelIndexer& finest, const FormTree& tree,
                        const Eigen::SparseMatrix<double>& R, double dWeight, unsigned int projectionCap,
                        double projectionTolerance);
  /// Restricts the finest energy level by level down to level 0 and leaves the energies coarsest first.
  void _addCoarseEnergies(const HierarchicalIndexer& indexer);

  /// Multiplies the 2-form of every in-range node of depth d >= 1 (all offsets at most 2^(d-1)) of the
  /// subtree by scale, the node before its children.
  template <typename Node>
  static void _rescale(Node& node, double scale);
};

} // namespace Orvel::Wendel

// The four reconstructors of the system are compiled once, in Wendelgrid/Reconstructor.cpp.
#define WENDELGRID_RECONSTRUCTOR_FOR(PREFIX, D, HI)                                                          \
  PREFIX template class Orvel::Wendel::Reconstructor<                                                        \
      D, Orvel::SingleCycleCascadicSystemEnergy<D, Orvel::Hat::Indexer<D, HI>>>;
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_RECONSTRUCTOR_FOR, extern)
