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
/// Numbers follow the standard stream extraction of the type: the longest numeric prefix is used, a text
/// without a leading number gives 0, and for unsigned int a leading minus wraps around ("-1" gives
/// 4294967295). Nothing reports a text that is not a number.
template <typename T>
class CmdLineParameter : public CmdLineReadable {
public:
  CmdLineParameter(const std::string& name, const T& value) : CmdLineReadable(name), value(value) {}

  /// Takes the next argument as the value (and sets the option) when there is one; otherwise changes
  /// nothing and takes none.
  int consumeArguments(char** arguments, int remaining) override;

  T value;
};

/// Walks the arguments once (those after the program's name): each "--name" goes to the first option
/// of the null-terminated list with exactly that name, which takes what follows it; an unknown option
/// draws a warning and the list of known options, an argument not of the form --name a warning of its
/// own. Parsing never stops early and never fails.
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
