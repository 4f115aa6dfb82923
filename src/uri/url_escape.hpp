#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

// Percent-encoding of URL components, shared by the URL parser and its
// serialisation. Internal to the api subsystem.
namespace uri {

// The URL component a text belongs to; each allows a different set of
// characters unescaped.
enum class component { path, userInfo, host, zone, query, fragment };

// True when `c` must be written as %XX in `part`.
bool mustEscape(unsigned char c, component part);

// Writes every byte that mustEscape() as %XX (upper-case hex).
std::string escape(std::string_view raw, component part);

// Decodes %XX escapes. Failures give the bare reason: "invalid URL escape
// <escape quoted>" or, for host and zone, "invalid character <c quoted> in
// host name".
text::result<std::string> unescape(std::string_view raw, component part);

// True when `raw` is already a valid escaped form of `part`: every byte is
// allowed unescaped or begins a well-formed %XX escape.
bool isValidEncoded(std::string_view raw, component part);

}  // namespace uri
