/*
 * Emits the cell monomials' code here for D = 3 and 4 only.
 */
#include "Include/Hat.inl"

namespace Orvel::Hat {
template struct ElementFunction<3>;
template struct ElementFunction<4>;
} // namespace Orvel::Hat
