#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uri/ip_address.hpp"

// The host a connection goes to, read once from its URL: a name or an IP
// address (with the zone of an IPv6 one), and the port. Everything below
// the client (the resolver, the TLS back ends and their certificate checks,
// SOCKS) takes this value and reads nothing back from text.
namespace wire {

struct wireHost {
  enum class kind : std::uint8_t { name, ipv4, ipv6 };
  kind Kind = kind::name;
  // A name in its checked ASCII form, as the URL writes it (a trailing dot
  // kept); an address as the URL writes it, without brackets or zone.
  std::string Name;
  // The address, for ipv4 and ipv6 (an IPv4 one, and an IPv4-mapped IPv6
  // one, in the mapped form: uri::ipAddress).
  uri::ipAddress Address;
  std::string Zone;  // ipv6 only: the interface, decoded ("en0"); "" for none
  std::string Port;  // decimal, as the URL writes it or the scheme's default

  bool isName() const { return Kind == kind::name; }
  // The host as messages and the proxy's CONNECT name it: "api.example",
  // "1.2.3.4", "[::1]", a zone escaped as a URL writes it ("[fe80::1%25en0]").
  std::string text() const;
  // text() and the port: "api.example:443".
  std::string authority() const { return text() + ":" + Port; }
  // The address as the system's numeric resolver reads it: "fe80::1%en0".
  std::string numeric() const;
  // The address as a certificate and SOCKS carry it: 4 bytes for ipv4, 16
  // for ipv6 (an IPv4-mapped one too); "" for a name.
  std::string addressBytes() const;
  // The port's value (the URL's digits, leading zeros allowed).
  std::uint16_t portNumber() const;
};

// The host value of a URL's host in its ASCII form: `asciiHost` as
// uri::url::AsciiHost holds it (an IPv6 address in brackets, its zone
// decoded after a '%'), at the decimal `port`. None when a bracketed host
// is not an IPv6 address or the port is not one a connection can use.
std::optional<wireHost> hostOf(std::string_view asciiHost, std::string port);

}  // namespace wire
