#pragma once

// The four systems (D = 3 and 4 on the regular and the adapted indexer) as a typed-test parameter list,
// for the tests that run a whole reconstruction on each.

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"

#include <gtest/gtest.h>

#include <type_traits>

/// One system: its dimension D and its hierarchical indexer type HI.
template <unsigned int D_, template <unsigned int> class HI_>
struct SystemType {
  static constexpr unsigned int D = D_;
  using HI = HI_<D_>;
  static constexpr bool Regular = std::is_same_v<HI, Orvel::Hat::HierarchicalRegularIndexer<D_>>;
};

using SystemTypes = ::testing::Types<SystemType<3, Orvel::Hat::HierarchicalRegularIndexer>,
                                     SystemType<4, Orvel::Hat::HierarchicalRegularIndexer>,
                                     SystemType<3, Orvel::Hat::HierarchicalAdaptedIndexer>,
                                     SystemType<4, Orvel::Hat::HierarchicalAdaptedIndexer>>;
