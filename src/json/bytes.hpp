#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Bulk byte searches used by the scanner, the string decoder and the writer.
// Each returns the position of the first byte at or after `pos` that the
// caller must look at one by one, or `text.size()` when there is none.
namespace json::bytes {

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Position of the first byte that is not JSON white space.
inline std::size_t skipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isSpace(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

#if defined(__SSE2__)
// A 16-bit mask of the bytes of `block` that are '"', '\\' or below 0x20,
// and, when `stopHigh`, at or above 0x80.
inline unsigned specialMask(__m128i block, bool stopHigh) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(block, control), block));
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
  if (stopHigh) mask |= static_cast<unsigned>(_mm_movemask_epi8(block));
  return mask;
}
#endif

inline bool isStringSpecial(unsigned char c, bool stopHigh) {
  return c == '"' || c == '\\' || c < 0x20 || (stopHigh && c >= 0x80);
}

// First byte in [p, end) that is '"', '\\' or a control byte (and, with
// StopHigh, a byte of a multi-byte sequence); `end` when there is none.
template <bool StopHigh>
inline const char* findStringSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  // Long runs: four blocks per step, with the bytes ahead requested early,
  // since the loop waits on memory rather than on work.
  while (end - p >= 64) {
    __builtin_prefetch(p + 1024);
    unsigned mask = 0;
    std::ptrdiff_t block = 0;
    for (; block < 4; ++block) {
      mask = specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block)), StopHigh);
      if (mask != 0) break;
    }
    if (mask != 0) return p + 16 * block + __builtin_ctz(mask);
    p += 64;
  }
  while (end - p >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask = specialMask(block, StopHigh);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && !isStringSpecial(static_cast<unsigned char>(*p), StopHigh)) ++p;
  return p;
}

inline std::size_t findStringSpecial(std::string_view text, std::size_t pos, bool stopHigh) {
  const char* end = text.data() + text.size();
  const char* hit = stopHigh ? findStringSpecial<true>(text.data() + pos, end)
                             : findStringSpecial<false>(text.data() + pos, end);
  return static_cast<std::size_t>(hit - text.data());
}

#if defined(__SSE2__)
// A 16-bit mask of the bytes at p[0..15] that the writer must look at.
inline unsigned writerMask(const char* p) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit =
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('<')), _mm_cmpeq_epi8(block, _mm_set1_epi8('>')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8('&')));
  return specialMask(block, true) | static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

#if defined(__SSE2__)
// Byte-wise unsigned comparisons: 0xFF where true.
inline __m128i atLeast(__m128i x, unsigned char lo) {
  return _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(lo))), x);
}
inline __m128i atMost(__m128i x, unsigned char hi) {
  return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(hi))), x);
}
inline __m128i byteEq(__m128i x, unsigned char c) {
  return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c)));
}

// True when every character that starts in p[0..15] is valid UTF-8, p[0]
// starting one (at least 48 bytes must be readable at `p`). Then `extra`
// is the number of bytes (0 to 3) by which the last character reaches
// past p[15]. The checks follow the table of well-formed sequences: leads
// C2-F4, the right number of continuation bytes 80-BF, and the narrower
// second byte after E0, ED, F0 and F4.
inline bool validBlock(const char* p, unsigned& extra) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i contV = _mm_and_si128(atLeast(v, 0x80), atMost(v, 0xBF));
  const __m128i contW = _mm_and_si128(atLeast(w, 0x80), atMost(w, 0xBF));
  const __m128i lead2 = atLeast(v, 0xC0);
  const __m128i lead3 = atLeast(v, 0xE0);
  const __m128i lead4 = atLeast(v, 0xF0);
  // Where continuation bytes are due, in this block and in the next three.
  const __m128i dueV = _mm_or_si128(_mm_or_si128(_mm_slli_si128(lead2, 1), _mm_slli_si128(lead3, 2)),
                                    _mm_slli_si128(lead4, 3));
  const __m128i dueW = _mm_or_si128(_mm_or_si128(_mm_srli_si128(lead2, 15), _mm_srli_si128(lead3, 14)),
                                    _mm_srli_si128(lead4, 13));
  __m128i badV = _mm_xor_si128(contV, dueV);
  badV = _mm_or_si128(badV, _mm_and_si128(lead2, atMost(v, 0xC1)));
  badV = _mm_or_si128(badV, atLeast(v, 0xF5));
  __m128i badW = _mm_andnot_si128(contW, dueW);
  // The second byte after E0 is at least A0, after ED at most 9F, after F0
  // at least 90, after F4 at most 8F.
  const struct {
    unsigned char Lead;
    bool Low;
    unsigned char Limit;
  } kSecond[] = {{0xE0, true, 0xA0}, {0xED, false, 0x9F}, {0xF0, true, 0x90}, {0xF4, false, 0x8F}};
  for (const auto& rule : kSecond) {
    const __m128i lead = byteEq(v, rule.Lead);
    const __m128i okV = rule.Low ? atLeast(v, rule.Limit) : atMost(v, rule.Limit);
    const __m128i okW = rule.Low ? atLeast(w, rule.Limit) : atMost(w, rule.Limit);
    badV = _mm_or_si128(badV, _mm_andnot_si128(okV, _mm_slli_si128(lead, 1)));
    badW = _mm_or_si128(badW, _mm_andnot_si128(okW, _mm_srli_si128(lead, 15)));
  }
  if ((_mm_movemask_epi8(badV) | _mm_movemask_epi8(badW)) != 0) return false;
  const auto due = static_cast<unsigned>(_mm_movemask_epi8(dueW));
  extra = due == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(due));
  return true;
}

