#pragma once

// Range tables behind isPrintable and foldKey, defined in the generated
// unicode_tables.cpp. Internal to text/.

#include <cstdint>
#include <span>

namespace text {

// Code points Lo..Hi, both included.
struct range16 {
  char16_t Lo;
  char16_t Hi;
};
struct range32 {
  char32_t Lo;
  char32_t Hi;
};

// Every Stride-th code point from Lo up to Hi has the key code point + Delta.
struct foldRange {
  char32_t Lo;
  char32_t Hi;
  std::int32_t Delta;
  std::uint32_t Stride;
};

// Printable code points above U+007F, sorted: BMP and supplementary planes.
extern const std::span<const range16> kPrintableBmp;
extern const std::span<const range32> kPrintableAstral;
// Fold-key runs for code points above U+007F, sorted, not overlapping.
extern const std::span<const foldRange> kFold;

}  // namespace text
