#include "json/walk.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "json/bytes.hpp"

namespace json::detail {
namespace {

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

unsigned hex4(std::string_view in, std::size_t pos) {
  return (hexValue(in[pos]) << 12) | (hexValue(in[pos + 1]) << 8) | (hexValue(in[pos + 2]) << 4) |
         hexValue(in[pos + 3]);
}

void appendUtf8(std::string& out, char32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the escape whose backslash is at `pos`; returns the position
// after it. A high surrogate joins only a directly following low one.
std::size_t appendEscape(std::string_view in, std::size_t pos, std::string& out) {
  const char e = in[pos + 1];
  switch (e) {
    case 'b': out += '\b'; return pos + 2;
    case 'f': out += '\f'; return pos + 2;
    case 'n': out += '\n'; return pos + 2;
    case 'r': out += '\r'; return pos + 2;
    case 't': out += '\t'; return pos + 2;
    case 'u': break;
    default: out += e; return pos + 2;  // '"', '\\', '/'
  }
  const unsigned cp = hex4(in, pos + 2);
  if (cp < 0xD800 || cp > 0xDFFF) {
    appendUtf8(out, cp);
    return pos + 6;
  }
  if (cp <= 0xDBFF && pos + 12 <= in.size() && in[pos + 6] == '\\' && in[pos + 7] == 'u') {
    const unsigned low = hex4(in, pos + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      return pos + 12;
    }
  }
  out.append(kReplacement);
  return pos + 6;
}

// Copies the run of non-ASCII bytes at `pos`, valid sequences as they are
// and each invalid byte as U+FFFD.
std::size_t appendHigh(std::string_view in, std::size_t pos, std::string& out) {
  std::size_t start = pos;
  while (pos < in.size() && static_cast<unsigned char>(in[pos]) >= 0x80) {
    const std::size_t n = bytes::validSequenceLength(in, pos);
    if (n != 0) {
      pos += n;
      continue;
    }
    out.append(in.substr(start, pos - start));
    out.append(kReplacement);
    start = ++pos;
  }
  out.append(in.substr(start, pos - start));
  return pos;
}

}  // namespace

std::size_t skipString(std::string_view in, std::size_t pos) {
  ++pos;
  for (;;) {
    pos = bytes::findStringSpecial(in, pos, false);
    if (in[pos] == '"') return pos + 1;
    pos += 2;  // a backslash and the byte it escapes; hex digits need no care
  }
}

std::size_t skipAtom(std::string_view in, std::size_t pos) {
  while (pos < in.size()) {
    const char c = in[pos];
    const bool part = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' ||
                      c == '-' || c == 'E';
    if (!part) break;
    ++pos;
  }
  return pos;
}

std::size_t skipValue(std::string_view in, std::size_t pos) {
  const char first = in[pos];
  if (first == '"') return skipString(in, pos);
  if (first != '{' && first != '[') return skipAtom(in, pos);
  std::size_t depth = 0;
  do {
    const char c = in[pos];
    if (c == '"') {
      pos = skipString(in, pos);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++pos;
  } while (depth != 0);
  return pos;
}

std::size_t appendDecoded(std::string_view in, std::size_t pos, std::string& out) {
  ++pos;
  for (;;) {
    const std::size_t stop = bytes::findStringSpecial(in, pos, true);
    out.append(in.substr(pos, stop - pos));
    const char c = in[stop];
    if (c == '"') return stop + 1;
    pos = c == '\\' ? appendEscape(in, stop, out) : appendHigh(in, stop, out);
  }
}

std::string_view decodedView(std::string_view in, std::size_t& pos, std::string& scratch) {
  const std::size_t stop = bytes::findStringSpecial(in, pos + 1, true);
  if (in[stop] == '"') {
    std::string_view plain = in.substr(pos + 1, stop - pos - 1);
    pos = stop + 1;
    return plain;
  }
  scratch.clear();
  pos = appendDecoded(in, pos, scratch);
  return scratch;
}

std::string_view kindName(char c) {
  switch (c) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't': case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// The decimal exponent of the first significant digit decides, except near
// the largest double, where strtod judges the first 800 significant digits
// (cutting digits only lowers the magnitude, and the limit has fewer digits).
bool exceedsDouble(std::string_view token) {
  std::size_t i = token[0] == '-' ? 1 : 0;
  std::string digits;
  std::int64_t point = 0;  // decimal exponent of the digits' leading point
  bool seenNonZero = false;
  for (bool fraction = false; i < token.size(); ++i) {
    const char c = token[i];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    if (!seenNonZero && c == '0') {
      if (fraction) --point;
      continue;
    }
    seenNonZero = true;
    if (!fraction) ++point;
    if (digits.size() < 800) digits += c;
  }
  if (!seenNonZero) return false;
  std::int64_t exponent = 0;
  if (i < token.size()) {
    ++i;
    const bool negative = token[i] == '-';
    if (token[i] == '+' || token[i] == '-') ++i;
    for (; i < token.size(); ++i) {
      if (exponent < 1000000000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const std::int64_t magnitude = point + exponent;
  if (magnitude > 310) return true;
  if (magnitude < 300) return false;
  std::string normal = "0." + digits + "e" + std::to_string(magnitude);
  return std::isinf(std::strtod(normal.c_str(), nullptr));
}

}  // namespace json::detail
