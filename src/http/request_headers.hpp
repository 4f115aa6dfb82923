#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "wire/headers.hpp"

namespace http {

// What the client itself puts around the system's headers.
struct clientHeaders {
  std::string Host;
  std::string UserAgent;
  std::optional<std::size_t> ContentLength;  // absent for a request without a body
};

// The header block as it goes on the wire: Host, User-Agent, Content-Length,
// then the system's headers sorted by name, then "Accept-Encoding: gzip".
wire::headerList wireHeaders(const clientHeaders& own, wire::headerList system);

// The client's product string: "orvanta-trigger/" and the version.
std::string userAgent();

}  // namespace http
