#pragma once

#include <string_view>

namespace text {

// True for printable ASCII other than the space ('!' to '~').
constexpr bool isGraphicASCII(char c) { return c > ' ' && c < 0x7F; }

// True when `text` is not empty and its first and last bytes are graphic
// ASCII.
constexpr bool hasGraphicEnds(std::string_view text) {
  return !text.empty() && isGraphicASCII(text.front()) && isGraphicASCII(text.back());
}

}  // namespace text
