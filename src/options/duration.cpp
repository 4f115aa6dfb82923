#include "options/duration.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "text/ascii.hpp"

namespace options {
namespace {

using std::uint64_t;

// Every intermediate value is kept unsigned and bounded by 2^63, so that the
// most negative duration (-2^63 ns) can be represented before the sign is
// applied.
constexpr uint64_t kLimit = uint64_t{1} << 63;
constexpr uint64_t kMulBound = (kLimit - 1) / 10;

struct unitEntry {
  std::string_view Name;
  uint64_t Nanoseconds;
};

constexpr std::array<unitEntry, 8> kUnits{{
    {"ns", 1},
    {"us", 1000},
    {"\u00b5s", 1000},  // micro sign
    {"\u03bcs", 1000},  // Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60000000000},
    {"h", 3600000000000},
}};

using text::isDigitASCII;

std::optional<uint64_t> unitValue(std::string_view name) {
  for (const auto& unit : kUnits) {
    if (unit.Name == name) return unit.Nanoseconds;
  }
  return std::nullopt;
}

// Consumes the leading digits of `s`; nullopt when their value exceeds 2^63.
std::optional<uint64_t> leadingInt(std::string_view& s) {
  uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigitASCII(s[i]); ++i) {
    if (x > kMulBound) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// The digits after a decimal point: their value and ten to the power of the
// digits that were counted. Digits that would push the value past 2^63 are
// consumed but ignored; they cannot change the truncated result.
struct fraction {
  uint64_t Value = 0;
  double Scale = 1;
};

fraction leadingFraction(std::string_view& s) {
  fraction f;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigitASCII(s[i]); ++i) {
    if (overflow) continue;
    if (f.Value > kMulBound) {
      overflow = true;
      continue;
    }
    uint64_t next = f.Value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kLimit) {
      overflow = true;
      continue;
    }
    f.Value = next;
    f.Scale *= 10;
  }
  s.remove_prefix(i);
  return f;
}

// One element (number and unit) at the front of `s`, in nanoseconds.
std::optional<uint64_t> leadingElement(std::string_view& s) {
  if (!isDigitASCII(s.front()) && s.front() != '.') return std::nullopt;
  std::size_t before = s.size();
  auto whole = leadingInt(s);
  if (!whole) return std::nullopt;
  bool hasInt = s.size() != before;
  fraction frac;
  bool hasFrac = false;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    std::size_t afterPoint = s.size();
    frac = leadingFraction(s);
    hasFrac = s.size() != afterPoint;
  }
  if (!hasInt && !hasFrac) return std::nullopt;
  std::size_t unitLength = 0;
  while (unitLength < s.size() && s[unitLength] != '.' && !isDigitASCII(s[unitLength])) ++unitLength;
  auto unit = unitValue(s.substr(0, unitLength));
  if (!unit) return std::nullopt;
  s.remove_prefix(unitLength);
  if (*whole > kLimit / *unit) return std::nullopt;
  uint64_t value = *whole * *unit;
  if (frac.Value > 0) {
    // Truncation toward zero is what the conversion to an integer gives.
    value +=
        static_cast<uint64_t>(static_cast<double>(frac.Value) * (static_cast<double>(*unit) / frac.Scale));
    if (value > kLimit) return std::nullopt;
  }
  return value;
}

text::result<std::chrono::nanoseconds> parseError() { return text::fail("parse error"); }

}  // namespace

text::result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return parseError();
  uint64_t total = 0;
  while (!s.empty()) {
    auto element = leadingElement(s);
    if (!element) return parseError();
    total += *element;  // both are at most 2^63, so the sum cannot wrap
    if (total > kLimit) return parseError();
  }
  if (negative) {
    // Two's complement negation of an unsigned value up to 2^63.
    return std::chrono::nanoseconds{static_cast<std::int64_t>(~total + 1)};
  }
  if (total > kLimit - 1) return parseError();
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

}  // namespace options
