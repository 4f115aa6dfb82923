#include "http/proxy.hpp"

#include <cstddef>

#include "platform/platform.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/trim.hpp"
#include "uri/ip_address.hpp"

namespace http {

using uri::asciiHostname;
using uri::defaultPort;
using uri::isLoopback;
using uri::parseCIDR;
using uri::parseIP;
using uri::parseURL;
using uri::redactedText;
using uri::url;
namespace {

struct setting {
  std::string Name;  // the variable the value came from
  std::string Value;
};

// The first non-empty variable among `names`.
setting firstSet(const envLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env(name);
    if (!value.empty()) return {name, std::move(value)};
  }
  return {};
}

std::string effectivePort(const url& target) {
  std::string port = target.port();
  if (!port.empty()) return port;
  return defaultPort(target.Scheme);
}

bool isLocalTarget(const url& target) {
  std::string host = text::lowerASCII(target.AsciiHost);
  if (host == "localhost") return true;
  auto address = parseIP(host);
  return address && isLoopback(*address);
}

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A name without its one trailing dot: "api.example." and "api.example"
// name the same host, in the target and in an exception entry alike.
std::string_view withoutTrailingDot(std::string_view name) {
  if (name.size() > 1 && name.ends_with('.')) name.remove_suffix(1);
  return name;
}

// One exception entry, already trimmed and in lower case.
struct exception {
  std::string_view Host;  // name, address or range; brackets removed
  std::string_view Port;  // empty: any port
};

exception splitEntry(std::string_view entry) {
  // Bare IPv6 addresses and ranges hold colons that are not port separators.
  if (parseIP(entry) || parseCIDR(entry)) return {entry, {}};
  if (entry.starts_with('[')) {
    std::size_t close = entry.find(']');
    if (close != std::string_view::npos) {
      std::string_view rest = entry.substr(close + 1);
      std::string_view port = rest.starts_with(':') ? rest.substr(1) : std::string_view();
      return {entry.substr(1, close - 1), port};
    }
  }
  std::size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos && isDigits(entry.substr(colon + 1)))
    return {entry.substr(0, colon), entry.substr(colon + 1)};
  return {entry, {}};
}

// A name entry is compared in its ASCII form, like the host; one that has
// none is compared as written and so matches no host.
bool matchesName(std::string_view host, std::string_view entry) {
  bool subdomainsOnly = false;
  if (entry.starts_with("*.")) {
    entry.remove_prefix(2);
    subdomainsOnly = true;
  } else if (entry.starts_with('.')) {
    entry.remove_prefix(1);
    subdomainsOnly = true;
  }
  entry = withoutTrailingDot(entry);
  if (entry.empty() || entry == ".") return false;
  auto ascii = asciiHostname(entry);
  std::string pattern = text::lowerASCII(ascii ? *ascii : entry);
  if (host.size() > pattern.size() && host.ends_with(pattern) &&
      host[host.size() - pattern.size() - 1] == '.')
    return true;
  return !subdomainsOnly && host == pattern;
}

bool matchesEntry(std::string_view host, std::string_view port, std::string_view entry) {
  exception e = splitEntry(entry);
  if (!e.Port.empty() && e.Port != port) return false;
  auto address = parseIP(host);
  if (auto range = parseCIDR(e.Host)) return address && range->contains(*address);
  if (auto entryAddress = parseIP(e.Host)) return address && *address == *entryAddress;
  return matchesName(host, e.Host);
}

// The value is shown with its password hidden, like every URL in a message.
text::error invalidProxy(std::string_view value, text::error reason) {
  bool hasScheme = value.find("://") != std::string_view::npos;
  std::string shown =
      hasScheme ? redactedText(value) : redactedText("http://" + std::string(value)).substr(7);
  return text::wrap("invalid proxy address " + text::quote(shown), std::move(reason));
}

// A value without "://" names no scheme and is read as an http URL ("proxy:3128"
// would otherwise parse with "proxy" as its scheme).
text::result<url> parseProxyValue(std::string_view value) {
  bool hasScheme = value.find("://") != std::string_view::npos;
  auto parsed = parseURL(hasScheme ? std::string(value) : "http://" + std::string(value));
  if (!parsed) return text::fail(invalidProxy(value, parsed.error()));
  const std::string& scheme = parsed->Scheme;
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
    return text::fail(invalidProxy(value, text::error("unsupported proxy scheme " + text::quote(scheme))));
  if (parsed->Host.empty()) return text::fail(invalidProxy(value, text::error("missing host")));
  return parsed;
}

}  // namespace

bool isExemptFromProxy(const url& target, std::string_view exceptions) {
  std::string host = text::lowerASCII(withoutTrailingDot(target.AsciiHost));
  std::string port = effectivePort(target);
  while (!exceptions.empty()) {
    std::size_t comma = exceptions.find(',');
    std::string entry = text::lowerASCII(text::trim(exceptions.substr(0, comma)));
    exceptions = comma == std::string_view::npos ? std::string_view() : exceptions.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && matchesEntry(host, port, entry)) return true;
  }
  return false;
}

text::result<std::optional<url>> selectProxy(const url& target, const envLookup& env) {
  const bool https = target.Scheme == "https";
  setting proxy =
      https ? firstSet(env, {"HTTPS_PROXY", "https_proxy"}) : firstSet(env, {"HTTP_PROXY", "http_proxy"});
  // Under CGI, HTTP_PROXY may have been set from the client's "Proxy:"
  // request header, so no plain-http request may go through it at all.
  if (!https && !proxy.Value.empty() && !env("REQUEST_METHOD").empty())
    return text::fail("refusing to use " + proxy.Name +
                      " as a proxy in a CGI process (REQUEST_METHOD is set)");
  if (proxy.Value.empty() || isLocalTarget(target)) return std::nullopt;
  if (isExemptFromProxy(target, firstSet(env, {"NO_PROXY", "no_proxy"}).Value)) return std::nullopt;
  auto parsed = parseProxyValue(proxy.Value);
  if (!parsed) return text::fail(parsed.error());
  return std::optional<url>(std::move(*parsed));
}

text::result<std::optional<url>> selectProxyFromEnvironment(const url& target) {
  return selectProxy(target, [](const std::string& name) { return platform::getEnv(name); });
}

}  // namespace http
