#pragma once

#include "Tamber/Point.h"

namespace Orvel::Hat {

/// The scalar hat basis of one level of resolution res: the per-level record {res; function box
/// [0, res+1)^D; element box [0, res)^D}, shared by the regular indexer, the scalar operator, the
/// prolongation and every level energy.
template <unsigned int D>
struct ScalarFunctions {
  static_assert(D == 3 || D == 4, "the hat basis exists for D = 3 and D = 4");

  /// A half-open box of integer positions [begin, end).
  struct Box {
    Point<int, D> begin;
    Point<int, D> end;
  };

  unsigned int res;
  Box functionBox; ///< vertex positions [0, res]^D
  Box elementBox;  ///< cell positions [0, res)^D

  explicit ScalarFunctions(unsigned int res) : res(res) {
    for (unsigned int d = 0; d < D; d++) {
      functionBox.begin[d] = 0;
      functionBox.end[d] = int(res) + 1;
      elementBox.begin[d] = 0;
      elementBox.end[d] = int(res);
    }
  }

  unsigned int resolution() const { return res; }
};

} // namespace Orvel::Hat
