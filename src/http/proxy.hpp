#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "text/error.hpp"
#include "uri/url.hpp"

namespace http {

// Reads an environment variable by name; an unset variable reads as "".
using envLookup = std::function<std::string(const std::string& name)>;

// The proxy for a request to `target`, chosen from the environment that
// `env` reads: HTTPS_PROXY/https_proxy for https, HTTP_PROXY/http_proxy for
// http (upper case first, lower case when that is empty), minus the
// exceptions of NO_PROXY/no_proxy, never for localhost or a loopback
// address. std::nullopt means "connect directly". Fails with
// "invalid proxy address %q: %v" for a value that is not a URL, and refuses a
// plain-http request when REQUEST_METHOD is set and an http proxy value is
// present (its HTTP_PROXY may come from a request header of a CGI client).
text::result<std::optional<uri::url>> selectProxy(const uri::url& target, const envLookup& env);

// selectProxy() over the process environment, read at the time of the call.
text::result<std::optional<uri::url>> selectProxyFromEnvironment(const uri::url& target);

// True when the NO_PROXY-style `exceptions` list exempts `target`.
bool isExemptFromProxy(const uri::url& target, std::string_view exceptions);

}  // namespace http
