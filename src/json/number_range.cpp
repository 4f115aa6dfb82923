#include "json/number_range.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace json::detail {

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
