#pragma once

#include "Include/Hat.adaptive.h"
#include "Include/HierarchicalRegularIndexer.h"

/// The four systems the tool solves: D = 3 and D = 4, each on the regular and on the adapted hierarchical
/// indexer. Every file that compiles a template of the system once for each of them (explicit
/// instantiation), or declares it compiled elsewhere (extern template), defines a macro X(PREFIX, D, HI)
/// and expands this list with it; PREFIX is passed through (`extern`, or nothing). The typed tests take
/// their list of systems from here too (tests/SystemTypes.h).
/// @code
///   #define MY_SOLVER(PREFIX, D, HI) PREFIX template class MySolver<D, HI>;
///   WENDELGRID_FOR_EACH_SYSTEM(MY_SOLVER, extern)
/// @endcode
#define WENDELGRID_FOR_EACH_SYSTEM(X, PREFIX)                                                                \
  X(PREFIX, 3, Orvel::Hat::HierarchicalRegularIndexer<3>)                                                    \
  X(PREFIX, 4, Orvel::Hat::HierarchicalRegularIndexer<4>)                                                    \
  X(PREFIX, 3, Orvel::Hat::HierarchicalAdaptedIndexer<3>)                                                    \
  X(PREFIX, 4, Orvel::Hat::HierarchicalAdaptedIndexer<4>)
