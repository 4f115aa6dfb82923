#pragma once

#include <cstddef>
#include <string>

// String paths on 32-byte vectors (AVX2), chosen at run time: each is
// called only when available() says the processor has them. The narrower
// paths in bytes.hpp, walk.cpp and writer.cpp serve every other processor
// and every text that these decline.
namespace json::wide {

// True when the processor runs AVX2.
bool available();

// True when [p, p + size) is valid UTF-8 (overlong forms, surrogates and
// values above U+10FFFF are not).
bool validUTF8(const char* p, std::size_t size);

// Moves over the body of a string from `p` inside it, where no escape is
// open: returns the position after the closing quote with `closed` set
// when all up to there is well formed. Otherwise `closed` is clear and the
// result is a place from which the careful scanner goes on: `p` itself
// when a fault lies ahead, or the start of the last bytes of the input.
const char* skipStringBody(const char* p, const char* end, bool& closed);

// Decodes the body of a string the scanner accepted, from `p` (after the
// opening quote) to the closing quote, into `buffer` from its start:
// escapes are resolved as bytes::unescape does, every other byte is copied
// as it is. Returns the position after the closing quote and sets `used`
// to the decoded length. The result equals the careful decoding exactly
// when it is valid UTF-8 (see the caller).
const char* unescapeRaw(const char* p, const char* end, std::string& buffer, std::size_t& used);

// Writes the body of `value` (valid UTF-8) escaped as a JSON string at
// `out`, which has room for 6 * size + 32 bytes; returns the end.
char* escapeValid(char* out, const char* p, std::size_t size);

}  // namespace json::wide
