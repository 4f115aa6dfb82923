#pragma once

namespace text {

// The Unicode version the tables in unicode_tables.cpp were generated from.
extern const char* const kUnicodeVersion;

// True for graphic characters: categories L, M, N, P, S, and U+0020.
bool isPrintable(char32_t rune);

// The key of `rune` under simple case folding: the smallest code point of the
// set of characters that fold together with it (CaseFolding.txt statuses C
// and S). Two characters match without regard to case when their keys are
// equal.
char32_t foldKey(char32_t rune);

}  // namespace text
