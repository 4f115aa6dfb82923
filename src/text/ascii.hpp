#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII case rules for the names that protocols and file systems compare
// without regard to case (schemes, header names, host names, encodings).
// Bytes outside A-Z, UTF-8 included, are left as they are.
namespace text {

// `c` in lower case when it is an ASCII capital letter, else unchanged.
constexpr char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with every ASCII capital letter in lower case.
inline std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

// True when `a` and `b` are equal once ASCII letters are compared without
// regard to case.
constexpr bool equalFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

}  // namespace text
