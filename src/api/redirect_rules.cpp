#include "api/redirect_rules.hpp"

namespace api {
namespace {

// The name a hop is compared by; a name that IDNA cannot convert is compared
// as written, which only ever matches the very same text.
std::string comparableHost(const url& u) {
  std::string name = u.hostname();
  auto ascii = asciiHostname(name);
  return ascii ? *ascii : name;
}

}  // namespace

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

bool mayCarryTokenHeaders(const url& first, const url& hop) {
  const std::string origin = comparableHost(first);
  const std::string next = comparableHost(hop);
  if (next == origin) return true;
  // An IPv6 literal has no subdomains; it matches only the same address.
  if (first.Host.starts_with('[') || origin.empty()) return false;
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

}  // namespace api
