#include "api/headers.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "version.hpp"

namespace api {
namespace {

bool sameName(std::string_view a, std::string_view b) { return text::equalFoldASCII(a, b); }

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

headerList wireHeaders(const clientHeaders& own, headerList system) {
  // Stable, so that the order is fixed whatever order the fields were set in.
  std::ranges::stable_sort(system, {}, &header::Name);
  headerList wire;
  wire.reserve(system.size() + 4);
  wire.push_back({"Host", own.Host});
  wire.push_back({"User-Agent", own.UserAgent});
  if (own.ContentLength) wire.push_back({"Content-Length", std::to_string(*own.ContentLength)});
  for (header& h : system) wire.push_back(std::move(h));
  wire.push_back({"Accept-Encoding", "gzip"});
  return wire;
}

std::string userAgent() { return std::string("orvanta-trigger/") + kOrvantaVersion; }

}  // namespace api
