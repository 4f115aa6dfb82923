#pragma once

#include <windows.h>

#include <string_view>

// The symbolic names of the Winsock errors and of the security packages'
// statuses (SSPI, Schannel), as the system's headers define them, so that
// a failure reads "SEC_E_ILLEGAL_MESSAGE (0x80090326)" rather than a bare
// number.
namespace platform {

// The name of the Winsock error or security status `code`; "" when it has
// none here.
std::string_view windowsStatusName(DWORD code);

}  // namespace platform
