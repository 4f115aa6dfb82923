#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/controls.hpp"

namespace {

struct controlsCase {
  std::string_view Input;
  std::string_view Want;
};

TEST(EscapeControls, MakesEveryControlCharacterVisible) {
  const controlsCase cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"bad\r\nError: fake\x1b[31m\rred", R"(bad\r\nError: fake\x1b[31m\rred)"},
      {"\a\b\f\n\r\v", R"(\a\b\f\n\r\v)"},
      {std::string_view("a\0b", 3), R"(a\x00b)"},
      {"\x01\x1a\x1f", R"(\x01\x1a\x1f)"},
      {"\x7f", R"(\x7f)"},
      {"\xc2\x80", R"(\u0080)"},  // first C1 character
      {"\xc2\x9b"
       "31m",
       R"(\u009b31m)"},           // C1 CSI, as UTF-8
      {"\xc2\x9f", R"(\u009f)"},  // last C1 character
      {"\x9b"
       "31m",
       R"(\x9b31m)"},  // a lone CSI byte is not UTF-8
      {"\xff\xfe", R"(\xff\xfe)"},
      {"\xc3", R"(\xc3)"},  // truncated sequence
      {"\xe2\x82"
       "A",
       R"(\xe2\x82A)"},                     // each byte of a broken sequence on its own
      {"\xc0\xaf", R"(\xc0\xaf)"},          // overlong form
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Input)));
    EXPECT_EQ(text::escapeControls(c.Input), c.Want);
  }
}

TEST(EscapeControls, LeavesPrintableTextAndTabsAlone) {
  const std::string_view cases[] = {
      "tab\there",
      "a \"quoted\" \\x1b back\\slash",  // backslashes and quotes are not doubled
      " ~!{}",
      "\xc2\xa0",           // U+00A0, the first character after the C1 block
      "\xc3\xa9t\xc3\xa9",  // letters of another script
      "\xe2\x80\xae",       // U+202E is a format character, not a control
      "\xe2\x80\xa8",       // U+2028
      "\xef\xbf\xbd",       // U+FFFD
      "\xf0\x9f\x98\x80",   // U+1F600
      "{\"id\":\"trg-001\"}",
  };
  for (std::string_view c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c)));
    EXPECT_EQ(text::escapeControls(c), c);
  }
}

}  // namespace

namespace {

TEST(ControlEscaper, KeepsLineFeedsAndCharactersCutBetweenPieces) {
  // A body laid out in pieces: its own line feeds stay, a character cut at a
  // piece's end is escaped (or kept) whole with the next piece.
  const std::string text = "{\n  \"a\": \"x\x7f\xc2\x9b\xe2\x98\x83\x9b\"\r\n}";
  const std::string want = "{\n  \"a\": \"x\\x7f\\u009b\xe2\x98\x83\\x9b\"\\r\n}";
  for (std::size_t size : {1, 2, 3, 5, 64}) {
    SCOPED_TRACE(size);
    text::controlEscaper escaper;
    std::string shown;
    for (std::size_t at = 0; at < text.size(); at += size) {
      shown += escaper.feed(std::string_view(text).substr(at, size), at + size >= text.size());
    }
    EXPECT_EQ(shown, want);
  }
  // A cut character that never completes is a stray byte after all.
  text::controlEscaper escaper;
  EXPECT_EQ(escaper.feed("a\xe2\x98", false), "a");
  EXPECT_EQ(escaper.feed("", true), "\\xe2\\x98");
}

}  // namespace
