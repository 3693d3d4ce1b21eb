#pragma once

#include "Include/KernelRadius.h"
#include "Include/OrderedSampler.h"
#include "Include/SquareMatrix.h"
#include "Tamber/ParameterPack.h"
#include "Tamber/Point.h"
#include "Tamber/RegularTree.h"
#include "Tamber/RegularTreeImage.h"

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace Orvel {

/// The 2-form payload's name inside the node type's name.
template <unsigned int D>
struct RegularTreeNodeDataName<Hat::SquareMatrix<double, D, 0>> {
  static const char* Get() {
    return D == 3 ? "struct Orvel::Hat::SquareMatrix<double,3,0>"
                  : "struct Orvel::Hat::SquareMatrix<double,4,0>";
  }
};

/// The 2-form payload's image: its D(D-1)/2 doubles in pair order (records of 48 bytes for D = 3 and 80
/// for D = 4). The system never writes a 2-form tree; the image only fixes the record size.
template <unsigned int D>
struct RegularTreeNodeImage<Hat::SquareMatrix<double, D, 0>> {
  static constexpr size_t Size = 8 * Hat::SquareMatrix<double, D, 0>::Size;
  static void Write(const Hat::SquareMatrix<double, D, 0>& form, unsigned char* out) {
    for (unsigned int i = 0; i < Hat::SquareMatrix<double, D, 0>::Size; i++)
      StoreImageField(out + 8 * i, form[i]);
  }
};

namespace GridSamples {

/// The source label of every report of the splatting trees and the density estimator.
inline constexpr const char* kGridSamplesFile = "Include/GridSamples";

/// The weights out[0 .. n] of the n + 1 uniform B-splines of degree n that are non-zero at x in [0, 1];
/// out[0] belongs to the leftmost lattice point. Non-negative, adding up to 1: degree 1 gives (1 - x, x),
/// degree 3 at 0.5 gives (1/48, 23/48, 23/48, 1/48).
///
/// The recursion on the degree (degree n from the degree n - 1 values one place to the right) runs
/// bottom-up in out itself: the degree-m values occupy out[n - m .. n], and each is written after the
/// last read of the value it replaces, so the rounding is that of the recursive definition.
/// @param n the degree; out must hold n + 1 doubles
inline void BSplineValues(unsigned int n, double x, double* out) {
  out[n] = 1;
  for (unsigned int m = 1; m <= n; m++) {
    double* values = out + (n - m); // values[i + 1] holds the degree m - 1 value b'[i]
    const double degree = m;
    values[0] = (1 - x) * values[1] / degree;
    for (unsigned int i = 1; i < m; i++)
      values[i] = ((i + 1 - x) * values[i + 1] + (x + degree - i) * values[i]) / degree;
    values[m] = x * values[m] / degree;
  }
}

/// The kernels' instance of BSplineValues for a fixed degree (1, 3, 5, 7 or 9); the loops unroll.
template <unsigned int Degree>
inline void BSplineValues(double x, double* out) {
  BSplineValues(Degree, x, out);
}

/// A regular 2^D-tree that values given at points are spread into with tensor-product uniform B-spline
/// kernels of degree 2r + 1 (kernel radius r = 0 .. 4), and read back by multilinear interpolation.
///
/// Lattice convention: at tree depth d >= 1 the lattice has resolution res_d = 2^(d-1), and the node of
/// depth d with offsets o stands for the lattice point o / res_d, the lower corner of its cell. A point
/// is in range when 0 <= o_k <= res_d; the points on the unit cube's upper faces are carried by nodes in
/// the root's other children. Depth 1 is the coarsest lattice (the unit cube's corners), depth
/// maxDepth + 1 the finest (the ordered sampler's cells). The root never receives a value.
///
/// Two payloads use it: Orvel::GridSamples::DensityAndNoiseInfo<D> (the density estimator is built on
/// it) and the 2-form Orvel::Hat::SquareMatrix<double, D, 0> (the reconstructor's target field);
/// `splat`, `splatSamples` and `evaluate` exist for the 2-form payload only. Every operation that takes
/// a kernel radius is one instance per radius, chosen through the splatting key's type; callers select
/// it with a switch on the radius and reject other values before.
///
/// The tree is built on one thread (`splatSamples`, or the estimator's construction) and is read-only
/// afterwards, when `evaluate` may run on many worker threads at once, each with its own key.
/// @code
///   TreeSplatter<3, Hat::SquareMatrix<double, 3, 0>> splatter(depth);
///   splatter.splatSamples<1>(records, sampler);          // records[s]: {depth, value, position}
///   Hat::SquareMatrix<double, 3, 0> m = splatter.evaluate(p, thread);
/// @endcode
/// @tparam D the dimension, 3 or 4
/// @tparam Data the payload: scaled by a double and added with +=
template <unsigned int D, class Data>
class TreeSplatter {
  static_assert(D == 3 || D == 4, "the splatter exists for D = 3 and D = 4");
  static constexpr bool IsTwoForm = std::is_same<Data, Hat::SquareMatrix<double, D, 0>>::value;

public:
  using Node = RegularTreeNode<D, Data, unsigned short>;
  /// The looking key of the queries: the node and its upper neighbours (2 wide in every dimension).
  using LookingKey =
      typename Node::template ConstNeighborKey<ParameterPack::Uniform<D, 0>, ParameterPack::Uniform<D, 1>>;
  /// Entries of a query window: 2^D, dimension 0 slowest.
  static constexpr unsigned int CornerCount = 1u << D;
  /// The deepest maxDepth: the finest depth maxDepth + 1 must fit the nodes' 16-bit offsets.
  static constexpr int MaxDepthLimit = int(Node::MaxDepth) - 1;

  /// The key of one splatting pass for kernel radius Radius: a node-creating key whose windows reach
  /// Radius below and Radius + 1 above the centre node (W = 2 Radius + 2 per dimension), set to the
  /// finest depth, and the table of D x W kernel weights that every `_splat` rewrites.
  template <unsigned int Radius>
  struct SplattingKey {
    static_assert(Radius <= MaxKernelRadius, "kernel radii 0 to MaxKernelRadius");
    static constexpr unsigned int Width = 2 * Radius + 2;
    using Key = typename Node::template NeighborKey<ParameterPack::Uniform<D, Radius>,
                                                    ParameterPack::Uniform<D, Radius + 1>>;

    Key key;
    /// Row k: the B-spline weights of the window's W lattice points in dimension k.
    double weights[D][Width];

    explicit SplattingKey(int maxDepth) { key.set(maxDepth + 1); }
  };

  /// The root, depth 0; it always has children.
  Node root;
  /// The root's child 0, the unit-cube node, where every walk starts.
  Node* unitCube;
  /// The finest tree depth is maxDepth + 1.
  int maxDepth;
  /// One looking key per worker thread (Orvel::ThreadPool::DefaultThreadCount), each set to the finest
  /// depth. Queries are const; each thread changes only the cached windows of its own key.
  mutable std::vector<LookingKey> threadKeys;

  /// The root with its children and the per-thread keys. A maxDepth outside 0 .. 15 ends the process.
  explicit TreeSplatter(int maxDepth);
  /// Releases the keys and every child array of the tree.
  ~TreeSplatter();
  TreeSplatter(const TreeSplatter&) = delete;
  TreeSplatter& operator=(const TreeSplatter&) = delete;

  /// Prepares key for the samples of one finest cell: walks from the unit-cube node to the cell's node
  /// at the finest depth, creating it and its ancestors, and fills the key's windows of every depth
  /// around it, creating the missing neighbours. Returns the cell's node.
  template <unsigned int Radius>
  Node* _splatCell(SplattingKey<Radius>& key, const Point<int, D>& cell);

  /// Adds v, weighted by the kernel, to the window of nodes around p at depth d >= 1. The weights are the
  /// B-spline values of t_k = res_d p_k - floor(res_d p_k); the window entry j_k stands for the lattice
  /// point o_k - Radius + j_k, o being the offsets of the key's centre node at depth d. Entries without a
  /// node or outside 0 .. res_d are skipped (nothing is renormalised).
  /// Precondition: key was prepared (`_splatCell`) for the finest cell that holds p.
  template <unsigned int Radius>
  void _splat(SplattingKey<Radius>& key, unsigned int d, const Point<double, D>& p, const Data& v);

  /// Splats v at the fractional tree depth x: from maxDepth + 1 on, all of it at the finest depth; up to
  /// 1, all of it at depth 1; between, divided linearly between floor(x) and floor(x) + 1. A value
  /// splatted at depth d is multiplied by 2^(D (d - 1)), the number of depth-d cells per unit volume
  /// (an exact power of two, formed in floating point). 2-form payload only.
  template <unsigned int Radius>
  void splat(SplattingKey<Radius>& key, double x, const Point<double, D>& p, const Data& v);

  /// The 2-form tree's construction pass: for every cell of the sampler, in order, prepares one key of
  /// radius Radius for the cell and splats each of its samples s at tree depth records[s].depth + 1 (a
  /// record's depth is a level) with value records[s].value at records[s].position.
  /// @tparam Record any record with the fields `depth` (double), `value` (the 2-form) and `position`;
  ///   the reconstructor hands over its vector of splat records, indexed by sample index
  template <unsigned int Radius, class Record>
  void splatSamples(const std::vector<Record>& records, const OrderedSampler<D>& sampler);

  /// The splatted field at p: the sum over the depths 1 .. K of the multilinear interpolation of each
  /// depth's node values, K being the depth of the leaf that p's finest cell descends to. 2-form payload
  /// only.
  /// @param thread the calling worker's number, below Orvel::ThreadPool::DefaultThreadCount
  Data evaluate(const Point<double, D>& p, unsigned int thread) const;

  /// The leaf a query at p reads from: the one holding the centre of the finest cell that contains p by
  /// the floor rule, clamped to the unit cube (Orvel::OrderedSampler's cell). Descending toward the
  /// centre rather than p itself keeps points on a cell face, and points outside the cube, in the cell
  /// whose lattice points the interpolation weights refer to.
  const Node* _queryLeaf(const Point<double, D>& p) const;

  /// The 2^D multilinear weights at p of a query window whose first entry has offsets o at depth d:
  /// entry j (dimension 0 slowest) gets the product over k of t_k or 1 - t_k, with
  /// t_k = res_d p_k - o_k clamped to [0, 1]. Off the cell faces t_k is the fractional part of res_d p_k.
  static void _cornerWeights(const unsigned short* o, unsigned int d, const Point<double, D>& p,
                             double (&weights)[CornerCount]);

private:
  template <unsigned int K, unsigned int Width, class Window>
  static void _addWindow(Window& window, const double (&weights)[D][Width], const int (&first)[D], int res,
                         unsigned int index, double weight, const Data& v);
};

template <unsigned int D, class Data>
template <unsigned int Radius, class Record>
void TreeSplatter<D, Data>::splatSamples(const std::vector<Record>& records,
                                         const OrderedSampler<D>& sampler) {
  static_assert(IsTwoForm, "splatSamples exists for the 2-form payload");
  SplattingKey<Radius> key(maxDepth);
  for (const auto& entry : sampler) {
    // The cell's windows are filled once and serve all its samples at every depth.
    _splatCell(key, entry.cell);
    for (size_t s : entry.sampleIndices) {
      assert(s < records.size());
      const Record& record = records[s];
      splat(key, record.depth + 1, record.position, record.value);
    }
  }
}

extern template class TreeSplatter<3, Hat::SquareMatrix<double, 3, 0>>;
extern template class TreeSplatter<4, Hat::SquareMatrix<double, 4, 0>>;

} // namespace GridSamples
} // namespace Orvel
