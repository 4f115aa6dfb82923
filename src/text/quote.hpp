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

// Which characters stand for themselves in an escaped text.
struct escapePolicy {
  bool (*Ascii)(unsigned byte);  // an ASCII byte
  bool (*Rune)(char32_t rune);   // a decoded character above ASCII
};

// Appends `text` with every character that `keeps` does not keep written as
// the quoted form writes it (\n, \xNN, \uNNNN, ...), and invalid UTF-8 bytes
// as \xNN; without the enclosing quotes.
void appendEscaped(std::string& out, std::string_view text, const escapePolicy& keeps);

}  // namespace text
