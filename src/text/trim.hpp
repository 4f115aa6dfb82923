#pragma once

#include <string_view>

#include "text/graphic.hpp"

namespace text {

// True for the white-space characters that trimming removes: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool isSpace(char32_t rune);

namespace detail {
// trim() for a text that may have something to cut.
std::string_view trimEnds(std::string_view text);
}  // namespace detail

// Removes leading and trailing white space (isSpace), nothing inside. The
// text is read as UTF-8; an invalid byte is not white space and stops the
// trimming at that end.
inline std::string_view trim(std::string_view text) {
  // White space is never graphic; most texts are settled by this look at
  // their ends, which matters for lists of millions.
  if (hasGraphicEnds(text)) return text;
  return detail::trimEnds(text);
}

}  // namespace text
