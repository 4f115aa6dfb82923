#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/kernels/string_kernels.hpp"

// What the byte-by-byte kernels (string_kernels.cpp) and the vector ones
// (string_kernels_avx2.cpp) share: the byte classes derived from the rules,
// the one-character steps, and the byte-by-byte loops that the vector ones
// hand the last bytes and every fault to. The steps stay inline so that
// each loop keeps them in its own code.
namespace json::kernels {

inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }

// ---- Byte classes, derived from the rules ----

struct byteSet {
  std::array<bool, 256> In{};
};

template <typename Rule>
inline constexpr byteSet setOf(Rule rule) {
  byteSet set;
  for (unsigned c = 0; c < 256; ++c) set.In[c] = rule(static_cast<unsigned char>(c));
  return set;
}

inline constexpr byteSet kScanStops = setOf(stopsScan);
inline constexpr byteSet kEscapeBytes =
    setOf([](unsigned char c) { return escapeAfterBackslash(c) != escapeKind::none; });
inline constexpr byteSet kUnicodeEscapes =
    setOf([](unsigned char c) { return escapeAfterBackslash(c) == escapeKind::unicode; });
inline constexpr byteSet kHexDigits = setOf(isHexDigit);
inline constexpr byteSet kControls = setOf(isControl);

// Every ASCII character's written form, by table.
inline constexpr std::array<escapeText, 128> kAscii = [] {
  std::array<escapeText, 128> table{};
  for (unsigned c = 0; c < 128; ++c) table[c] = asciiEscape(static_cast<unsigned char>(c));
  return table;
}();
static_assert(sizeof(escapeText) == 8);

// The lead bytes of the characters beyond ASCII that escapesRune names
// (all in the Basic Multilingual Plane).
inline constexpr std::array<bool, 256> kEscapedLeads = [] {
  std::array<bool, 256> leads{};
  for (char32_t rune = 0x80; rune <= 0xFFFF; ++rune) {
    if (escapesRune(rune)) leads[rune < 0x800 ? 0xC0 | rune >> 6 : 0xE0 | rune >> 12] = true;
  }
  return leads;
}();

// In valid UTF-8, the bytes the writer must look at: ASCII it escapes and
// the leads of characters it may escape.
inline constexpr byteSet kWriterLooks =
    setOf([](unsigned char c) { return escapedAscii(c) || kEscapedLeads[c]; });

// ---- The rules applied one character at a time ----

inline char* putUnicodeEscape(char* out, char32_t rune) {
  constexpr char hex[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'u';
  for (int i = 0; i < 4; ++i) out[2 + i] = hex[(rune >> (12 - 4 * i)) & 0xF];
  return out + 6;
}

// Writes the UTF-8 encoding of `rune` (below 0x110000, not a surrogate).
inline char* putRune(char* out, char32_t rune) {
  if (rune < 0x80) {
    *out = static_cast<char>(rune);
    return out + 1;
  }
  if (rune < 0x800) {
    out[0] = static_cast<char>(0xC0 | rune >> 6);
    out[1] = static_cast<char>(0x80 | (rune & 0x3F));
    return out + 2;
  }
  if (rune < 0x10000) {
    out[0] = static_cast<char>(0xE0 | rune >> 12);
    out[1] = static_cast<char>(0x80 | (rune >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (rune & 0x3F));
    return out + 3;
  }
  out[0] = static_cast<char>(0xF0 | rune >> 18);
  out[1] = static_cast<char>(0x80 | (rune >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (rune >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (rune & 0x3F));
  return out + 4;
}

// Hex digit values and the bytes simple escapes stand for, by table: in
// text dense with escapes, digits and letters mix at random, and a branch
// per kind would be mispredicted.
inline constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    if (isHexDigit(static_cast<unsigned char>(c)))
      table[c] = static_cast<std::uint8_t>(hexDigitValue(static_cast<unsigned char>(c)));
  }
  return table;
}();

inline constexpr std::array<char, 256> kSimpleValue = [] {
  std::array<char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = simpleEscapeValue(static_cast<unsigned char>(c));
  return table;
}();

// The value of the four hex digits at `p` (checked by the scanner).
inline unsigned hex4(const char* p) {
  return static_cast<unsigned>(kHexValue[byteAt(p)]) << 12 |
         static_cast<unsigned>(kHexValue[byteAt(p + 1)]) << 8 |
         static_cast<unsigned>(kHexValue[byteAt(p + 2)]) << 4 | kHexValue[byteAt(p + 3)];
}

// Decodes the escape whose backslash is at `p` (the scanner has checked it)
// into at most four bytes at `out`, which moves past them; returns the
// position after the escape. A high surrogate joins only a directly
// following low one; any other surrogate stands for U+FFFD.
inline const char* unescapeOne(const char* p, const char* end, char*& out) {
  if (p[1] != 'u') {
    *out++ = kSimpleValue[byteAt(p + 1)];
    return p + 2;
  }
  const unsigned rune = hex4(p + 2);
  if (rune < 0xD800 || rune > 0xDFFF) {
    out = putRune(out, rune);
    return p + 6;
  }
  if (rune <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
    const unsigned low = hex4(p + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out = putRune(out, 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00));
      return p + 12;
    }
  }
  std::memcpy(out, kReplacement.data(), kReplacement.size());
  out += kReplacement.size();
  return p + 6;
}

// Appends to a scratch buffer that only grows; `Used` bytes are the text.
class scratchWriter {
 public:
  explicit scratchWriter(std::string& buffer) : Buf(buffer) {}
  char* room(std::size_t n) {
    if (Buf.size() - Used < n) Buf.resize(std::max(Buf.size() * 2, Used + n + 64));
    return Buf.data() + Used;
  }
  void put(const char* from, const char* to) {
    const auto n = static_cast<std::size_t>(to - from);
    std::memcpy(room(n), from, n);
    Used += n;
  }
  void moved(char* out) { Used = static_cast<std::size_t>(out - Buf.data()); }
  std::string_view text() const { return {Buf.data(), Used}; }

 private:
  std::string& Buf;
  std::size_t Used = 0;
};

// The byte-by-byte loops (see kernelSet for what each does).
bodyEnd scanBodyBytes(const char* p, const char* end);
decoded decodeBodyBytes(const char* p, const char* end, std::string& scratch);
char* escapeBodyBytes(char* out, std::string_view text, bool valid);

}  // namespace json::kernels
