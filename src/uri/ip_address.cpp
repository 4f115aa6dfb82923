/*
 * Parses textual IPv4, IPv6 and CIDR ranges into one 16-byte form and tests addresses against
 * them. parseIP tries dotted IPv4 first and IPv6 second; IPv4 text ends up in the mapped layout,
 * with its four bytes at 12 to 15. The IsV4 flag, not the bytes, tells isLoopback and contains
 * which family they deal with. parseCIDR sets that flag again from the notation of the range.
 */
#include "uri/ip_address.hpp"

#include <cstddef>

namespace uri {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of 1..`maxDigits` digits without a leading zero (a
// leading zero is refused because some readers take it as octal).
std::optional<unsigned> parseDecimal(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The length limit bounds the value: both callers pass 3 digits, so it stays at 999 or below
    // and cannot overflow.
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<std::array<std::uint8_t, 4>> parseIPv4Bytes(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t dot = text.find('.');
    // A dot must follow each of the first three parts and not the fourth: "1.2.3" fails at i = 2,
    // "1.2.3.4.5" at i = 3.
    if ((dot == std::string_view::npos) != (i == 3)) return std::nullopt;
    auto part = parseDecimal(text.substr(0, dot), 3);
    if (!part || *part > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*part);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return out;
}

ipAddress fromIPv4(const std::array<std::uint8_t, 4>& v4) {
  ipAddress address;
  address.Bytes[10] = 0xff;
  address.Bytes[11] = 0xff;
  for (std::size_t i = 0; i < 4; ++i) address.Bytes[12 + i] = v4[i];
  address.IsV4 = true;
  return address;
}

bool isMappedV4(const std::array<std::uint8_t, 16>& bytes) {
  for (std::size_t i = 0; i < 10; ++i)
    if (bytes[i] != 0) return false;
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

// Reads the groups of one side of "::" into `groups`; a dotted IPv4 tail is
// allowed as the very last part of the address when `lastPart` is set.
bool readGroups(std::string_view text, bool lastPart, std::array<std::uint8_t, 16>& out, std::size_t& count) {
  // An empty side is valid because "::1" has nothing on its left; an empty address without "::"
  // fails later, on the caller's check for 16 bytes.
  if (text.empty()) return true;
  while (true) {
    std::size_t colon = text.find(':');
    std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && lastPart && group.find('.') != std::string_view::npos) {
      auto v4 = parseIPv4Bytes(group);
      if (!v4 || count + 4 > 16) return false;
      for (std::uint8_t b : *v4) out[count++] = b;
      return true;
    }
    // The empty-group test also refuses a stray colon at either end, such as "1:" or ":1". The
    // count test runs before the two writes below, so they stay inside the array.
    if (group.empty() || group.size() > 4 || count + 2 > 16) return false;
    unsigned value = 0;
    for (char c : group) {
      int h = hexValue(c);
      if (h < 0) return false;
      value = value * 16 + static_cast<unsigned>(h);
    }
    out[count++] = static_cast<std::uint8_t>(value >> 8);
    out[count++] = static_cast<std::uint8_t>(value & 0xff);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parseIPv6Bytes(std::string_view text) {
  std::array<std::uint8_t, 16> head{}, tail{};
  std::size_t headCount = 0, tailCount = 0;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    // Without "::" no zeros are filled in, so the groups must supply all 16 bytes themselves.
    if (!readGroups(text, true, head, headCount) || headCount != 16) return std::nullopt;
    return head;
  }
  std::string_view left = text.substr(0, gap), right = text.substr(gap + 2);
  // With a second "::" it would be unclear how many zero groups each one stands for.
  if (right.find("::") != std::string_view::npos) return std::nullopt;
  if (!readGroups(left, false, head, headCount) || !readGroups(right, true, tail, tailCount))
    return std::nullopt;
  if (headCount + tailCount > 14) return std::nullopt;  // "::" stands for one group at least
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < headCount; ++i) out[i] = head[i];
  // The tail is aligned to the end and the gap keeps its zeros: "fe80::1" puts two bytes at 0 and
  // two at 14.
  for (std::size_t i = 0; i < tailCount; ++i) out[16 - tailCount + i] = tail[i];
  return out;
}

}  // namespace

std::optional<ipAddress> parseIP(std::string_view text) {
  if (auto v4 = parseIPv4Bytes(text)) return fromIPv4(*v4);
  auto v6 = parseIPv6Bytes(text);
  if (!v6) return std::nullopt;
  ipAddress address;
  address.Bytes = *v6;
  address.IsV4 = isMappedV4(*v6);
  return address;
}

bool isIPv6Literal(std::string_view text) { return parseIPv6Bytes(text).has_value(); }

bool isLoopback(const ipAddress& address) {
  if (address.IsV4) return address.Bytes[12] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (address.Bytes[i] != 0) return false;
  return address.Bytes[15] == 1;
}

bool ipNetwork::contains(const ipAddress& address) const {
  if (address.IsV4 != Base.IsV4) return false;
  // An IPv4 prefix starts after the 96 bits of the mapped form, so /8 becomes 104 bits and reaches
  // through byte 12.
  int bits = Base.IsV4 ? PrefixBits + 96 : PrefixBits;
  for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // The last byte may count only in part: for a /10 IPv6 range, 2 bits remain at the second byte
    // and the mask is 0xc0. A prefix of 0 skips the loop and matches the whole family.
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((address.Bytes[i] & mask) != (Base.Bytes[i] & mask)) return false;
  }
  return true;
}

std::optional<ipNetwork> parseCIDR(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto base = parseIP(text.substr(0, slash));
  auto bits = parseDecimal(text.substr(slash + 1), 3);
  if (!base || !bits) return std::nullopt;
  // A range written in IPv6 notation stays an IPv6 range even for a mapped base.
  bool v4Text = text.substr(0, slash).find(':') == std::string_view::npos;
  // parseIP marks a mapped base as IPv4. Clearing the flag here makes contains count the prefix
  // from the first of all 128 bits, in line with the limit checked next.
  base->IsV4 = v4Text;
  if (*bits > (v4Text ? 32u : 128u)) return std::nullopt;
  return ipNetwork{*base, static_cast<int>(*bits)};
}

}  // namespace uri
