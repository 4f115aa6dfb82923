/*
 * Answers questions about single characters by binary search in sorted range tables, after
 * settling ASCII directly, since the tables start above U+007F.
 */
#include "text/unicode.hpp"

#include <algorithm>

#include "text/unicode_tables.hpp"

namespace text {

namespace {

// The last entry whose Lo is not above `rune`, or nullptr.
template <typename Range>
const Range* lastStartingAtOrBelow(std::span<const Range> table, char32_t rune) {
  auto after = std::upper_bound(table.begin(), table.end(), rune,
                                [](char32_t value, const Range& range) { return value < range.Lo; });
  // The search stops at the first entry that starts above rune, so only the one before it can
  // contain rune; at the front there is none.
  return after == table.begin() ? nullptr : &*(after - 1);
}

template <typename Range>
bool inRanges(std::span<const Range> table, char32_t rune) {
  const Range* range = lastStartingAtOrBelow(table, rune);
  return range != nullptr && rune <= range->Hi;
}

}  // namespace

bool isPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (rune <= 0xFFFF) return inRanges(kPrintableBmp, rune);
  return inRanges(kPrintableAstral, rune);
}

char32_t foldKey(char32_t rune) {
  if (rune < 0x80) return rune >= 'a' && rune <= 'z' ? rune - ('a' - 'A') : rune;
  const foldRange* range = lastStartingAtOrBelow(kFold, rune);
  // Being between Lo and Hi is not enough: with Lo 0x101 and Stride 2, 0x103 is in the run but
  // 0x102 is its own key.
  if (range == nullptr || rune > range->Hi || (rune - range->Lo) % range->Stride != 0) return rune;
  return static_cast<char32_t>(static_cast<std::int32_t>(rune) + range->Delta);
}

}  // namespace text
