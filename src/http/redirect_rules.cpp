#include "http/redirect_rules.hpp"

#include "uri/ip_address.hpp"

namespace http {

using uri::parseIP;
using uri::url;
bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool followsRedirect(int status, std::string_view location) {
  return isRedirectStatus(status) && !location.empty();
}

bool redirectLimitReached(int requestsSent) { return requestsSent >= kMaxRequestsPerChain; }

hopRequest nextHopRequest(int status, const hopRequest& previous) {
  if (status == 301 || status == 302 || status == 303) return hopRequest{"GET", false, false};
  return previous;
}

bool mayCarrySecretHeaders(const url& first, const url& previous, const url& hop) {
  if (previous.Scheme == "https" && hop.Scheme == "http") return false;
  const std::string& origin = first.AsciiHost;
  const std::string& next = hop.AsciiHost;
  if (next == origin) return true;
  // "evil.127.0.0.1" is a name that can point anywhere: an address has no
  // subdomains.
  if (origin.empty() || first.Host.starts_with('[') || parseIP(origin)) return false;
  // Nor is an address anyone's subdomain, whatever its zone is named
  // ("[fe80::1%25.localhost]" is no name under "localhost").
  if (hop.Host.starts_with('[') || parseIP(next)) return false;
  return next.size() > origin.size() && next.ends_with(origin) &&
         next[next.size() - origin.size() - 1] == '.';
}

std::optional<std::string> refererFor(const url& previous, const url& next) {
  if (previous.Scheme == "https" && next.Scheme == "http") return std::nullopt;
  url shown = previous;
  shown.User.clear();
  shown.Password.clear();
  shown.HasUser = false;
  shown.HasPassword = false;
  // A fragment never leaves the client.
  shown.Fragment.clear();
  return shown.toString();
}

}  // namespace http
