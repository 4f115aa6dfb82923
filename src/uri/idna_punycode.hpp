#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uri {

// The code points that the Punycode string `encoded` (RFC 3492, the part of
// an A-label after "xn--") stands for; none when it is not valid Punycode
// (a byte outside its alphabet, a number that overflows, a code point
// beyond U+10FFFF). Upper- and lower-case digits read alike.
std::optional<std::u32string> decodePunycode(std::string_view encoded);

}  // namespace uri
