#pragma once

#include "Include/BivariatePolynomial.h"
#include "Include/ConstraintMatrix.h"
#include "Include/Hat.adaptive.h"
#include "Include/Hat.products.h"
#include "Include/Hat.scalars.h"
#include "Include/HierarchicalIndexer.h"
#include "Include/HierarchicalRegularIndexer.h"
#include "Include/Systems.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Orvel {

namespace Internal {
/// The source label of the energies' reports.
inline constexpr const char* kSystemEnergyFile = "Include/SystemEnergy";

/// The class name of a hierarchical indexer as the energies' messages print it inside their own
/// qualified names ("Orvel::SystemEnergy<3,struct Orvel::Hat::Indexer<3,struct
/// Orvel::Hat::HierarchicalRegularIndexer<3> > >::biQuadraticFit"). One specialisation per indexer.
template <typename HI>
struct HierarchicalIndexerName;
template <unsigned int D>
struct HierarchicalIndexerName<Hat::HierarchicalRegularIndexer<D>> {
  static constexpr const char* value = "HierarchicalRegularIndexer";
};
template <unsigned int D>
struct HierarchicalIndexerName<Hat::HierarchicalAdaptedIndexer<D>> {
  static constexpr const char* value = "HierarchicalAdaptedIndexer";
};

/// The qualified name of the operation `operation` of the energy class `energyClass` ("SystemEnergy" or
/// "SingleCycleCascadicSystemEnergy") over the level view type Indexer of dimension D.
template <unsigned int D, typename Indexer>
std::string EnergyFunctionName(const char* energyClass, const char* operation) {
  const std::string d = std::to_string(D);
  return std::string("Orvel::") + energyClass + "<" + d + ",struct Orvel::Hat::Indexer<" + d +
         ",struct Orvel::Hat::" + HierarchicalIndexerName<typename Indexer::HierarchicalIndexer>::value +
         "<" + d + "> > >::" + operation;
}
} // namespace Internal

/// The energy of one level of the hierarchical grid: how well two scalar functions x and y of the level,
/// given by their hat coefficients (one per function of the level view), fit the target 2-form field,
///   E(x, y) = F(x, y) + R(x, y),
///   F(x, y) = W(x, y) - 2 y^T A x + s                 (fitting term),
///   R(x, y) = x^T M x + y^T M y + w (L(x, x) + L(y, y)) (regularisation term),
/// with W the wedge square norm of the level, A the antisymmetric constraint matrix, s the constraint's
/// square norm, M a symmetric screening matrix, L the Dirichlet form and w the regularisation weight. On
/// the regular indexer F(x, y) = 1/2 sum over j > k of the integral over the unit cube of
/// (d_j x d_k y - d_k x d_j y + 2 omega_jk)^2, a perfect square that vanishes only where the wedge of the
/// two gradients equals -2 omega.
///
/// This is the interface the solvers and the cascadic solve see; the operations are virtual, in this
/// slot order, and all const. The base implements the generic ones from the others and refuses those it
/// cannot provide with "Method not supported". It holds the level view (which refers to, but does not
/// own, the hierarchical indexer: that must outlive the energy) and the level's scalar-function record.
/// @tparam Indexer the level view type, Orvel::Hat::Indexer<D, HI>
template <unsigned int D, typename Indexer>
class SystemEnergy {
  static_assert(D == 3 || D == 4, "energies exist for D = 3 and D = 4");

public:
  using Vector = Eigen::VectorXd;
  using SparseMatrix = Eigen::SparseMatrix<double>;

  /// The energy as a quadratic function of one vector with the other held fixed: v^T Q v + b . v.
  struct QuadraticApproximation {
    SparseMatrix Q;
    Vector b;
  };

