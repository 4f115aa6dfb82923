/*
 * Checks the character tables behind isPrintable and foldKey. Chosen code points pin the edges of
 * ranges and the unusual folding sets, and a sweep over the whole code space then checks the two
 * properties a fold key must have.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/unicode.hpp"

namespace {

TEST(Unicode, TablesNameTheirVersion) {
  // The expectations below (U+31350 printable) hold from this version on.
  EXPECT_EQ(std::string(text::kUnicodeVersion), "15.0.0");
}

// U+0020 is the one space that counts as printable; U+00A0, U+2000 and U+3000 do not. Neighbours
// such as U+D7A3 and U+D7A4 pin where a range ends, and U+110000, past the last code point, must
// give false.
TEST(Unicode, PrintableIsLettersMarksNumbersPunctuationSymbolsAndSpace) {
  const struct {
    char32_t Rune;
    bool Want;
  } cases[] = {
      {0x0020, true},   {0x0041, true},   {0x007E, true},   {0x0009, false},   {0x001F, false},
      {0x007F, false},  {0x0080, false},  {0x009F, false},  {0x00A0, false},   {0x00A1, true},
      {0x00AD, false},  {0x00E9, true},   {0x0300, true},   {0x0378, false},   {0x0663, true},
      {0x1680, false},  {0x2000, false},  {0x200B, false},  {0x200D, false},   {0x2028, false},
      {0x2029, false},  {0x20AC, true},   {0x3000, false},  {0x4E00, true},    {0x9FFF, true},
      {0xAC00, true},   {0xD7A3, true},   {0xD7A4, false},  {0xD800, false},   {0xE000, false},
      {0xFEFF, false},  {0xFFFD, true},   {0xFFFE, false},  {0xFFFF, false},   {0x10000, true},
      {0x1D173, false}, {0x1F600, true},  {0x20000, true},  {0x2A6DF, true},   {0x2A6E0, false},
      {0x31350, true},  {0xE0001, false}, {0xF0000, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    // The cast makes the trace a plain decimal number; C++20 deletes the stream operator that
    // would print a char32_t.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.Rune));
    EXPECT_EQ(text::isPrintable(c.Rune), c.Want);
  }
}

// The key is the smallest code point, not the upper-case form: 's', 'S' and U+017F share 'S', but
// U+0178 gives the lower-case U+00FF because that is the smaller one.
TEST(Unicode, FoldKeyIsTheSmallestMemberOfTheFoldingSet) {
  const struct {
    char32_t Rune;
    char32_t Key;
  } cases[] = {
      {'a', 'A'},         {'A', 'A'},       {'z', 'Z'},         {'@', '@'},           {'[', '['},
      {'1', '1'},         {'s', 'S'},       {'S', 'S'},         {0x017F, 'S'},        {'k', 'K'},
      {'K', 'K'},         {0x212A, 'K'},    {0x00E9, 0x00C9},   {0x00C9, 0x00C9},     {0x00FF, 0x00FF},
      {0x0178, 0x00FF},   {0x00DF, 0x00DF}, {0x1E9E, 0x00DF},   {0x03A3, 0x03A3},     {0x03C3, 0x03A3},
      {0x03C2, 0x03A3},   {0x00B5, 0x00B5}, {0x039C, 0x00B5},   {0x03BC, 0x00B5},     {0x0131, 0x0131},
      {0x0130, 0x0130},   {0x01C4, 0x01C4}, {0x01C5, 0x01C4},   {0x01C6, 0x01C4},     {0x1C80, 0x0412},
      {0x0432, 0x0412},   {0x1C90, 0x10D0}, {0xAB70, 0x13A0},   {0x13F8, 0x13F0},     {0x10428, 0x10400},
      {0x1E922, 0x1E900}, {0x4E00, 0x4E00}, {0x1F600, 0x1F600}, {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.Rune));
    EXPECT_EQ(static_cast<std::uint32_t>(text::foldKey(c.Rune)), static_cast<std::uint32_t>(c.Key));
  }
}

TEST(Unicode, FoldKeysAreFixedPointsAndNeverLarger) {
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    const char32_t key = text::foldKey(rune);
    // A plain test keeps the loop of over a million steps light, and FAIL leaves the test at the
    // first bad code point instead of reporting thousands.
    if (key > rune || text::foldKey(key) != key) {
      FAIL() << "bad fold key for U+" << std::hex << static_cast<std::uint32_t>(rune);
    }
  }
}

}  // namespace
