#include "text/utf8.hpp"

#include <cstdint>

namespace text {

namespace {

constexpr decodedRune kInvalid{kReplacementChar, 1, false};

inline unsigned byteAt(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

inline bool isContinuation(unsigned byte) { return (byte & 0xC0U) == 0x80U; }

// The range that the second byte of a multi-byte sequence must fall in. The
// narrowed ranges after E0, ED, F0 and F4 are what rule out overlong forms,
// surrogates and values above U+10FFFF without decoding first.
struct secondByteRange {
  unsigned Lo;
  unsigned Hi;
};

inline secondByteRange secondRange(unsigned lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Sequence length announced by a lead byte, or 0 when the byte cannot start
// a valid sequence (continuation bytes, C0, C1, F5..FF).
inline std::size_t sequenceLength(unsigned lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

}  // namespace

decodedRune decodeRune(std::string_view text) {
  const unsigned lead = byteAt(text, 0);
  if (lead < 0x80) return {static_cast<char32_t>(lead), 1, true};
  const std::size_t size = sequenceLength(lead);
  if (size == 0 || text.size() < size) return kInvalid;
  const secondByteRange range = secondRange(lead);
  const unsigned second = byteAt(text, 1);
  if (second < range.Lo || second > range.Hi) return kInvalid;
  char32_t rune = (lead & (0x7FU >> size)) << 6 | (second & 0x3FU);
  for (std::size_t i = 2; i < size; ++i) {
    const unsigned next = byteAt(text, i);
    if (!isContinuation(next)) return kInvalid;
    rune = rune << 6 | (next & 0x3FU);
  }
  return {rune, size, true};
}

decodedRune decodeLastRune(std::string_view text) {
  const std::size_t end = text.size();
  if (byteAt(text, end - 1) < 0x80) return {static_cast<char32_t>(byteAt(text, end - 1)), 1, true};
  // Walk back over at most three continuation bytes to a possible lead byte;
  // the character is valid only when its forward decoding ends exactly here.
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > limit && isContinuation(byteAt(text, start))) --start;
  const decodedRune last = decodeRune(text.substr(start));
  if (!last.Valid || start + last.Size != end) return kInvalid;
  return last;
}

void appendRune(std::string& out, char32_t rune) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacementChar;
  auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | rune >> 6);
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | rune >> 12);
    put(0x80 | (rune >> 6 & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | rune >> 18);
    put(0x80 | (rune >> 12 & 0x3F));
    put(0x80 | (rune >> 6 & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII is by far the common case; skip it without decoding.
    if (byteAt(text, i) < 0x80) {
      ++i;
      continue;
    }
    const decodedRune step = decodeRune(text.substr(i));
    if (!step.Valid) return false;
    i += step.Size;
  }
  return true;
}

}  // namespace text
