#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/graphic.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace {

const char32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Characters that look like white space or are white space elsewhere, but are
// not trimmed here.
const char32_t kNotWhiteSpace[] = {
    0x0000, 0x0008, 0x000E, 0x001C, 0x001F, 0x0021, 0x00AD, 0x180E,
    0x200B, 0x200C, 0x200D, 0x2060, 0x3164, 0xFEFF, 0xFFFD,
};

std::string utf8(char32_t rune) {
  std::string out;
  text::appendRune(out, rune);
  return out;
}

TEST(Trim, RemovesEachWhiteSpaceCharacterAtEachEnd) {
  for (char32_t rune : kWhiteSpace) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    const std::string space = utf8(rune);
    EXPECT_TRUE(text::isSpace(rune));
    EXPECT_EQ(text::trim(space + "a" + space + "b" + space), "a" + space + "b");
    EXPECT_EQ(text::trim(space + space + "x"), "x");
    EXPECT_EQ(text::trim("x" + space + space), "x");
    EXPECT_EQ(text::trim(space), "");
  }
}

TEST(Trim, KeepsCharactersOutsideTheWhiteSpaceSet) {
  for (char32_t rune : kNotWhiteSpace) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    const std::string other = utf8(rune);
    EXPECT_FALSE(text::isSpace(rune));
    EXPECT_EQ(text::trim(" " + other + " "), other);
    EXPECT_EQ(text::trim(other + " x " + other), other + " x " + other);
  }
}

TEST(Trim, InvalidByteStopsTrimmingAtThatEnd) {
  const struct {
    std::string_view Input;
    std::string_view Want;
  } cases[] = {
      {"\xff  a  ", "\xff  a"},
      {"  a  \xff", "a  \xff"},
      {" \xff ", "\xff"},
      {" \xc2 ", "\xc2"},                              // U+00A0 cut after its first byte
      {"\xa0 x", "\xa0 x"},                            // U+00A0 without its first byte
      {"\xe3\x80 x \xe3\x80", "\xe3\x80 x \xe3\x80"},  // U+3000 cut short at both ends
      {" \xc2\xa0\xa0 ", "\xa0"},                      // U+00A0 then a stray continuation byte
      {"\xe3\xe3\x80\x80", "\xe3"},                    // a bad lead byte, then U+3000
      {"\xed\xa0\x80 ", "\xed\xa0\x80"},               // an encoded surrogate is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Input)));
    EXPECT_EQ(text::trim(c.Input), c.Want);
  }
}

TEST(Trim, TextOfWhiteSpaceOnlyBecomesEmpty) {
  const std::string_view cases[] = {
      "",
      " ",
      " \t\r\n\v\f",
      "\xe3\x80\x80\xc2\xa0 \xe2\x80\xa8\xc2\x85",
  };
  for (std::string_view input : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    EXPECT_EQ(text::trim(input), "");
  }
}

TEST(Trim, ReturnsAViewIntoTheInput) {
  const std::string_view input = "  core  ";
  const std::string_view trimmed = text::trim(input);
  EXPECT_EQ(trimmed, "core");
  EXPECT_EQ(trimmed.data(), input.data() + 2);
}

// Graphic ends are '!' to '~' at both ends of a text that is not empty;
// trimming keeps such a text whole.
TEST(Trim, GraphicEndsAreKeptWhole) {
  EXPECT_FALSE(text::hasGraphicEnds(""));
  for (unsigned byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char c = static_cast<char>(byte);
    const bool graphic = byte >= 0x21 && byte <= 0x7E;
    EXPECT_EQ(text::isGraphicASCII(c), graphic);
    for (const std::string& t : {std::string(1, c), c + std::string(" x"), std::string("x \t") + c}) {
      EXPECT_EQ(text::hasGraphicEnds(t), graphic);
      if (graphic) {
        EXPECT_EQ(text::trim(t), t);
      }
    }
  }
}

}  // namespace
