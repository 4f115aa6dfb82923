#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/scanner.hpp"

namespace json::detail {

// The binding pass over a value that `scanned` describes: fills `target`
// and returns the first error recorded in document order. With `document`
// (which keeps `input`'s bytes alive), lists point into it; with `writable`
// (`input`'s bytes, which may change), strings that need decoding are
// decoded in their own place where they fit.
text::status bind(std::string_view input, const scanResult& scanned, const record& target, bindMode mode,
                  const std::shared_ptr<const void>& document, char* writable);

// The generic read: the value is accepted as it is, except that a number
// beyond the double range is a type mismatch (the first such number).
text::status checkGeneric(std::string_view input, const scanResult& scanned);

}  // namespace json::detail
