#include "Tamber/CmdLineParser.h"

#include "Tamber/Message.h"

#include <cstring>
#include <iostream>
#include <sstream>

namespace Orvel {

int CmdLineReadable::consumeArguments(char**, int) {
  set = true;
  return 0;
}

template <>
int CmdLineParameter<std::string>::consumeArguments(char** arguments, int remaining) {
  if (remaining <= 0) return 0;
  value = arguments[0];
  set = true;
  return 1;
}

namespace {
/// Standard stream extraction, with the value the extraction leaves (0 when nothing numeric leads).
template <typename T>
T ExtractNumber(const char* text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  T value{};
  stream >> value;
  return value;
}
} // namespace

template <>
int CmdLineParameter<double>::consumeArguments(char** arguments, int remaining) {
  if (remaining <= 0) return 0;
  value = ExtractNumber<double>(arguments[0]);
  set = true;
  return 1;
}

template <>
int CmdLineParameter<unsigned int>::consumeArguments(char** arguments, int remaining) {
  if (remaining <= 0) return 0;
  value = ExtractNumber<unsigned int>(arguments[0]);
  set = true;
  return 1;
}

template class CmdLineParameter<std::string>;
template class CmdLineParameter<double>;
template class CmdLineParameter<unsigned int>;

void CmdLineParse(int count, char** arguments, CmdLineReadable** options) {
  while (count > 0) {
    const char* argument = arguments[0];
    if (std::strncmp(argument, "--", 2) == 0) {
      CmdLineReadable* option = nullptr;
      for (CmdLineReadable** o = options; o && *o; o++)
        if ((*o)->name == argument + 2) {
          option = *o;
          break;
        }
      if (option) {
        const int taken = option->consumeArguments(arguments + 1, count - 1);
        arguments += taken;
        count -= taken;
      } else {
        EmitWarning("Tamber/CmdLineParser", 151, "Orvel::CmdLineParse", "Invalid option: ", argument);
        for (CmdLineReadable** o = options; o && *o; o++) std::cerr << "\t--" << (*o)->name << std::endl;
      }
    } else {
      EmitWarning("Tamber/CmdLineParser", 155, "Orvel::CmdLineParse",
                  "Parameter name should be of the form --<name>: ", argument);
    }
    arguments++;
    count--;
  }
}

} // namespace Orvel
