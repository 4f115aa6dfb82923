/*
 * Runs tables of small inputs through the JSON scanner and compares the exact message, error kind
 * or end offset that comes back. Most tests go through scanMessage, which turns a result into
 * plain text so that acceptance and failure fit in one expected string. The tables are split by
 * reading mode: a stream read stops after the first value, while a whole read also refuses
 * anything but whitespace behind it. The nesting limit, long strings and byte quoting are tested
 * apart from the tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "json/scanner.hpp"

namespace {

using json::detail::scan;
using json::detail::scanMode;

// The message of scanning `input` in `mode`, or "" when it is accepted.
std::string scanMessage(std::string_view input, scanMode mode) {
  auto result = scan(input, 0, mode);
  // An error whose message was empty would look like acceptance here, so the tests that care about
  // the kind of error call scan directly.
  return result ? std::string() : result.error().message();
}

// One expected message serves both modes because the fault in these inputs lies inside the first
// value. A fault behind a complete value belongs in endCase, since a stream read does not reach
// it.
struct syntaxCase {
  std::string Input;
  std::string Message;  // the same in stream and whole reading
};

TEST(JsonScan, SyntaxMessagesOfEveryContext) {
  // The message names the first byte that cannot continue the text. In "[01]" the 0 is already a
  // whole number, so the 1 is reported as following an array element, not as a bad number. The
  // byte order mark fails on its first byte, 0xEF, shown as the character U+00EF, which is C3 AF
  // in UTF-8.
  const syntaxCase cases[] = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"[\"b\",]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {"{\"a\":\"b\",}", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{ 'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\u\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"fax", "invalid character 'x' in literal false (expecting 'l')"},
      {"falx", "invalid character 'x' in literal false (expecting 's')"},
      {"falsx", "invalid character 'x' in literal false (expecting 'e')"},
      {"nx", "invalid character 'x' in literal null (expecting 'u')"},
      {"nux", "invalid character 'x' in literal null (expecting 'l')"},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
      {"[01]", "invalid character '1' after array element"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    EXPECT_EQ(scanMessage(c.Input, scanMode::whole), c.Message);
    EXPECT_EQ(scanMessage(c.Input, scanMode::stream), c.Message);
  }
}

TEST(JsonScan, QuotesTheOffendingByte) {
  const std::pair<unsigned char, std::string> cases[] = {
      {'a', "'a'"},        {'\'', "'\\''"},      {'"', "'\"'"},        {'\\', "'\\\\'"},
      {' ', "' '"},        {'~', "'~'"},         {0x07, "'\\a'"},      {0x08, "'\\b'"},
      {0x09, "'\\t'"},     {0x0A, "'\\n'"},      {0x0B, "'\\v'"},      {0x0C, "'\\f'"},
      {0x0D, "'\\r'"},     {0x00, "'\\x00'"},    {0x01, "'\\x01'"},    {0x1F, "'\\x1f'"},
      {0x7F, "'\\x7f'"},   {0x80, "'\\u0080'"},  {0x9F, "'\\u009f'"},  {0xA0, "'\\u00a0'"},
      {0xAD, "'\\u00ad'"}, {0xA1, "'\xC2\xA1'"}, {0xEF, "'\xC3\xAF'"}, {0xFF, "'\xC3\xBF'"},
  };
  for (const auto& [byte, quoted] : cases) {
    // The cast makes the trace show a number; an unsigned char would be printed as a raw, perhaps
    // invisible, character.
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(json::detail::quoteByte(byte), quoted);
  }
}

struct endCase {
  std::string Input;
  std::string Stream;  // "" when the stream read succeeds
  // An empty text means acceptance here too. Where Stream is empty and this is not, as for "12x",
  // the first value is good and the fault lies behind it.
  std::string Whole;
};

TEST(JsonScan, EndOfInputDiffersBetweenStreamAndWholeReading) {
  // A whole read that ends inside a literal or an unfinished number complains of a space, as if
  // one followed the input: "tru" gives ' ' where 'e' was expected. Ending inside a string, array
  // or object gives the end of input message instead. A number has no closing mark, so "12" is
  // complete at the end in both modes.
  const endCase cases[] = {
      {"", "EOF", "unexpected end of JSON input"},
      {" \n\t\r ", "EOF", "unexpected end of JSON input"},
      {"{\"a\":\"b\"", "unexpected EOF", "unexpected end of JSON input"},
      {"{\"a\":\"b", "unexpected EOF", "unexpected end of JSON input"},
      {"{\"id\":", "unexpected EOF", "unexpected end of JSON input"},
      {"[", "unexpected EOF", "unexpected end of JSON input"},
      {"[1", "unexpected EOF", "unexpected end of JSON input"},
      {"\"", "unexpected EOF", "unexpected end of JSON input"},
      {"\"\\", "unexpected EOF", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected EOF", "unexpected end of JSON input"},
      {"tru", "unexpected EOF", "invalid character ' ' in literal true (expecting 'e')"},
      {"[t", "unexpected EOF", "invalid character ' ' in literal true (expecting 'r')"},
      {"nul", "unexpected EOF", "invalid character ' ' in literal null (expecting 'l')"},
      {"-", "unexpected EOF", "invalid character ' ' in numeric literal"},
      {"1.", "unexpected EOF", "invalid character ' ' after decimal point in numeric literal"},
      {"1e", "unexpected EOF", "invalid character ' ' in exponent of numeric literal"},
      {"1E-", "unexpected EOF", "invalid character ' ' in exponent of numeric literal"},
      {"12", "", ""},
      {"-0.5e+7", "", ""},
      {"true", "", ""},
      {"{\"id\":\"a1\"}{}", "", "invalid character '{' after top-level value"},
      {"12x", "", "invalid character 'x' after top-level value"},
      {"null \n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    EXPECT_EQ(scanMessage(c.Input, scanMode::stream), c.Stream);
    EXPECT_EQ(scanMessage(c.Input, scanMode::whole), c.Whole);
  }
}

TEST(JsonScan, OnlyTheEndOfInputBeforeAValueHasItsOwnKind) {
  auto empty = scan("  ", 0, scanMode::stream);
  // ASSERT leaves the test at once on a wrong success, before error() is asked of a result that
  // holds a value.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), text::errorKind::endOfInput);
  auto inside = scan("[", 0, scanMode::stream);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().kind(), text::errorKind::plain);
  // Empty input has the special kind in a stream read alone; for a whole read a missing value is
  // an ordinary error.
  auto whole = scan("", 0, scanMode::whole);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind(), text::errorKind::plain);
}

TEST(JsonScan, StreamReadingStopsAfterTheValue) {
  // End is the offset just past the value, counted from the start of the input. In the second case
  // one leading space and the seven bytes of the object give 8; the space behind "[]" is not
  // counted.
  const std::pair<std::string, std::size_t> cases[] = {
      {"12x", 2}, {" {\"a\":1} [", 8}, {"\"s\"\"t\"", 3}, {"true false", 4}, {"[] ", 2},
  };
  for (const auto& [input, end] : cases) {
    SCOPED_TRACE(input);
    auto result = scan(input, 0, scanMode::stream);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->End, end);
  }
}

TEST(JsonScan, NestingLimitCountsTheOutermostLevel) {
  const std::size_t limit = json::detail::kMaxDepth;
  std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  EXPECT_EQ(scanMessage(deepest, scanMode::whole), "");
  std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  EXPECT_EQ(scanMessage(tooDeep, scanMode::whole), "invalid character '[' exceeded max depth");
  std::string objects;
  // The bound is inclusive, so this opens limit + 1 objects. None is closed, yet the depth message
  // is expected and not "unexpected EOF", because the last brace is refused before the input runs
  // out.
  for (std::size_t i = 0; i <= limit; ++i) objects += "{\"a\":";
  EXPECT_EQ(scanMessage(objects, scanMode::stream), "invalid character '{' exceeded max depth");
  // A million levels fail at the limit, without recursion.
  EXPECT_EQ(scanMessage(std::string(1000000, '['), scanMode::stream),
            "invalid character '[' exceeded max depth");
}

TEST(JsonScan, LongStringsAndEveryByteAboveControlRange) {
  std::string all = "\"";
  // The counter is an int because an unsigned char could never reach 0x100 and the loop would not
  // end.
  for (int c = 0x20; c < 0x100; ++c) {
    // A bare quote would close the string and a bare backslash would start an escape. The bytes
    // from 0x80 up are not valid UTF-8 in this order, and the scanner is expected to accept them
    // all the same.
    if (c != '"' && c != '\\') all += static_cast<char>(c);
  }
  all += std::string(100, 'x') + "\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\"";
  EXPECT_EQ(scanMessage(all, scanMode::whole), "");
  // A control byte after a long plain run is still found.
  EXPECT_EQ(scanMessage("\"" + std::string(37, 'y') + "\x1f\"", scanMode::whole),
            "invalid character '\\x1f' in string literal");
}

TEST(JsonScan, ValidateIsWholeInputReading) {
  EXPECT_TRUE(json::validate(" {\"a\":[1,2,{}]}\n"));
  EXPECT_EQ(json::validate("{} {}").error().message(), "invalid character '{' after top-level value");
}

}  // namespace
