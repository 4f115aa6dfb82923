#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

namespace envfile {

// A parsed assignment line.
struct envEntry {
  std::string Key;
  std::string Value;
};

// Sets every KEY=VALUE line of the file at `path` in the process environment,
// in file order. Lines before a failing one stay applied. Failures read
// "load env file: ..." (with "line N: " for a line's own fault).
text::status loadEnvFile(const std::string& path);

// Splits a trimmed line (without any "export " prefix) at its first "=". The
// key and value are trimmed, and one pair of matching quotes or apostrophes
// around the value is dropped. Fails with "expected KEY=VALUE format" or
// "missing env key".
text::result<envEntry> parseEnvLine(std::string_view line);

}  // namespace envfile
