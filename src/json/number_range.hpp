#pragma once

#include <string_view>

namespace json::detail {

// True when the number `token` (JSON grammar, already checked) is beyond
// the largest double in magnitude.
bool exceedsDouble(std::string_view token);

}  // namespace json::detail
