#pragma once

#include <stdexcept>
#include <string>

#include "http/http_client.hpp"
#include "uri/url.hpp"
#include "wire/host.hpp"

// The host value a request to "https://<written>:<port>/" connects to, read
// from the URL as the client reads it: `written` is a host as a URL writes
// it ("api.example", "127.0.0.1", "[fe80::1%25eth0]").
namespace support {

inline wire::wireHost urlHost(const std::string& written, const std::string& port = "443") {
  auto u = uri::parseURL("https://" + written + ":" + port + "/");
  if (!u) throw std::invalid_argument("not a URL host: " + written);
  auto host = http::connectHostOf(*u);
  if (!host) throw std::invalid_argument("no host to connect to: " + written);
  return *host;
}

}  // namespace support
