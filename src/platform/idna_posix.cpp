#include <idn2.h>

#include <memory>

#include "platform/idna.hpp"

namespace platform {

// Current rules first, then the transitional mapping that still resolves
// names (with "ß" or "ς") registered under the older rules. The library's
// own option for the standard ASCII rules is not used: it drops a character
// that maps to a delimiter (a full-width ":") without a word, turning "a：1"
// into another name, "a1"; the caller checks the result.
text::result<std::string> idnaToAscii(std::string_view hostname) {
  std::string input(hostname);
  char* output = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) return text::fail(idn2_strerror(rc));
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  return std::string(owned.get());
}

}  // namespace platform
