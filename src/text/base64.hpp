#pragma once

#include <string>
#include <string_view>

namespace text {

// The standard base64 form of `bytes` (RFC 4648, section 4), with padding.
std::string base64(std::string_view bytes);

}  // namespace text
