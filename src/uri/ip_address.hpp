#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace uri {

// An IPv4 or IPv6 address. IPv4 addresses (and IPv4-mapped IPv6 addresses)
// are held in the IPv4-mapped form ::ffff:a.b.c.d so that both families
// compare in one representation.
struct ipAddress {
  std::array<std::uint8_t, 16> Bytes{};
  bool IsV4 = false;  // an IPv4 address, or an IPv4-mapped IPv6 address

  bool operator==(const ipAddress&) const = default;
};

// Parses dotted-decimal IPv4 ("127.0.0.1", no leading zeros) or textual IPv6
// ("::1", "fe80::1", "::ffff:1.2.3.4"); no zone, no brackets.
std::optional<ipAddress> parseIP(std::string_view text);

// True only for textual IPv6 (the form allowed between brackets in a URL).
bool isIPv6Literal(std::string_view text);

// True for 127.0.0.0/8 and ::1.
bool isLoopback(const ipAddress& address);

// An address range in CIDR notation ("10.0.0.0/8", "fe80::/10").
struct ipNetwork {
  ipAddress Base;
  int PrefixBits = 0;  // counted within the address family (0..32 or 0..128)

  // True when `address` is of the same family and inside the range.
  bool contains(const ipAddress& address) const;
};

// Parses "<address>/<prefix length>".
std::optional<ipNetwork> parseCIDR(std::string_view text);

}  // namespace uri
