#pragma once

// The four systems (D = 3 and 4 on the regular and the adapted indexer) as a typed-test parameter list,
// for the tests that run a whole reconstruction on each. The list is made from the one in
// Include/Systems.h, so that a system added there is tested here too.

#include "Include/Systems.h"

#include <gtest/gtest.h>

#include <type_traits>

/// One system: its dimension D and its hierarchical indexer type HI.
template <unsigned int D_, typename HI_>
struct SystemType {
  static constexpr unsigned int D = D_;
  using HI = HI_;
  static constexpr bool Regular = std::is_same_v<HI, Orvel::Hat::HierarchicalRegularIndexer<D_>>;
};

namespace SystemTypesInternal {
/// ::testing::Types of the types after the first. The list below is expanded as a placeholder followed
/// by ", SystemType<D, HI>" per system, since a macro list cannot put commas only between its items.
template <typename Placeholder, typename... Systems>
struct AfterPlaceholder {
  using type = ::testing::Types<Systems...>;
};
} // namespace SystemTypesInternal

#define WENDELGRID_SYSTEM_TYPE(PREFIX, D, HI) , SystemType<D, HI>
using SystemTypes =
    SystemTypesInternal::AfterPlaceholder<void WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_SYSTEM_TYPE, )>::type;
#undef WENDELGRID_SYSTEM_TYPE
