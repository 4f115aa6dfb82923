#pragma once

#include <chrono>
#include <string_view>

#include "text/error.hpp"

namespace options {

// Reads a duration such as "1h30m", "-1.5s", ".5ms" or "0": an optional sign,
// then numbers each followed by a unit (ns, us, µs, μs, ms, s, m, h). The
// result must fit a signed 64-bit count of nanoseconds. Any failure is the
// plain error "parse error".
text::result<std::chrono::nanoseconds> parseDuration(std::string_view text);

}  // namespace options
