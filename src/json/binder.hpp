#pragma once

#include <string_view>

#include "json/json.hpp"
#include "json/scanner.hpp"

namespace json::detail {

// The binding pass over a value that `scanned` describes: fills `target`
// and returns the first error recorded in document order.
text::status bind(std::string_view input, const scanResult& scanned, const record& target, bindMode mode);

// The generic read: the value is accepted as it is, except that a number
// beyond the double range is a type mismatch (the first such number).
text::status checkGeneric(std::string_view input, const scanResult& scanned);

}  // namespace json::detail
