/*
 * Pins down the exact text of the JSON writer and of the layout function. Strings are checked
 * alone through written, then inside a two-field object built by fieldsOf, in compact and indented
 * form. The indented form is held to two standards, a literal text and the layout of the compact
 * form, so a change to one of the functions must keep the others in step. The last tests lay out
 * arbitrary JSON and check which inputs are refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

using list = std::optional<json::textList>;

// appendString adds to what the target already holds, so starting from an empty string leaves just
// the quoted value.
std::string written(std::string_view value) {
  std::string out;
  json::appendString(out, value);
  return out;
}

TEST(JsonWrite, EscapingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a<b>&\"c\"", "\"a\\u003cb\\u003e\\u0026\\\"c\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"/", "\"/\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xFF", "\"\\ufffd\""},
      {"a\xE2\x82", "\"a\\ufffd\\ufffd\""},
      {"\xC0\xAF\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {std::string(33, 'x') + "<" + std::string(20, 'y'),
       "\"" + std::string(33, 'x') + "\\u003c" + std::string(20, 'y') + "\""},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(written(value), expected);
  }
}

// Each field sets one of its two pointers, for a text or for a list, and leaves the other null.
// The pointers refer to the arguments themselves, so name and methods must outlive the returned
// array.
std::array<json::outField, 2> fieldsOf(const std::string& name, const list& methods) {
  return {json::outField{"service_name", &name, nullptr},
          json::outField{"methods_of_invocation", nullptr, &methods}};
}

TEST(JsonWrite, CompactAndIndentedForms) {
  const std::string kLong(40, 'm');
  struct formCase {
    std::string Name;
    list Methods;
    std::string Compact;
    std::string Indented;
  };
  // A missing list and an empty one are different values: std::nullopt is written as null, an
  // empty textList as []. The last case has one valid and one invalid text in the same list.
  const formCase cases[] = {
      {"mail-incoming", list{{"webhook", "polling"}},
       "{\"service_name\":\"mail-incoming\",\"methods_of_invocation\":[\"webhook\",\"polling\"]}",
       "{\n  \"service_name\": \"mail-incoming\",\n  \"methods_of_invocation\": [\n    \"webhook\",\n"
       "    \"polling\"\n  ]\n}"},
      {"a", list{json::textList{}}, "{\"service_name\":\"a\",\"methods_of_invocation\":[]}",
       "{\n  \"service_name\": \"a\",\n  \"methods_of_invocation\": []\n}"},
      {"", std::nullopt, "{\"service_name\":\"\",\"methods_of_invocation\":null}",
       "{\n  \"service_name\": \"\",\n  \"methods_of_invocation\": null\n}"},
      {"a<b>&\"c\"", list{{"x,y", "[]"}},
       "{\"service_name\":\"a\\u003cb\\u003e\\u0026\\\"c\\\"\",\"methods_of_invocation\":[\"x,y\",\"[]\"]}",
       "{\n  \"service_name\": \"a\\u003cb\\u003e\\u0026\\\"c\\\"\",\n  \"methods_of_invocation\": [\n"
       "    \"x,y\",\n    \"[]\"\n  ]\n}"},
      // Long texts take the wide paths; a list holding an invalid one is
      // checked text by text.
      {"a", list{{kLong + "\xE2\x80\xA8", kLong + "\xFF"}},
       "{\"service_name\":\"a\",\"methods_of_invocation\":[\"" + kLong + "\\u2028\",\"" + kLong +
           "\\ufffd\"]}",
       "{\n  \"service_name\": \"a\",\n  \"methods_of_invocation\": [\n    \"" + kLong +
           "\\u2028\",\n    \"" + kLong + "\\ufffd\"\n  ]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Compact);
    const auto fields = fieldsOf(c.Name, c.Methods);
    const std::string compactForm = json::compact(fields);
    EXPECT_EQ(compactForm, c.Compact);
    EXPECT_EQ(json::indented(fields), c.Indented);
    // The indented form is the layout of the compact form.
    EXPECT_EQ(json::layout(compactForm).value(), c.Indented);
  }
  // The temporary name and list live until the end of the full expression, so the pointers in the
  // fields are still good while compact runs. Keeping the array in a variable here would leave
  // them dangling.
  EXPECT_EQ(json::compact(fieldsOf("mail-incoming", list{{"webhook", "polling"}})).size(), 78u);
  EXPECT_EQ(json::indented(fieldsOf("mail-incoming", list{{"webhook", "polling"}})).size(), 100u);
}

TEST(JsonWrite, IndentedFormInPiecesIsTheSameText) {
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("method-" + std::to_string(i));
  const std::string name = "svc";
  json::textList all;
  // The list is filled one text at a time, which also covers push on a list that grows to 1000
  // entries.
  for (const std::string& method : many) all.push(method);
  const list methods = all;
  const auto fields = fieldsOf(name, methods);
  std::string joined;
  std::size_t pieces = 0;
  json::writeIndented(
      fields,
      [&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
      },
      256);
  EXPECT_EQ(joined, json::indented(fields));
  // The text is about 18,000 bytes, so with 256 asked for each piece, ten or fewer would mean that
  // the size was not respected.
  EXPECT_GT(pieces, 10u);
}

TEST(JsonLayout, LaysOutOneValue) {
  // Whitespace before the value is dropped but whitespace behind it is kept, down to "\r\n". Empty
  // containers close on the same line even when the input has spaces inside them, and commas,
  // colons or braces within a string cause no line break.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\": [], \"b\": { }, \"c\": [1, \"x,y\"]}\n",
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    \"x,y\"\n  ]\n}\n"},
      {"  \n{\"a\":1}", "{\n  \"a\": 1\n}"},
      {"{\"a\":1}\r\n", "{\n  \"a\": 1\n}\r\n"},
      {"[1.50, 1e3, -0, true, false, null]", "[\n  1.50,\n  1e3,\n  -0,\n  true,\n  false,\n  null\n]"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"{ }", "{}"},
      {"[ \n ]", "[]"},
      {"\"a\\u00e9:,{\" ", "\"a\\u00e9:,{\" "},
      {"7", "7"},
      {"{\"a\":1,\"a\":2}", "{\n  \"a\": 1,\n  \"a\": 2\n}"},
      {"[[[]],{\"k\":{\"l\":[\"m\"]}}]",
       "[\n  [\n    []\n  ],\n  {\n    \"k\": {\n      \"l\": [\n        \"m\"\n      ]\n    }\n  }\n]"},
  };
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(input);
    auto laid = json::layout(input);
    // The message after << is evaluated on failure alone, when laid does hold an error.
    ASSERT_TRUE(laid) << laid.error().message();
    EXPECT_EQ(*laid, output);
  }
}

TEST(JsonLayout, FailsUnlessExactlyOneValue) {
  const std::string cases[] = {"", "  ", "{} {}", "{\"a\":", "[1,]", "tru", "1 2"};
  for (const auto& input : cases) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(json::layout(input));
  }
}

}  // namespace
