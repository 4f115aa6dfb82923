#pragma once

#include <string>
#include <string_view>

namespace text {

// `text` with every control character made visible in the escapes of the
// quoted form, so that it can go to a terminal without acting on it: \a \b
// \f \n \r \v; other C0 characters and U+007F as \xNN; C1 characters
// (U+0080..U+009F) as \u00NN; bytes that are not valid UTF-8 as \xNN. Tab
// and everything else, backslashes included, stay as they are.
std::string escapeControls(std::string_view text);

// escapeControls() for a text that goes out in pieces and whose line feeds
// are its own layout: line feeds stay, and a character cut at the end of a
// piece is held back and escaped with the next one.
class controlEscaper {
 public:
  // The escaped form of `piece`, less an incomplete character at its end
  // unless `last`.
  std::string feed(std::string_view piece, bool last);

 private:
  std::string Held;
};

}  // namespace text
