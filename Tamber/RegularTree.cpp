/*
 * Demangles type names, keeping the raw name on failure.
 */
#include "Tamber/RegularTree.h"

#include <cxxabi.h>

#include <cstdlib>

namespace Orvel::Internal {

std::string DemangledTypeName(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  const std::string name = status == 0 && readable ? readable : type.name();
  // The demangler allocates with malloc; name already holds a copy, and freeing null does nothing.
  std::free(readable);
  return name;
}

} // namespace Orvel::Internal