  /// (2 Q1 x + b1, 2 Q2 y + b2) from quadraticApproximation1 and quadraticApproximation2.
  virtual std::pair<Vector, Vector> gradient(const Vector& x, const Vector& y) const;
  /// E(x + s e_i, y + t e_i) - E(x, y) as a polynomial in (s, t), e_i the unit vector at `index`: here
  /// biQuadraticFit(x, y, e_i, e_i) cut to the coefficients c[i][j] with i, j <= 2. `flag` is unused;
  /// `thread` is the calling worker's number.
  virtual BivariatePolynomial<2> quadraticFit(const Vector& x, const Vector& y, unsigned int index, bool flag,
                                              unsigned int thread) const;
  /// E(x + s dx, y + t dy) as a polynomial in (s, t). Not supported by the base: ends the process.
  virtual BivariatePolynomial<4> biQuadraticFit(const Vector& x, const Vector& y, const Vector& dx,
                                                const Vector& dy) const;
  /// The energy as a quadratic function of x. Not supported by the base: ends the process.
  virtual QuadraticApproximation quadraticApproximation1(const Vector& x, const Vector& y) const;
  /// The energy as a quadratic function of y. Not supported by the base: ends the process.
  virtual QuadraticApproximation quadraticApproximation2(const Vector& x, const Vector& y) const;
  /// (F, R): the fitting and the regularisation term; the energy is their sum.
  virtual std::pair<double, double> energy(const Vector& x, const Vector& y) const = 0;
  /// s, the energy of x = y = 0.
  virtual double constraintSquareNorm() const = 0;
  /// W(x, y), the wedge term.
  virtual double wedgeSquareNorm(const Vector& x, const Vector& y) const = 0;
  /// The coefficients on the next finer level of the function with this level's coefficients v.
  virtual Vector prolong(const Vector& v) const = 0;

  /// The level this energy belongs to.
  const Indexer& levelView() const { return view; }
  /// The level's record: resolution, function box and element box.
  const Hat::ScalarFunctions<D>& scalarFunctions() const { return record; }

protected:
  SystemEnergy(const Indexer& view, unsigned int res) : view(view), record(res) {}
  SystemEnergy(const SystemEnergy&) = default;
  SystemEnergy(SystemEnergy&&) = default;
  SystemEnergy& operator=(const SystemEnergy&) = default;
  SystemEnergy& operator=(SystemEnergy&&) = default;
  /// Energies are destroyed through their concrete type.
  ~SystemEnergy() = default;

  Indexer view;
  Hat::ScalarFunctions<D> record;
};

/// The one implementation of the level energy, for a cascadic multigrid cycle that visits each level
/// once, coarse to fine. It owns the level's product stencil (for W) and scalar stencil (for L), the
/// prolongation P to the next finer level (0 x 0 on the finest), the screening matrix M, the constraint
/// matrix A, s and w. The finest energy is built from the target field; every coarser one by `restrict`,
/// which makes M and A Galerkin products with P and keeps the finest s and w. Immutable after
/// construction; copies are deep (the copy's level view refers to the same hierarchical indexer), moves
/// hand over the stencils and matrices without copying their entries.
/// @code
///   Energy finest(view, res, constraint, weight, screening); // the target field's level
///   Energy coarse = finest.restrict(coarserView);             // the next coarser level
///   BivariatePolynomial<2> p = coarse.quadraticFit(x, y, i, false, thread);
/// @endcode
/// @tparam Indexer the level view type, Orvel::Hat::Indexer<D, HI>
template <unsigned int D, typename Indexer>
class SingleCycleCascadicSystemEnergy final : public SystemEnergy<D, Indexer> {
  using Base = SystemEnergy<D, Indexer>;

public:
  using Vector = Eigen::VectorXd;
  using SparseMatrix = Eigen::SparseMatrix<double>;
  using ProductStencil = typename Hat::ProductFunctions<D, 0>::ProductStencil;
  using ScalarStencil = typename Hat::ScalarFunctions<D>::ScalarStencil;

