#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII classes and case rules for the names that protocols and file
// systems compare without regard to case (schemes, header names, host names,
// encodings). Bytes outside ASCII, UTF-8 included, are in no class and are
// left as they are.
namespace text {

constexpr bool isDigitASCII(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlphaASCII(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isHexDigitASCII(char c) {
  return isDigitASCII(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Space or horizontal tab: the white space of protocol texts (HTTP's OWS).
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// `s` without its leading and trailing blanks.
constexpr std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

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
