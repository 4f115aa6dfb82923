#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "uri/url.hpp"

// The rules that decide what each hop of a redirect chain sends. They are
// pure comparisons; the redirect loop keeps the state between hops.
namespace http {

// At most this many requests are sent in one chain; a redirect answer to the
// last of them ends the chain with "stopped after 10 redirects".
inline constexpr int kMaxRequestsPerChain = 10;

// The request headers that stop travelling once a redirect turned the
// request into a GET without body.
inline constexpr std::array<std::string_view, 4> kContentHeaders = {"Content-Type", "Content-Encoding",
                                                                    "Content-Language", "Content-Location"};

// True for 301, 302, 303, 307 and 308.
bool isRedirectStatus(int status);

// True when a response continues the chain: a redirect status with a
// non-empty Location.
bool followsRedirect(int status, std::string_view location);

// True when a redirect answers the last request a chain may send.
bool redirectLimitReached(int requestsSent);

// What a hop sends besides the headers every hop carries.
struct hopRequest {
  std::string Method;               // "POST" for the first request
  bool SendsBody = true;            // the original body bytes and Content-Length
  bool SendsContentHeaders = true;  // the headers of kContentHeaders
};

// The next hop after a redirect with `status`: 301, 302 and 303 give a GET
// without body and without content headers, for good; 307 and 308 repeat
// the previous hop unchanged. Any other status returns `previous`.
hopRequest nextHopRequest(int status, const hopRequest& previous);

// True when the hop from `previous` to `hop` may carry the request's secret
// headers (its credentials): `hop` goes to the host of `first` or a
// subdomain of it, compared in the hosts' ASCII forms, letter case
// included, without port and scheme; an IP address (of either family) has
// no subdomains and matches only itself; and the hop does not go from https
// to plain http, where a credential would cross the network in the clear.
// The loop stops sending the headers for good after the first hop for which
// this is false.
bool mayCarrySecretHeaders(const uri::url& first, const uri::url& previous, const uri::url& hop);

// The Referer for a hop from `previous` to `next`: `previous` without user
// information and fragment, or nothing for a hop from https to http.
std::optional<std::string> refererFor(const uri::url& previous, const uri::url& next);

}  // namespace http
