#pragma once

#include <cstddef>
#include <string_view>

// The writer's string escaping, for the writer itself and for tests that
// hold its paths against each other.
namespace json::detail {

// Room needed to write a text of `size` bytes as a JSON string.
std::size_t maxEscapedSize(std::size_t size);

// Writes `value` as a JSON string at `out` (room for maxEscapedSize) with
// the paths that every processor has; returns the end of what was written.
char* putStringNarrow(char* out, std::string_view value);

}  // namespace json::detail
