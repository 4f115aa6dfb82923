#include "text/trim.hpp"

#include "text/utf8.hpp"

namespace text {

namespace {

// ASCII white space: U+0009..U+000D and U+0020, as a bit mask over 0..63.
constexpr unsigned long long kAsciiSpaceMask =
    (1ULL << 0x09) | (1ULL << 0x0A) | (1ULL << 0x0B) | (1ULL << 0x0C) | (1ULL << 0x0D) | (1ULL << 0x20);

inline bool isAsciiSpace(unsigned byte) { return byte < 64 && (kAsciiSpaceMask >> byte & 1U) != 0; }

}  // namespace

bool isSpace(char32_t rune) {
  if (rune < 0x80) return isAsciiSpace(rune);
  switch (rune) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view detail::trimEnds(std::string_view text) {
  // Bytes are looked at directly while they are ASCII, which is nearly every
  // call; only a non-ASCII byte at an end pays for decoding.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const unsigned byte = static_cast<unsigned char>(text[begin]);
    if (byte < 0x80) {
      if (!isAsciiSpace(byte)) break;
      ++begin;
      continue;
    }
    const decodedRune step = decodeRune(text.substr(begin));
    if (!step.Valid || !isSpace(step.Rune)) break;
    begin += step.Size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const unsigned byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!isAsciiSpace(byte)) break;
      --end;
      continue;
    }
    const decodedRune step = decodeLastRune(text.substr(begin, end - begin));
    if (!step.Valid || !isSpace(step.Rune)) break;
    end -= step.Size;
  }
  return text.substr(begin, end - begin);
}

}  // namespace text
