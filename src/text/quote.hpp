#pragma once

#include <string>
#include <string_view>

namespace text {

// The quoted form (%q) of `text`: enclosed in double quotes; `"` and `\`
// escaped; \a \b \f \n \r \t \v; other control characters and U+007F as \xNN;
// invalid UTF-8 bytes as \xNN; other non-printable characters as \uNNNN or
// \UNNNNNNNN; everything printable (and the plain space) as itself.
std::string quote(std::string_view text);

// Appends quote(text) to `out`.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace text
