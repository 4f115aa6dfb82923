/*
 * Compares host names with certificate names, and names or addresses with name-constraint
 * subtrees, on strings and bytes alone. Matching and DNS subtree checks first bring both sides to
 * one form through comparableName, then compare suffixes or whole strings. No state is kept
 * between calls.
 */
#include "wire/tls/certificate_names.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace wire {
namespace {

// Upper case is not accepted, so callers lower the name first.
bool isLabelByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// True for labels of host-name bytes between single dots.
bool isHostName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(name, [](char c) { return c == '.' || isLabelByte(c); });
}

}  // namespace

std::string comparableName(std::string_view name) {
  std::string out = text::lowerASCII(name);
  if (out.ends_with('.')) out.pop_back();
  return out;
}

bool certificateNameMatches(std::string_view host, std::string_view pattern) {
  const std::string h = comparableName(host);
  const std::string p = comparableName(pattern);
  if (!isHostName(h)) return false;
  // A '*' anywhere else fails isHostName, since it is no label byte.
  if (!p.starts_with("*.")) return isHostName(p) && h == p;
  const std::string_view rest = std::string_view(p).substr(2);
  // At least two labels after the wildcard: "*.com" and "*.localhost" name nothing.
  if (!isHostName(rest) || rest.find('.') == std::string_view::npos) return false;
  // Only the first label is cut off: "a.b.example.test" leaves "b.example.test", which differs
  // from "example.test".
  const std::size_t dot = h.find('.');
  return dot != std::string::npos && dot > 0 && std::string_view(h).substr(dot + 1) == rest;
}

bool insideNameSubtree(std::string_view name, std::string_view base) {
  const std::string n = comparableName(name);
  const std::string b = comparableName(base);
  if (b.empty()) return true;
  if (b.starts_with('.')) return n.size() > b.size() && n.ends_with(b);
  // The dot check keeps "badexample.test" out of "example.test"; the size check keeps the index
  // from wrapping.
  return n == b || (n.size() > b.size() && n.ends_with(b) && n[n.size() - b.size() - 1] == '.');
}

bool insideAddressSubtree(std::span<const std::uint8_t> address, std::span<const std::uint8_t> range) {
  // An IPv4 address never fits an IPv6 range: 8 bytes against 32.
  if (range.size() != address.size() * 2) return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::uint8_t mask = range[address.size() + i];
    // Both sides are masked, so range bits outside the mask are ignored.
    if ((address[i] & mask) != (range[i] & mask)) return false;
  }
  return true;
}

bool commonNameLooksLikeHost(std::string_view cn) {
  const std::string name = text::lowerASCII(cn);
  return isHostName(name) && name.find('.') != std::string::npos;
}

}  // namespace wire
