/*
 * Checks that lower-casing and caseless comparison touch the letters A to Z and leave other bytes
 * alone.
 */
#include <gtest/gtest.h>

#include "text/ascii.hpp"

namespace {

TEST(TextAscii, LowerCase) {
  struct row {
    std::string in;
    std::string want;
  };
  const std::vector<row> rows{
      {"", ""},
      {"HTTPS", "https"},
      {"Content-Type", "content-type"},
      {"azAZ@[`{09", "azaz@[`{09"},
      // Letters beyond ASCII stay as they are, byte for byte.
      {"\xc3\x84rger-\xc3\xa4", "\xc3\x84rger-\xc3\xa4"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(text::lowerASCII(r.in), r.want);
  }
}

// '@' and '`' are 0x40 and 0x60, which differ in the same bit as 'A' and 'a', as do '[' and '{'. A
// comparison that just ignored that bit would take them as equal.
TEST(TextAscii, EqualWithoutCase) {
  struct row {
    std::string a;
    std::string b;
    bool want;
  };
  const std::vector<row> rows{
      {"gzip", "GZip", true},
      {"Location", "location", true},
      {"", "", true},
      {"gzip", "gzip ", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc3\x84", "\xc3\xa4", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.a + " | " + r.b);
    EXPECT_EQ(text::equalFoldASCII(r.a, r.b), r.want);
  }
}

}  // namespace
