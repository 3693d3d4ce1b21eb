#pragma once

#include "Include/Sample.h"

#include <string>
#include <vector>

/// The text after the last "." of the name: the whole name when it has no ".", the empty text when it
/// ends in ".".
std::string GetFileExtension(const std::string& fileName);

/// Ends the process with the system's "Only .ply files supported" report unless the name's extension is
/// exactly "ply". The driver checks the input name before anything is read, and ReadSamples checks again.
void RequirePlyFileName(const std::string& fileName);

/// The samples of a PLY file, in vertex order: each vertex's position ("x", "y", "z"[, "w"]) and the skew
/// part of its D x D matrix (properties skew_i_j; a missing one reads as 0), as a 2-form. The faces
/// (simplices of D - 1 indices) are read, checked and dropped. Ends the process for a name whose
/// extension is not exactly "ply", for a vertex holding a value that is not finite, and for samples whose
/// 2-forms are all zero.
template <unsigned int D>
std::vector<Sample<D>> ReadSamples(const std::string& fileName);

extern template std::vector<Sample<3>> ReadSamples<3>(const std::string& fileName);
extern template std::vector<Sample<4>> ReadSamples<4>(const std::string& fileName);
