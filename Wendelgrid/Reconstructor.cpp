/*
 * Instantiates the reconstructor templates that the header declares extern for its includers.
 */
#include "Wendelgrid/Reconstructor.inl"

WENDELGRID_ALL_RECONSTRUCTORS()
