/*
 * Decodes one Punycode string into its code points. The characters before the last hyphen are
 * copied out first; each number after it then gives both the next code point and the index where
 * it is inserted. The position i, the code point n and the bias carry over from one number to the
 * next, so the digits have to be read in order. A failure returns nothing rather than a partial
 * result.
 */
#include "uri/idna_punycode.hpp"

#include <cstdint>
#include <limits>

namespace uri {
namespace {

// The parameters of RFC 3492, section 5.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

std::optional<std::uint32_t> digitValue(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  return std::nullopt;
}

// RFC 3492, section 6.1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

bool isBasic(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

// RFC 3492, section 6.2, with every overflow refused.
std::optional<std::u32string> decodePunycode(std::string_view encoded) {
  std::u32string out;
  const std::size_t delimiter = encoded.rfind('-');
  std::string_view rest = encoded;
  if (delimiter != std::string_view::npos) {
    for (char c : encoded.substr(0, delimiter)) {
      if (!isBasic(c)) return std::nullopt;
      out.push_back(static_cast<unsigned char>(c));
    }
    rest = encoded.substr(delimiter + 1);
  }
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (!rest.empty()) {
    const std::uint32_t oldI = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (rest.empty()) return std::nullopt;
      const auto digit = digitValue(rest.front());
      rest.remove_prefix(1);
      // Dividing instead of multiplying keeps the test itself from overflowing; it leaves room for
      // i to grow by digit * w in the next step.
      if (!digit || *digit > (kMax - i) / w) return std::nullopt;
      i += *digit * w;
      // The two clamps come first, so k - bias is computed only when it lies between 1 and 25 and
      // cannot wrap below zero.
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (*digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - oldI, points, oldI == 0);
    // i counts insertion places across successive code points: with 2 characters out, points is 3,
    // so i = 7 raises n by 2 and inserts at index 1.
    if (i / points > kMaxCodePoint - n) return std::nullopt;
    n += i / points;
    i %= points;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace uri
