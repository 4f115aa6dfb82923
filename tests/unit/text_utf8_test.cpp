/*
 * Checks decoding and encoding of UTF-8 one character at a time, forward and backward, and the
 * validation of whole texts. A decoding step yields a rune, the bytes it took and a validity flag;
 * callers move on by the size, so the size must be right for broken input too. Tables cover the
 * edges of each length and the ways a sequence can be broken, and a sweep over the scalar values
 * ties encoder and decoders together.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace {

using text::decodedRune;
using text::kReplacementChar;

// Size is the number of bytes one step takes, which may be less than Input holds: "\xc3\xa9rest"
// gives 2.
struct decodeCase {
  std::string_view Input;
  char32_t Rune;
  std::size_t Size;
};

// The rows sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000. The NUL row gives its length, as a view made from a plain literal would end before it.
TEST(Utf8, DecodesValidFormsOfEveryLength) {
  const decodeCase cases[] = {
      {std::string_view("\0", 1), 0x0, 1},
      {"A", 0x41, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc3\xa9rest", 0xE9, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},  // an encoded U+FFFD is valid text
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
  };
  for (const decodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Input)));
    const decodedRune got = text::decodeRune(c.Input);
    // The flag is what tells an encoded U+FFFD, which is valid text, from the replacement
    // character returned for a bad byte.
    EXPECT_TRUE(got.Valid);
    EXPECT_EQ(static_cast<std::uint32_t>(got.Rune), static_cast<std::uint32_t>(c.Rune));
    EXPECT_EQ(got.Size, c.Size);
  }
}

// Literals such as "\xc3" "A" are split because a hex escape takes in all hex digits that follow
// it.
TEST(Utf8, RejectsInvalidInputOneByteAtATime) {
  const std::string_view cases[] = {
      "\x80",                  // lone continuation byte
      "\xbf\xbf",              // continuation bytes only
      "\xc0\x80",              // overlong two-byte form of U+0000
      "\xc1\xbf",              // overlong two-byte form of U+007F
      "\xe0\x80\x80",          // overlong three-byte form
      "\xe0\x9f\xbf",          // overlong three-byte form of U+07FF
      "\xed\xa0\x80",          // surrogate U+D800
      "\xed\xbf\xbf",          // surrogate U+DFFF
      "\xf0\x80\x80\x80",      // overlong four-byte form
      "\xf0\x8f\xbf\xbf",      // overlong four-byte form of U+FFFF
      "\xf4\x90\x80\x80",      // U+110000
      "\xf5\x80\x80\x80",      // lead byte beyond U+10FFFF
      "\xf8\x88\x80\x80\x80",  // five-byte form
      "\xfe",
      "\xff",
      "\xc3",  // truncated two-byte sequence
      "\xc3"
      "A",         // second byte not a continuation
      "\xe2\x82",  // truncated three-byte sequence
      "\xe2\x82"
      "A",  // third byte not a continuation
      "\xe2"
      "A\xac",         // second byte not a continuation
      "\xf0\x9f\x98",  // truncated four-byte sequence
      "\xf0\x9f\x98"
      "A",  // fourth byte not a continuation
      "\xf0\x9f"
      "A\x80",  // third byte not a continuation
  };
  for (std::string_view input : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    const decodedRune got = text::decodeRune(input);
    EXPECT_FALSE(got.Valid);
    EXPECT_EQ(static_cast<std::uint32_t>(got.Rune), static_cast<std::uint32_t>(kReplacementChar));
    // One byte is taken even where several looked like the start of a character, so decoding
    // resumes at the very next byte and the 'A' in "\xe2\x82" "A" is not swallowed.
    EXPECT_EQ(got.Size, 1U);
    EXPECT_FALSE(text::isValidUTF8(input));
  }
}

// Forward steps of decodeRune over `input`, as (rune, size, valid) triples.
std::vector<decodedRune> forwardSteps(std::string_view input) {
  std::vector<decodedRune> steps;
  // The step's own size moves the index. The loop ends because a step over input that is not empty
  // takes at least one byte.
  for (std::size_t i = 0; i < input.size();) {
    steps.push_back(text::decodeRune(input.substr(i)));
    i += steps.back().Size;
  }
  return steps;
}

TEST(Utf8, DecodingBackwardSplitsTextLikeDecodingForward) {
  const std::string_view cases[] = {
      "A",
      "a\xc3\xa9",
      "\xa9",
      "\xc3\xa9\xa9",
      "x\xe2\x82",
      "\xe2\x82\xac",
      "\xe3\xe3\x80\x80",
      "\xf0\x9f\x98\x80",
      "\x80\x80\x80\x80\x80",
      "\xf0\x80\x80\x80",
      "\xed\xa0\x80",
      "a\xff\xc2\xa0\xf4\x8f\xbf\xbf\xf4\x90\x80\x80z",
  };
  for (std::string_view input : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    const std::vector<decodedRune> forward = forwardSteps(input);
    std::string_view rest = input;
    // Walks the forward steps from the last to the first while cutting the same pieces off the
    // end. For "\xc3\xa9\xa9" forward gives a two-byte character and a stray byte, so backward
    // must give the stray byte first and not join both continuation bytes.
    for (auto step = forward.rbegin(); step != forward.rend(); ++step) {
      // Stops the test if the backward steps have used up the text too early.
      ASSERT_FALSE(rest.empty());
      const decodedRune back = text::decodeLastRune(rest);
      EXPECT_EQ(static_cast<std::uint32_t>(back.Rune), static_cast<std::uint32_t>(step->Rune));
      EXPECT_EQ(back.Size, step->Size);
      EXPECT_EQ(back.Valid, step->Valid);
      rest.remove_suffix(back.Size);
    }
    EXPECT_TRUE(rest.empty());
  }
}

TEST(Utf8, EncodesEachLengthAndReplacesWhatCannotBeEncoded) {
  const struct {
    char32_t Rune;
    std::string_view Bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.Rune));
    // The leading "x" shows that the rune is appended and what was there is kept.
    std::string out = "x";
    text::appendRune(out, c.Rune);
    EXPECT_EQ(out, "x" + std::string(c.Bytes));
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::string buffer;
  for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
    // Surrogates are no scalar values: appendRune writes U+FFFD for them, so they would not come
    // back as the same rune.
    if (rune >= 0xD800 && rune <= 0xDFFF) continue;
    // appendRune adds to the buffer, so without this the previous character would still be in
    // front.
    buffer.clear();
    text::appendRune(buffer, rune);
    const decodedRune got = text::decodeRune(buffer);
    const decodedRune last = text::decodeLastRune(buffer);
    if (!got.Valid || got.Rune != rune || got.Size != buffer.size() || last.Rune != rune ||
        last.Size != buffer.size()) {
      FAIL() << "round trip failed for U+" << std::hex << static_cast<std::uint32_t>(rune);
    }
  }
}

TEST(Utf8, ValidatesWholeTexts) {
  EXPECT_TRUE(text::isValidUTF8(""));
  EXPECT_TRUE(text::isValidUTF8("plain ascii"));
  EXPECT_TRUE(text::isValidUTF8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  // The fault is in the last byte, so a check that stops early would miss it; the next text has a
  // stray continuation byte after a valid character.
  EXPECT_FALSE(text::isValidUTF8("valid until the end\xc3"));
  EXPECT_FALSE(text::isValidUTF8("\xc3\xa9\xa9"));
}

}  // namespace
