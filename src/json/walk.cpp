#include "json/walk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/bytes.hpp"
#include "json/wide.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::detail {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Decodes one string body into a growable buffer. Valid text is copied in
// runs as long as possible; only escapes and invalid bytes break a run.
class decoder {
 public:
  explicit decoder(std::string& buffer) : Buf(buffer) {}

  // Decodes from `p` (after the opening quote) up to the closing quote and
  // returns the position after it.
  const char* run(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 48) {
      p = block(p, end);
      if (Done) return p;
    }
#endif
    const char* runStart = p;
    for (;;) {
      p = bytes::findStringSpecial<true>(p, end);
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x80) {
        const std::size_t n = bytes::sequenceLength(p, end);
        if (n != 0) {
          p += n;
          continue;
        }
        put(runStart, p);
        put(kReplacement, kReplacement + 3);
        runStart = ++p;
        continue;
      }
      put(runStart, p);
      if (c == '"') return p + 1;
      p = escape(p, end);
      runStart = p;
    }
  }

  std::string_view view() const { return {Buf.data(), Used}; }

 private:
#if defined(__SSE2__)
  // Decodes the 16 bytes at `from` (at least 48 remain before `end`): every
  // quote and backslash of the block, and every non-ASCII byte unless the
  // whole block is valid UTF-8, comes from one mask,
  // and plain stretches are copied as whole blocks (the buffer has room to
  // spare, so copying past a stretch's end is harmless). Returns where the
  // next block starts, or the position after the closing quote with Done
  // set.
  const char* block(const char* from, const char* end) {
    const char* p = from;
    unsigned extra = 0;
    const bool valid = bytes::validBlock(from, extra);
    unsigned mask = valid ? bytes::quoteMask(from)
                          : bytes::specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), true);
    room(96);
    while (mask != 0) {
      const char* q = from + __builtin_ctz(mask);
      std::memcpy(Buf.data() + Used, p, 16);
      Used += static_cast<std::size_t>(q - p);
      if (*q == '"') {
        Done = true;
        return q + 1;
      }
      p = *q == '\\' ? escape(q, end) : high(q, end);
      if (p >= from + 16) return p;
      mask &= ~0u << (p - from);
    }
    // The rest of the block, and the end of a character that reaches past it.
    std::memcpy(Buf.data() + Used, p, 32);
    Used += static_cast<std::size_t>(from + 16 + extra - p);
    return from + 16 + extra;
  }
#endif

  // The non-ASCII byte at `q`: a valid sequence as it is, else U+FFFD.
  const char* high(const char* q, const char* end) {
    const std::size_t n = bytes::sequenceLength(q, end);
    char* out = room(4);
    if (n == 0) {
      std::memcpy(out, kReplacement, 3);
      Used += 3;
      return q + 1;
    }
    std::memcpy(out, q, 4);
    Used += n;
    return q + n;
  }

  char* room(std::size_t n) {
    if (Buf.size() - Used < n) Buf.resize(std::max(Buf.size() * 2, Used + n + 64));
    return Buf.data() + Used;
  }
  void put(const char* from, const char* to) {
    const auto n = static_cast<std::size_t>(to - from);
    std::memcpy(room(n), from, n);
    Used += n;
  }
  // Decodes the escape whose backslash is at `p`.
  const char* escape(const char* p, const char* end) {
    char* out = room(4);
    p = bytes::unescape(p, end, out);
    Used = static_cast<std::size_t>(out - Buf.data());
    return p;
  }

  std::string& Buf;
  std::size_t Used = 0;
  bool Done = false;
};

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
    const bool part =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' || c == '-' || c == 'E';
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

// With wide vectors, escapes are resolved first and every other byte is
// copied blindly; the result is then checked as a whole. It equals the
// careful decoding exactly when it is valid UTF-8: what an escape yields
// is whole characters, never starting with a continuation byte, so a run of
// raw bytes that is not valid by itself cannot become valid next to one.
std::string_view decodeInto(std::string_view in, std::size_t& pos, std::string& scratch) {
  const char* begin = in.data();
  if (wide::available()) {
    std::size_t used = 0;
    const char* after = wide::unescapeRaw(begin + pos + 1, begin + in.size(), scratch, used);
    if (wide::validUTF8(scratch.data(), used)) {
      pos = static_cast<std::size_t>(after - begin);
      return {scratch.data(), used};
    }
  }
  return decodeCarefully(in, pos, scratch);
}

std::string_view decodeCarefully(std::string_view in, std::size_t& pos, std::string& scratch) {
  const char* begin = in.data();
  decoder d(scratch);
  pos = static_cast<std::size_t>(d.run(begin + pos + 1, begin + in.size()) - begin);
  return d.view();
}

std::string_view kindName(char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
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
