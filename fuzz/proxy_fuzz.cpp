// Fuzzes the NO_PROXY matcher. The input is a URL text (read after
// "http://" when it has no "://"), a NUL byte and an exception list; a
// second NUL splits the list in two. Invariants checked:
// - matching never crashes;
// - "*" as an entry exempts every host, wherever it stands in the list;
// - an entry equal to the host name (in brackets for an IPv6 address when a
//   port follows) exempts it, with or without the request's own port, and
//   in any letter case of ASCII;
// - an entry "." or "*." followed by the host name never exempts that host;
// - an entry with a port other than the request's never exempts it;
// - the list exempts exactly when one of its parts does: matching is per
//   entry, whatever the order and the commas around it;
// - changing the ASCII letter case of the list changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "http/proxy.hpp"
#include "uri/ip_address.hpp"
#include "uri/url.hpp"

namespace {

// A broken invariant names its line before the run stops.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A host name that an entry can hold as it is: something left, no comma
// (it would split the entry), no white space or control byte at the ends
// (trimming would cut it) and no "/" (it would read as a range).
bool fitsInEntry(std::string_view host) {
  if (host.empty() || host.find_first_of(",/") != std::string_view::npos) return false;
  auto plain = [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
  };
  return plain(host.front()) && plain(host.back());
}

std::string effectivePort(const uri::url& target) {
  if (!target.port().empty()) return target.port();
  return uri::defaultPort(target.Scheme);
}

void checkHostEntries(const uri::url& target, std::string_view list) {
  const std::string host = target.hostname();
  if (!fitsInEntry(host)) return;
  // A name or zone with ":" reads as "host:port" in an entry ("a:1" from
  // "http://a:1:80"); only plain IPv6 addresses hold colons here.
  if (host.find(':') != std::string::npos && !uri::parseIP(host)) return;
  // An entry that begins with "." or "*." names subdomains only, so a host
  // written that way cannot be named by an equal entry.
  if (host.starts_with('.') || host.starts_with("*.")) return;
  const bool ipv6 = target.Host.starts_with('[');
  const std::string port = effectivePort(target);
  check(http::isExemptFromProxy(target, host));
  check(http::isExemptFromProxy(target, upperASCII(host)));
  check(http::isExemptFromProxy(target, std::string(list) + "," + host));
  check(http::isExemptFromProxy(target, (ipv6 ? "[" + host + "]" : host) + ":" + port));
  // An entry with another port: only the rest of the list may exempt.
  const std::string otherPort = port == "1" ? "2" : "1";
  const bool byList = http::isExemptFromProxy(target, list);
  check(http::isExemptFromProxy(target, (ipv6 ? "[" + host + "]" : host) + ":" + otherPort) == false);
  if (!ipv6 && !uri::parseIP(host)) {
    check(!http::isExemptFromProxy(target, "." + host));
    check(!http::isExemptFromProxy(target, "*." + host));
    check(http::isExemptFromProxy(target, std::string(list) + ",." + host) == byList);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view urlText = input.substr(0, nul);
  const bool hasScheme = urlText.find("://") != std::string_view::npos;
  auto target = uri::parseURL(hasScheme ? std::string(urlText) : "http://" + std::string(urlText));
  if (!target) return 0;
  std::string_view first = input.substr(nul + 1);
  std::string_view second;
  if (std::size_t split = first.find('\0'); split != std::string_view::npos) {
    second = first.substr(split + 1);
    first = first.substr(0, split);
  }
  const std::string list = std::string(first) + "," + std::string(second);
  const bool exempt = http::isExemptFromProxy(*target, list);
  check(exempt == (http::isExemptFromProxy(*target, first) || http::isExemptFromProxy(*target, second)));
  check(exempt == http::isExemptFromProxy(*target, std::string(second) + "," + std::string(first)));
  check(exempt == http::isExemptFromProxy(*target, upperASCII(list)));
  check(http::isExemptFromProxy(*target, list + ", * ,"));
  check(http::isExemptFromProxy(*target, "*"));
  checkHostEntries(*target, list);
  return 0;
}
