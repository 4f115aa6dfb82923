#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text/error.hpp"

// Option syntax shared by both command-line parsers (the global options and
// the options of a command). Kept apart from cli/ so that publish/ can use it
// without depending on the entry point.
namespace options {

// A table of options over caller-owned variables, and the parser for them.
// The variables hold the defaults; parse() overwrites those that occur. The
// parser never prints and never ends the program: every failure is returned.
// The options' descriptions are not kept here: the parser never shows them,
// and the usage text (cli/usage.cpp) is the one place that words them.
class optionSet {
 public:
  // Registers a text option; the value is stored exactly as written.
  void addText(std::string name, std::string& variable);
  // Registers a duration option (see parseDuration).
  void addDuration(std::string name, std::chrono::nanoseconds& variable);
  // Registers a boolean option; it takes a value only after "=".
  void addBool(std::string name, bool& variable);

  // Parses `args` from the left and returns the arguments left over: the
  // first one that is not an option and everything after it, or everything
  // after "--". "-h"/"-help" give an error of kind helpRequest.
  text::result<std::vector<std::string>> parse(const std::vector<std::string>& args) const;

 private:
  // The variable that receives the value; its type is the value kind.
  using target = std::variant<std::string*, std::chrono::nanoseconds*, bool*>;
  struct option {
    std::string Name;
    target Variable;
  };
  const option* find(std::string_view name) const;

  std::vector<option> Options;
};

// Reads the boolean words: "1", "t", "T", "TRUE", "true", "True" and their
// false counterparts "0", "f", "F", "FALSE", "false", "False".
text::result<bool> parseBool(std::string_view text);

}  // namespace options