  /// The level's record and both stencils for resolution res (each cell table built, turned into its
  /// stencil and freed before the next); M and A n x n without entries (n = view.functionCount()), P
  /// 0 x 0, s = w = 0. res must be the view's resolution; it is not checked.
  SingleCycleCascadicSystemEnergy(const Indexer& view, unsigned int res);

  /// The energy of the target field's level: the basic construction, then A from the constraint field,
  /// a copy of the screening matrix M (n x n, symmetric), the weight w, and
  /// s = sum over the view's elements of |omega(e)|_F^2 / res^D. The constraint functor is called from
  /// the workers of parallel loops and not kept.
  SingleCycleCascadicSystemEnergy(const Indexer& view, unsigned int res,
                                  const Hat::ConstraintFunctor<D>& constraint, double weight,
                                  const SparseMatrix& screening);

  SingleCycleCascadicSystemEnergy(const SingleCycleCascadicSystemEnergy&) = default;
  SingleCycleCascadicSystemEnergy& operator=(const SingleCycleCascadicSystemEnergy&) = default;
  /// Takes over other's stencils and matrices; other keeps its level and s and w, with empty stencils and
  /// 0 x 0 matrices. Eigen's sparse matrices have no move operations of their own (a defaulted move
  /// would copy every entry, keeping the target's larger capacity on assignment), so they are swapped.
  SingleCycleCascadicSystemEnergy(SingleCycleCascadicSystemEnergy&& other) noexcept;
  /// Releases this energy's stencils and matrices and takes over other's, as the move constructor does.
  SingleCycleCascadicSystemEnergy& operator=(SingleCycleCascadicSystemEnergy&& other) noexcept;
  ~SingleCycleCascadicSystemEnergy() = default;

  /// The exact change of the energy when the coefficient `index` of x moves by s and that of y by t:
  /// c[1][0], c[0][1] are the partial derivatives of E in x_i and y_i, 2 c[2][0], 2 c[0][2] and c[1][1]
  /// its second derivatives; the constant and the terms of degree above 2 are 0. Reads only column
  /// `index` of M and A, one class of each stencil and the neighbour window of `index`; allocates nothing.
  /// Safe to call from several workers at once, each with its own thread number. Ends the process with
  /// "Bad function index: " if the view reports a position outside the level.
  BivariatePolynomial<2> quadraticFit(const Vector& x, const Vector& y, unsigned int index, bool flag,
                                      unsigned int thread) const override;
  /// The neighbour windows and stencil classes of the functions of a sweep, found once for a run of
  /// sweeps: on the adapted indexer each window is a walk of the tree, and every sweep asks for every
  /// window again. Row r belongs to the r-th function of the sweep order, so that a sweep reads the table
  /// from start to end. 3^D 32-bit indices and one byte per function (Eigen's int indices already bound
  /// the function count).
  struct SweepWindows {
    std::vector<int32_t> functions; ///< row r's window at [3^D r, 3^D (r + 1)), -1 where absent
    std::vector<uint8_t> classes;   ///< row r's stencil class
  };
  /// The windows of the functions in `order` (the level's colour classes, one list after the other),
  /// built in parallel. Ends the process with "Bad function index: " as quadraticFit does if the view
  /// reports a position outside the level.
  SweepWindows sweepWindows(const std::vector<std::vector<unsigned int>>& order) const;
  /// quadraticFit of the function `index` of row `row` of `windows` (made by sweepWindows of this
  /// energy), with the window and class read from there: the same result, bit for bit. It also asks the
  /// processor to fetch the matrix columns of the function a few rows on, which the sweep fits next.
  BivariatePolynomial<2> quadraticFit(const Vector& x, const Vector& y, unsigned int index,
                                      const SweepWindows& windows, size_t row) const;
  /// All coefficients of E(x + s dx, y + t dy), the constant included; terms of degree above 2 in s or
  /// in t are 0.
  BivariatePolynomial<4> biQuadraticFit(const Vector& x, const Vector& y, const Vector& dx,
                                        const Vector& dy) const override;
  std::pair<double, double> energy(const Vector& x, const Vector& y) const override;
  double constraintSquareNorm() const override { return s; }
  double wedgeSquareNorm(const Vector& x, const Vector& y) const override;
  /// P v; an empty vector on the finest level.
  Vector prolong(const Vector& v) const override;

