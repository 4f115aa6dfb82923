#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoding step: the code point and the number of bytes it took. An
// invalid byte decodes as {kReplacementChar, 1, false}, so invalid input is
// reported one byte at a time. Overlong forms, surrogates and values above
// U+10FFFF are invalid. `text` must not be empty.
struct decodedRune {
  char32_t Rune;
  std::size_t Size;
  bool Valid;
};
decodedRune decodeRune(std::string_view text);

// Decodes the last character of `text` (the mirror of decodeRune).
decodedRune decodeLastRune(std::string_view text);

// Appends the UTF-8 encoding of `rune` (U+FFFD for surrogates and values
// above U+10FFFF).
void appendRune(std::string& out, char32_t rune);

// True when all of `text` is valid UTF-8.
bool isValidUTF8(std::string_view text);

}  // namespace text
