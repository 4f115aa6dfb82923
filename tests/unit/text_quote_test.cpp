#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/quote.hpp"

namespace {

struct quoteCase {
  std::string_view Input;
  std::string_view Want;
};

void expectQuotes(const quoteCase* begin, const quoteCase* end) {
  for (const quoteCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(testing::PrintToString(std::string(c->Input)));
    EXPECT_EQ(text::quote(c->Input), c->Want);
  }
}

TEST(Quote, EscapesQuotesBackslashesAndControlCharacters) {
  const quoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"tab\there", R"("tab\there")"},
      {std::string_view("\0", 1), R"("\x00")"},
      {"\x01", R"("\x01")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x1f", R"("\x1f")"},
      {"\x7f", R"("\x7f")"},
      {" ~", R"(" ~")"},
  };
  expectQuotes(std::begin(cases), std::end(cases));
}

TEST(Quote, WritesInvalidBytesAsHex) {
  const quoteCase cases[] = {
      {"\xff", R"("\xff")"},
      {"a\xfe"
       "b",
       R"("a\xfeb")"},
      {"\xc3", R"("\xc3")"},  // truncated sequence
      {"\xe2\x82"
       "A",
       R"("\xe2\x82A")"},                             // each byte of a broken sequence on its own
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xc3\xa9\xa9", "\"\xc3\xa9\\xa9\""},          // valid character, then a stray continuation byte
  };
  expectQuotes(std::begin(cases), std::end(cases));
}

TEST(Quote, KeepsPrintableCharactersOfAnyScript) {
  const std::string_view cases[] = {
      "\xc3\xa9",                          // U+00E9 letter
      "\xc2\xa1",                          // U+00A1 punctuation
      "e\xcc\x81",                         // U+0301 combining mark
      "\xe2\x82\xac",                      // U+20AC currency symbol
      "\xe6\x97\xa5\xe6\x9c\xac",          // CJK letters
      "\xd9\xa3",                          // U+0663 Arabic-Indic digit
      "\xef\xbf\xbd",                      // U+FFFD as real text
      "\xf0\x9f\x98\x80",                  // U+1F600 emoji
      "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",  // emoji with skin-tone modifier
      "\xf0\xa0\x80\x80",                  // U+20000 CJK extension B
  };
  for (std::string_view input : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    EXPECT_EQ(text::quote(input), "\"" + std::string(input) + "\"");
  }
}

TEST(Quote, WritesOtherNonPrintableCharactersAsUnicodeEscapes) {
  const quoteCase cases[] = {
      {"\xc2\x80", R"("\u0080")"},              // C1 control
      {"\xc2\x85", R"("\u0085")"},              // next line
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen (format)
      {"\xcd\xb8", R"("\u0378")"},              // unassigned
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xe3\x80\x80", R"("\u3000")"},          // ideographic space
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte-order mark
      {"\xef\xbf\xbf", R"("\uffff")"},          // noncharacter
      {"\xf0\x9d\x85\xb3", R"("\U0001d173")"},  // format character above the BMP
      {"\xf0\xaf\xbf\xbf", R"("\U0002ffff")"},  // unassigned above the BMP
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // last code point
      {"a\xc2\xa0"
       "b\xe2\x80\x8b"
       "c",
       R"("a\u00a0b\u200bc")"},
  };
  expectQuotes(std::begin(cases), std::end(cases));
}

TEST(Quote, AppendsAfterExistingText) {
  std::string out = "invalid value ";
  text::appendQuoted(out, "a\"b");
  text::appendQuoted(out, "");
  EXPECT_EQ(out, R"(invalid value "a\"b""")");
}

}  // namespace
