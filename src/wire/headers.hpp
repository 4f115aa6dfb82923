#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

namespace wire {

// One header field: name as written, value as sent or received.
struct header {
  std::string Name;
  std::string Value;

  bool operator==(const header&) const = default;
};

using headerList = std::vector<header>;

// Sets `name` to `value` in `headers`, replacing every earlier field of that
// name (names compared without regard to letter case).
void setHeader(headerList& headers, std::string_view name, std::string_view value);

// Removes every field named `name` (letter case ignored).
void removeHeader(headerList& headers, std::string_view name);

// The value of the first field named `name` (letter case ignored), if any.
std::optional<std::string_view> findHeader(const headerList& headers, std::string_view name);

// True when `value` may be sent: no control character other than tab, and
// no U+007F.
bool isValidHeaderValue(std::string_view value);

// Checks the headers in the order they will be sent and fails on the first
// value that may not be sent. The message names the header, never its value.
text::status checkHeaderValues(const headerList& headers);

// The body length that the Content-Length fields of a response head
// declare, none without any. Each field may hold a comma-separated list;
// every element must be decimal digits that fit a signed 64-bit length, and
// all must give the same length, else the words of the problem ("invalid
// Content-Length", "conflicting Content-Length values 5 and 7"): a head with
// a problem is refused before anything is made of it, since a transport
// would settle on one length.
std::expected<std::optional<std::uint64_t>, std::string> declaredLength(const headerList& headers);

}  // namespace wire
