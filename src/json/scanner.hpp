#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

// The syntax pass: checks one JSON value and records what binding needs.
namespace json::detail {

enum class scanMode {
  stream,  // one value from the front; the input may go on after it
  whole,   // the input must be one value with only white space around it
};

inline constexpr std::size_t kMaxDepth = 10000;

// What a successful scan found.
struct scanResult {
  std::size_t Begin = 0;  // first byte of the value
  std::size_t End = 0;    // first byte after the value
  // Element counts of the arrays that are member values of a top-level
  // object, in document order, so that binding can size lists once.
  std::vector<std::size_t> ListSizes;
};

// Scans one value starting at `pos` (white space first). Stream mode: only
// white space left gives "EOF" (kind endOfInput), input ending inside the
// value "unexpected EOF". Whole mode: the end counts as one blank, and only
// white space may follow the value.
text::result<scanResult> scan(std::string_view input, std::size_t pos, scanMode mode);

// The byte quoted as in syntax messages: 'x', '\'', '\\', '\t', '\x01',
// '\u0080', 'ï'.
std::string quoteByte(unsigned char c);

// "invalid character <quoted byte> <context>".
text::error syntaxError(unsigned char c, std::string_view context);

}  // namespace json::detail
