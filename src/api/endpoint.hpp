#pragma once

#include <string>
#include <string_view>

namespace api {

// The trigger collection's URL: `baseURL` trimmed, trailing slashes removed,
// "/triggers" appended. The text is not parsed as a URL. Never fails.
std::string buildEndpoint(std::string_view baseURL);

}  // namespace api
