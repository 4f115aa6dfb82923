#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/bytes.hpp"

// Moving over text that the scanner has already accepted: no checks are
// repeated here, so each helper assumes well-formed JSON at `pos`.
namespace json::detail {

// Position after the string whose opening quote is at `pos`.
std::size_t skipString(std::string_view in, std::size_t pos);

// Position after the value that begins at `pos`.
std::size_t skipValue(std::string_view in, std::size_t pos);

// Position after the number or literal that begins at `pos`.
std::size_t skipAtom(std::string_view in, std::size_t pos);

// decodedView for a string that holds escapes or non-ASCII bytes: escapes
// resolved, surrogate pairs joined, each invalid byte and each lone
// surrogate as U+FFFD.
std::string_view decodeInto(std::string_view in, std::size_t& pos, std::string& scratch);

// decodeInto without the wide paths: each character is checked as it is
// copied.
std::string_view decodeCarefully(std::string_view in, std::size_t& pos, std::string& scratch);

// The decoded string at `pos`: a view into `in` when nothing needs
// decoding, else a view of `scratch`, which is overwritten. `pos` moves past
// the string.
inline std::string_view decodedView(std::string_view in, std::size_t& pos, std::string& scratch) {
  const char* body = in.data() + pos + 1;
  const char* stop = bytes::findStringSpecial<true>(body, in.data() + in.size());
  if (*stop != '"') return decodeInto(in, pos, scratch);
  pos = static_cast<std::size_t>(stop + 1 - in.data());
  return {body, static_cast<std::size_t>(stop - body)};
}

// The kind of the value beginning with byte `c`, as named in type-mismatch
// messages: "string", "number", "bool", "array", "object" (or "null").
std::string_view kindName(char c);

// True when the number `token` is beyond the largest double in magnitude.
bool exceedsDouble(std::string_view token);

}  // namespace json::detail
