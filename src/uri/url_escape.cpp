/*
 * Encodes, decodes and checks one URL component at a time, byte by byte, so a multi-byte UTF-8
 * character becomes one escape per byte. mustEscape() decides which bytes may stand bare: escape()
 * and isValidEncoded() follow it for every component, while unescape() consults it only for host
 * and zone and lets other bare bytes through, "+" included. No state is kept between calls, and
 * unescape() stops at the first bad byte without a partial result.
 */
#include "uri/url_escape.hpp"

#include "text/quote.hpp"

namespace uri {
namespace {

bool isAlphaNum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a byte that isHex() accepted; any other falls through to the last line and gives a
// meaningless number.
unsigned char hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool isSubDelim(unsigned char c) {
  static constexpr std::string_view kSubDelims = "!$&'()*+,;=";
  return kSubDelims.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isUnreserved(unsigned char c) { return isAlphaNum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// substr() clips at the end of the text, so "a%4" with `at` 1 is reported as "%4".
text::error escapeError(std::string_view raw, std::size_t at) {
  return text::error("invalid URL escape " + text::quote(raw.substr(at, 3)));
}

}  // namespace

// The allowed sets follow the generic URI syntax: unreserved characters and
// sub-delimiters everywhere, plus what each component's grammar adds.
bool mustEscape(unsigned char c, component part) {
  if (isUnreserved(c)) return false;
  switch (part) {
    case component::host:
      return !(isSubDelim(c) || c == ':' || c == '[' || c == ']');
    // Even sub-delimiters are escaped here, so only unreserved characters stay bare in an escaped
    // zone.
    case component::zone:
      return true;
    case component::userInfo:
      return !isSubDelim(c);  // ":" is escaped so that it never reads as the separator
    case component::path:
      return !(isSubDelim(c) || c == ':' || c == '@' || c == '/');
    case component::query:
    case component::fragment:
      return !(isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?');
  }
  return true;
}

std::string escape(std::string_view raw, component part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index before
    // kHex.
    auto c = static_cast<unsigned char>(ch);
    if (!mustEscape(c, part)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

text::result<std::string> unescape(std::string_view raw, component part) {
  const bool inHost = part == component::host || part == component::zone;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      // The length test comes first so that no digit is read past the end: for "%4", i + 2 equals
      // the size.
      if (i + 2 >= raw.size() || !isHex(static_cast<unsigned char>(raw[i + 1])) ||
          !isHex(static_cast<unsigned char>(raw[i + 2])))
        return text::fail(escapeError(raw, i));
      auto decoded = static_cast<unsigned char>(hexValue(static_cast<unsigned char>(raw[i + 1])) << 4 |
                                                hexValue(static_cast<unsigned char>(raw[i + 2])));
      // In a host name an escape may only stand for a byte of a non-ASCII
      // character; anything else would smuggle a delimiter past the checks.
      if (part == component::host && decoded < 0x80) return text::fail(escapeError(raw, i));
      // A zone may also escape ASCII that a host allows bare, and "%" itself: "%25" passes, "%20"
      // fails.
      if (part == component::zone && decoded < 0x80 && mustEscape(decoded, component::host) && decoded != '%')
        return text::fail(escapeError(raw, i));
      out.push_back(static_cast<char>(decoded));
      // With the loop's own step this passes the whole escape, so decoded text is not decoded
      // again: "%2541" gives "%41".
      i += 2;
      continue;
    }
    // ":", "[" and "]" delimit ports and IPv6 literals; inside a name they are invalid.
    if (inHost && c < 0x80 && (mustEscape(c, component::host) || c == ':' || c == '[' || c == ']'))
      return text::fail("invalid character " + text::quote(raw.substr(i, 1)) + " in host name");
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Empty text counts as valid.
bool isValidEncoded(std::string_view raw, component part) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      if (i + 2 >= raw.size() || !isHex(static_cast<unsigned char>(raw[i + 1])) ||
          !isHex(static_cast<unsigned char>(raw[i + 2])))
        return false;
      i += 2;
    } else if (mustEscape(c, part)) {
      return false;
    }
  }
  return true;
}

}  // namespace uri
