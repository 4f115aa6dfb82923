#include "wire/headers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/ascii.hpp"

namespace wire {
namespace {

bool sameName(std::string_view a, std::string_view b) { return text::equalFoldASCII(a, b); }

// One element of a Content-Length list as a length: decimal digits only,
// leading zeros allowed, at most the largest signed 64-bit value.
std::optional<std::int64_t> lengthValue(std::string_view text) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (kMax - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void setHeader(headerList& headers, std::string_view name, std::string_view value) {
  removeHeader(headers, name);
  headers.push_back({std::string(name), std::string(value)});
}

void removeHeader(headerList& headers, std::string_view name) {
  std::erase_if(headers, [name](const header& h) { return sameName(h.Name, name); });
}

std::optional<std::string_view> findHeader(const headerList& headers, std::string_view name) {
  for (const header& h : headers) {
    if (sameName(h.Name, name)) return std::string_view(h.Value);
  }
  return std::nullopt;
}

std::expected<std::optional<std::uint64_t>, std::string> declaredLength(const headerList& headers) {
  std::optional<std::int64_t> first;
  for (const header& h : headers) {
    if (!sameName(h.Name, "Content-Length")) continue;
    std::string_view rest = h.Value;
    for (;;) {
      std::size_t comma = rest.find(',');
      auto value = lengthValue(text::trimBlanks(rest.substr(0, comma)));
      if (!value) return std::unexpected("invalid Content-Length");
      if (first && *value != *first) {
        return std::unexpected("conflicting Content-Length values " + std::to_string(*first) + " and " +
                               std::to_string(*value));
      }
      first = value;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!first) return std::nullopt;
  return static_cast<std::uint64_t>(*first);
}

bool isValidHeaderValue(std::string_view value) {
  // A line feed or carriage return would end the field early and let the
  // rest of the value pose as headers of its own; other control characters
  // are refused alike. Bytes above 0x7F pass: values are opaque octets.
  return std::ranges::none_of(value, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

text::status checkHeaderValues(const headerList& headers) {
  for (const header& h : headers) {
    if (!isValidHeaderValue(h.Value)) {
      return text::fail("refused header \"" + h.Name + "\": its value holds a control character");
    }
  }
  return {};
}

}  // namespace wire
