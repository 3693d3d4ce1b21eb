#include "Tamber/CmdLineParser.h"

#include "Tamber/Message.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>

namespace Orvel {

namespace {
constexpr const char* kFile = "Tamber/CmdLineParser";

/// The argument that follows a valued option: ends the process when there is none or when it is another
/// option (it begins with "--"), so that neither an option nor the end of the line passes for a value.
const char* ValueText(const CmdLineReadable& option, const char* function, char** arguments, int remaining) {
  // Tested first, because with nothing remaining there is no argument to read.
  if (remaining <= 0)
    ExitWithError(kFile, __LINE__, function, "The option --", option.name, " needs a value");
  // Only a double dash is refused, so a negative number such as -3 still gets through.
  if (std::strncmp(arguments[0], "--", 2) == 0)
    ExitWithError(kFile, __LINE__, function, "The option --", option.name, " needs a value, not the option '",
                  arguments[0], "'");
  return arguments[0];
}

/// One leading '+' may precede the digits of a number, as in the stream extraction; std::from_chars takes
/// none, and a sign after it is not a number.
const char* SkipPlus(const char* text) {
  // "+5" becomes "5", but "+-5" keeps its plus and is then rejected by the number parser.
  return text[0] == '+' && text[1] != '-' && text[1] != '+' ? text + 1 : text;
}
} // namespace

// A plain flag takes no argument, so the next word is parsed on its own.
int CmdLineReadable::consumeArguments(char**, int) {
  set = true;
  return 0;
}

template <>
int CmdLineParameter<std::string>::consumeArguments(char** arguments, int remaining) {
  value = ValueText(*this, "Orvel::CmdLineParameter<std::string>::consumeArguments", arguments, remaining);
  text = value;
  set = true;
  return 1;
}

template <>
int CmdLineParameter<double>::consumeArguments(char** arguments, int remaining) {
  static const char* const function = "Orvel::CmdLineParameter<double>::consumeArguments";
  const char* argument = ValueText(*this, function, arguments, remaining);
  const char* first = SkipPlus(argument);
  const char* last = first + std::strlen(first);
  double number = 0;
  const std::from_chars_result parsed = std::from_chars(first, last, number);
  // A number too large or too small for a double ("1e999", "1e-400") is a number, just not one a double
  // holds; everything else that is not a finite number is not a number of the option at all.
  if (parsed.ec == std::errc::result_out_of_range && parsed.ptr == last)
    ExitWithError(kFile, __LINE__, function, "The option --", name,
                  " takes a number in the range of a double, not '", argument, "'");
  if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(number))
    ExitWithError(kFile, __LINE__, function, "The option --", name, " takes a finite number, not '", argument,
                  "'");
  value = number;
  text = argument;
  set = true;
  return 1;
}

template <>
int CmdLineParameter<unsigned int>::consumeArguments(char** arguments, int remaining) {
  static const char* const function = "Orvel::CmdLineParameter<unsigned int>::consumeArguments";
  const char* argument = ValueText(*this, function, arguments, remaining);
  const char* first = SkipPlus(argument);
  const char* last = first + std::strlen(first);
  unsigned int number = 0;
  const std::from_chars_result parsed = std::from_chars(first, last, number);
  if (parsed.ec != std::errc() || parsed.ptr != last)
    ExitWithError(kFile, __LINE__, function, "The option --", name,
                  " takes an unsigned integer from 0 to 4294967295, not '", argument, "'");
  value = number;
  text = argument;
  set = true;
  return 1;
}

// These must follow the specialisations above, which would otherwise be declared too late.
template class CmdLineParameter<std::string>;
template class CmdLineParameter<double>;
template class CmdLineParameter<unsigned int>;

void CmdLineParse(int count, char** arguments, CmdLineReadable** options) {
  while (count > 0) {
    const char* argument = arguments[0];
    if (std::strncmp(argument, "--", 2) == 0) {
      CmdLineReadable* option = nullptr;
      // The first option with an equal name wins; a null list matches nothing.
      for (CmdLineReadable** o = options; o && *o; o++)
        if ((*o)->name == argument + 2) {
          option = *o;
          break;
        }
      if (option) {
        // The count excludes the name, which the loop's end steps over: with three arguments left,
        // a one-value option leaves one.
        const int taken = option->consumeArguments(arguments + 1, count - 1);
        arguments += taken;
        count -= taken;
      } else {
        // Only the name is skipped, so a value behind an unknown option draws the second warning.
        EmitWarning(kFile, 151, "Orvel::CmdLineParse", "Invalid option: ", argument);
        for (CmdLineReadable** o = options; o && *o; o++) std::cerr << "\t--" << (*o)->name << std::endl;
      }
    } else {
      EmitWarning(kFile, 155, "Orvel::CmdLineParse",
                  "Parameter name should be of the form --<name>: ", argument);
    }
    arguments++;
    count--;
  }
}

} // namespace Orvel
