/*
 * Expands the system list twice, once inside each namespace whose templates it instantiates.
 */
#include "Include/SystemEnergy.inl"

namespace Orvel {
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_SYSTEM_ENERGIES, )
} // namespace Orvel

namespace Orvel::Hat {
WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_CONSTRAINT_MATRIX, )
} // namespace Orvel::Hat