  /// The energy of the next coarser level, whose view is `coarse`: basic construction at res / 2, P the
  /// prolongation from that level to this one, M and A restricted as P^T M P and P^T A P, s and w
  /// copied. Ends the process with "Expected even resolution: " if this level's resolution is odd.
  SingleCycleCascadicSystemEnergy restrict(const Indexer& coarse) const;

  /// Checks that a pair of consecutive levels can start a cascadic cycle whose coarse energies are
  /// never rebuilt: the fine resolution must be twice the coarse one, and every coefficient of the fine
  /// level's x and y must be zero up to 1e-12 in absolute value (a NaN is not). Ends the process
  /// otherwise; changes nothing.
  static void update(const SingleCycleCascadicSystemEnergy& coarse,
                     const SingleCycleCascadicSystemEnergy& fine, const Vector& x, const Vector& y);

  const ProductStencil& productStencil() const { return products; }
  const ScalarStencil& scalarStencil() const { return scalars; }
  /// P, the prolongation from this level to the next finer one (0 x 0 on the finest level).
  const SparseMatrix& prolongationMatrix() const { return P; }
  const SparseMatrix& screeningMatrix() const { return M; }
  const SparseMatrix& constraintMatrix() const { return A; }
  /// w, the weight of the Dirichlet terms.
  double weight() const { return w; }

private:
  using Base::record;
  using Base::view;

  /// a(u1, u2, u3, u4), the product-stencil operator; W(x, y) = a(x, y, x, y).
  double wedge(const Vector& u1, const Vector& u2, const Vector& u3, const Vector& u4) const;
  /// l(u, v), the scalar-stencil operator: the integral of grad u . grad v.
  double dirichlet(const Vector& u, const Vector& v) const;
  /// The local fit of function `index` from its 3^D window (-1 where absent) and its stencil class c:
  /// the screening, Dirichlet, constraint and wedge terms, added in this order.
  template <typename Index>
  BivariatePolynomial<2> fit(const Vector& x, const Vector& y, unsigned int index, const Index* window,
                             unsigned int c) const;
  /// The coefficients of a local fit while its terms are added: c10 is c[1][0], and so on.
  struct FitSums {
    double c10 = 0, c01 = 0, c20 = 0, c02 = 0, c11 = 0;
  };
  /// The terms of the local fit of function i from the coefficients X, Y of the level; the window and
  /// the class as for fit.
  void addScreening(FitSums& sums, const double* X, const double* Y, Eigen::Index i) const;
  template <typename Index>
  void addDirichlet(FitSums& sums, const double* X, const double* Y, Eigen::Index i, const Index* window,
                    unsigned int c) const;
  void addConstraint(FitSums& sums, const double* X, const double* Y, Eigen::Index i) const;
  template <typename Index>
  void addWedge(FitSums& sums, const double* X, const double* Y, const Index* window, unsigned int c) const;

  ProductStencil products;
  ScalarStencil scalars;
  SparseMatrix P;
  SparseMatrix M;
  SparseMatrix A;
  double s = 0;
  double w = 0;
};

// The energies of the four systems are compiled once, in Include/SystemEnergy.cpp.
#define WENDELGRID_SYSTEM_ENERGIES(PREFIX, D, HI)                                                            \
  PREFIX template class SystemEnergy<D, Hat::Indexer<D, HI>>;                                                \
  PREFIX template class SingleCycleCascadicSystemEnergy<D, Hat::Indexer<D, HI>>;
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_SYSTEM_ENERGIES, extern)

} // namespace Orvel
