/*
 * Builds a host value from a URL's host and port, then renders it in the forms that different
 * consumers need. hostOf settles the kind, and it gives a zone to IPv6 addresses only, which is
 * why the methods here can test Zone alone.
 */
#include "wire/host.hpp"

#include <charconv>

#include "uri/url.hpp"

namespace wire {

std::string wireHost::text() const {
  if (Kind != kind::ipv6) return Name;
  return "[" + Name + (Zone.empty() ? "" : "%25" + Zone) + "]";
}

std::string wireHost::numeric() const { return Zone.empty() ? Name : Name + "%" + Zone; }

std::string wireHost::addressBytes() const {
  const auto* bytes = reinterpret_cast<const char*>(Address.Bytes.data());
  switch (Kind) {
    case kind::ipv4:
      // An IPv4 address sits in the last 4 of the 16 mapped bytes, so the first 12 are skipped.
      return std::string(bytes + 12, 4);
    case kind::ipv6:
      return std::string(bytes, 16);
    case kind::name:
      break;
  }
  return "";
}

std::uint16_t wireHost::portNumber() const {
  std::uint16_t port = 0;
  std::from_chars(Port.data(), Port.data() + Port.size(), port);
  return port;
}

std::optional<wireHost> hostOf(std::string_view asciiHost, std::string port) {
  if (!uri::isUsablePort(port)) return std::nullopt;
  // A name holds neither ':' nor '%'; an IPv6 address holds ':' and,
  // maybe, a zone after '%'.
  const std::size_t zone = asciiHost.find('%');
  const std::string_view written = asciiHost.substr(0, zone);
  const bool v6 = written.find(':') != std::string_view::npos;
  const auto address = uri::parseIP(written);
  // A colon rules out a name, so text that has one and does not parse is refused, not passed on as
  // a name to resolve.
  if (v6 && !address) return std::nullopt;
  if (!address) return wireHost{wireHost::kind::name, std::string(asciiHost), {}, "", std::move(port)};
  std::string zoneName = zone == std::string_view::npos ? "" : std::string(asciiHost.substr(zone + 1));
  if (!v6 && !zoneName.empty()) return std::nullopt;
  return wireHost{v6 ? wireHost::kind::ipv6 : wireHost::kind::ipv4, std::string(written), *address,
                  std::move(zoneName), std::move(port)};
}

}  // namespace wire
