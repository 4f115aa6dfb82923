#pragma once

#include <string>
#include <string_view>

// UTF-8 and UTF-16 as Windows' wide calls take them; used by the Windows
// files of the platform layer only.
namespace platform {

// UTF-8 to UTF-16; a byte that is not part of valid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace platform
