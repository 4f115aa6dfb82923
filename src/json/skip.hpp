#pragma once

#include <cstddef>
#include <string_view>

// Moving over text that the scanner has already accepted: nothing is
// checked again, so each helper assumes well-formed JSON at `pos`.
namespace json::detail {

// JSON white space: space, tab, line feed, carriage return.
constexpr bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Position of the first byte at or after `pos` that is not white space.
inline std::size_t skipSpace(std::string_view in, std::size_t pos) {
  while (pos < in.size() && isSpace(static_cast<unsigned char>(in[pos]))) ++pos;
  return pos;
}

// Position after the string whose opening quote is at `pos`.
std::size_t skipString(std::string_view in, std::size_t pos);

// Position after the number or literal that begins at `pos`.
std::size_t skipAtom(std::string_view in, std::size_t pos);

// Position after the value that begins at `pos`.
std::size_t skipValue(std::string_view in, std::size_t pos);

}  // namespace json::detail
