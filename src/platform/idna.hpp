#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

namespace platform {

// The ASCII form of a host name holding characters outside ASCII, by IDNA:
// the current rules (UTS #46 non-transitional processing, so "faß.de" gives
// "xn--fa-hia.de"), then the transitional mapping for names that only it
// accepts. libidn2 does this on POSIX systems; on Windows the system's
// IdnToAscii does the mapping and the deviation characters are kept by our
// own code (idna_windows.cpp says where the two can still differ). A failure
// is the reason alone, in words, without the name.
text::result<std::string> idnaToAscii(std::string_view hostname);

}  // namespace platform