// '"' and '\\' in p[0..15].
inline unsigned quoteMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(byteEq(v, '"'), byteEq(v, '\\'))));
}

// In a block of valid UTF-8, what the writer must still look at: ASCII
// that it escapes, and E2, the lead of U+2028 and U+2029.
inline unsigned validWriterMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_or_si128(byteEq(v, '"'), byteEq(v, '\\'));
  hit = _mm_or_si128(hit, atMost(v, 0x1F));
  hit = _mm_or_si128(hit, _mm_or_si128(byteEq(v, '<'), byteEq(v, '>')));
  hit = _mm_or_si128(hit, _mm_or_si128(byteEq(v, '&'), byteEq(v, 0xE2)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// True when none of the eight bytes of `word` is one the writer must look
// at: no byte below 0x20 or above 0x7F, and no '"', '\\', '<', '>', '&'.
// Word-at-a-time, for texts too short for a 16-byte block.
inline bool plainWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto hasZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const auto hasByte = [&](unsigned char c) { return hasZero(word ^ (kOnes * c)); };
  if ((word & kHigh) != 0 || ((word - kOnes * 0x20) & ~word & kHigh) != 0) return false;
  return !(hasByte('"') || hasByte('\\') || hasByte('<') || hasByte('>') || hasByte('&'));
}

// The value of each hexadecimal digit, by table: digits and letters mix at
// random in escapes, so comparisons would branch unpredictably.
inline constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (std::size_t c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::uint8_t>(10 + c);
    t['A' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return t;
}();

// The four hexadecimal digits at `p` (already checked).
inline unsigned hex4(const char* p) {
  const auto at = [p](int i) { return static_cast<unsigned>(kHexValue[static_cast<unsigned char>(p[i])]); };
  return (at(0) << 12) | (at(1) << 8) | (at(2) << 4) | at(3);
}

// Writes the UTF-8 encoding of `cp` (below 0x110000, not a surrogate) at
// `out` and returns its end.
inline char* putRune(char* out, char32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return out + 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return out + 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return out + 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return out + 4;
}

// What a simple escape stands for, by the byte after the backslash ('"',
// '\\', '/', 'b', 'f', 'n', 'r', 't'); other bytes map to themselves.
inline constexpr std::array<char, 256> kUnescaped = [] {
  std::array<char, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = static_cast<char>(c);
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// Decodes the escape (already checked by the scanner) whose backslash is at
// `p` into at most four bytes at `out`; `out` moves past them. A high
// surrogate joins only a directly following low one; any other surrogate
// is U+FFFD. Returns the position after the escape.
inline const char* unescape(const char* p, const char* end, char*& out) {
  if (p[1] != 'u') {
    *out++ = kUnescaped[static_cast<unsigned char>(p[1])];
    return p + 2;
  }
  const unsigned cp = hex4(p + 2);
  if (cp < 0xD800 || cp > 0xDFFF) {
    out = putRune(out, cp);
    return p + 6;
  }
  if (cp <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
    const unsigned low = hex4(p + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out = putRune(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      return p + 12;
    }
  }
  out = putRune(out, 0xFFFD);
  return p + 6;
}

// Length of the valid UTF-8 sequence at `p` (a byte >= 0x80) within
// [p, end), or 0 when that byte does not begin one.
inline std::size_t sequenceLength(const char* p, const char* end) {
  const auto at = [p](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])); };
  const auto cont = [](unsigned b) { return (b & 0xC0u) == 0x80u; };
  const std::ptrdiff_t avail = end - p;
  const unsigned b0 = at(0);
  if (b0 < 0xE0) return (b0 >= 0xC2 && avail >= 2 && cont(at(1))) ? 2 : 0;
  if (b0 < 0xF0) {
    if (avail < 3) return 0;
    const unsigned b1 = at(1);
    const unsigned lo = b0 == 0xE0 ? 0xA0u : 0x80u;
    const unsigned hi = b0 == 0xED ? 0x9Fu : 0xBFu;
    return (b1 >= lo && b1 <= hi && cont(at(2))) ? 3 : 0;
  }
  if (b0 > 0xF4 || avail < 4) return 0;
  const unsigned b1 = at(1);
  const unsigned lo = b0 == 0xF0 ? 0x90u : 0x80u;
  const unsigned hi = b0 == 0xF4 ? 0x8Fu : 0xBFu;
  return (b1 >= lo && b1 <= hi && cont(at(2)) && cont(at(3))) ? 4 : 0;
}

}  // namespace json::bytes
