#pragma once

#include <string>

namespace Orvel {

/// A command-line option without a value (a flag), and the polymorphic base of the valued options.
/// The program keeps its options as long-lived static objects.
class CmdLineReadable {
public:
  explicit CmdLineReadable(const std::string& name) : set(false), name(name) {}
  virtual ~CmdLineReadable() = default;

  /// Called with the arguments that follow the option's name and how many remain; returns how many of
  /// them the option takes as its own. A flag is set and takes none.
  virtual int consumeArguments(char** arguments, int remaining);

  /// True once the option was met on the command line.
  bool set;
  /// The option's name without the leading "--".
  std::string name;
};

/// A command-line option with a typed value: std::string, double or unsigned int.
/// The value is the whole next argument: a double is a finite decimal number ("2.5", "-1e-3", "+4") in
/// the range of a double, an unsigned int the decimal digits of a number from 0 to 4294967295 (an
/// optional "+" first). Anything else (a blank, a trailing letter, "nan", "-1" for unsigned int, a value
/// out of range, "1e-400" among them), a missing value and a value that is another option (it begins with
/// "--") end the process with an "[ERROR]" that quotes the option and the text.
template <typename T>
class CmdLineParameter : public CmdLineReadable {
public:
  CmdLineParameter(const std::string& name, const T& value) : CmdLineReadable(name), value(value) {}

  /// Takes the next argument as the value and sets the option; ends the process with an "[ERROR]" when
  /// there is none or it is not a value of the type.
  int consumeArguments(char** arguments, int remaining) override;

  T value;
  /// The argument as it was typed, for reports that quote it; empty while the option is not set.
  std::string text;
};

/// Walks the arguments once (those after the program's name): each "--name" goes to the first option
/// of the null-terminated list with exactly that name, which takes what follows it; an unknown option
/// draws a warning and the list of known options, an argument not of the form --name a warning of its
/// own. Only a valued option without a valid value stops the parse, ending the process (see
/// CmdLineParameter).
void CmdLineParse(int count, char** arguments, CmdLineReadable** options);

template <>
int CmdLineParameter<std::string>::consumeArguments(char** arguments, int remaining);
template <>
int CmdLineParameter<double>::consumeArguments(char** arguments, int remaining);
template <>
int CmdLineParameter<unsigned int>::consumeArguments(char** arguments, int remaining);

extern template class CmdLineParameter<std::string>;
extern template class CmdLineParameter<double>;
extern template class CmdLineParameter<unsigned int>;

} // namespace Orvel
