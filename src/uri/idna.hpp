#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "text/error.hpp"

namespace uri {

// What the IDNA conversion made of a host name: its ASCII form, or the
// conversion's reason for refusing it.
using idnaAnswer = std::expected<std::string, std::string>;

// Converts an international host name (UTF-8) to its ASCII form by IDNA: the
// current rules first, then the transitional mapping that still resolves
// names registered under the older rules ("ß", "ς"). The conversion library
// is loaded on first use, so runs with ASCII names never load it; when it
// cannot be loaded the failure reads "load <library>: <the loader's reason>".
text::result<idnaAnswer> idnaToAscii(std::string_view hostname);

}  // namespace uri
