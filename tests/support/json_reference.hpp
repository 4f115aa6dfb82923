#pragma once

#include <string>
#include <string_view>

#include "text/utf8.hpp"

// Plain, character-by-character versions of the JSON writer's rules, for the
// unit tests and the fuzz target to hold the fast paths against.
namespace reference {

// A text written as a JSON string one character at a time.
inline std::string escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto rune = text::decodeRune(value.substr(i));
    const char32_t r = rune.Rune;
    if (!rune.Valid) {
      out += "\\ufffd";
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\b' || r == '\t' || r == '\n' || r == '\f' || r == '\r') {
      out += '\\';
      out += r == '\b' ? 'b' : r == '\t' ? 't' : r == '\n' ? 'n' : r == '\f' ? 'f' : 'r';
    } else if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
    } else {
      out.append(value.substr(i, rune.Size));
    }
    i += rune.Size;
  }
  return out + "\"";
}

}  // namespace reference
