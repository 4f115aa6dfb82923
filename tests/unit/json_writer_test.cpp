/*
 * Checks the JSON writer and layout with small exact texts and with texts of up to several
 * megabytes that go out in pieces. The received type collects what a sink is given, and the tests
 * then ask it whether the joined pieces equal the text made in one go, whether just the final
 * piece was flagged as last, and how large the pieces grew. Long inputs come from repeated and
 * nestedArrays, and long results are compared through firstDifference to keep failures readable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

using list = std::optional<json::textList>;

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
  // The texts "x,y" and "[]" inside a list show that punctuation within a string is not taken for
  // structure: the indented form must not break a line at that comma or treat the brackets as an
  // empty list.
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
    // The fields point into c, which stays alive for the whole loop body.
    const auto fields = fieldsOf(c.Name, c.Methods);
    const std::string compactForm = json::compact(fields);
    EXPECT_EQ(compactForm, c.Compact);
    EXPECT_EQ(json::indented(fields), c.Indented);
    // The indented form is the layout of the compact form.
    EXPECT_EQ(json::layout(compactForm).value(), c.Indented);
  }
  EXPECT_EQ(json::compact(fieldsOf("mail-incoming", list{{"webhook", "polling"}})).size(), 78u);
  // The indented form is 22 bytes longer than the compact one: 6 line breaks, 14 spaces of
  // indentation (2 + 2 + 4 + 4 + 2) and one space after each of the two colons.
  EXPECT_EQ(json::indented(fieldsOf("mail-incoming", list{{"webhook", "polling"}})).size(), 100u);
}

// What a sink received: the pieces in order and the `last` flag of each.
struct received {
  std::vector<std::string> Pieces;
  // Runs parallel to Pieces: entry i is the flag that came with piece i.
  std::vector<bool> Last;

  // The returned function holds a pointer to this object, so the object must stay where it is and
  // outlive the sink.
  json::sink sink() {
    return [this](std::string_view piece, bool last) {
      // Copies the bytes, so the pieces stay readable whatever the writer does with its buffer
      // afterwards.
      Pieces.emplace_back(piece);
      Last.push_back(last);
    };
  }
  std::string joined() const {
    std::string all;
    for (const std::string& piece : Pieces) all += piece;
    return all;
  }
  // True when exactly the final piece was marked last.
  bool endedOnce() const {
    // The empty check must come first, because back() on an empty vector is undefined. With no
    // pieces at all the answer is therefore false.
    if (Last.empty() || !Last.back()) return false;
    return std::count(Last.begin(), Last.end(), true) == 1;
  }
  // Gives 0 when nothing was received, which would pass an upper limit unnoticed; the tests that
  // use it also check endedOnce, which fails in that case.
  std::size_t largest() const {
    std::size_t size = 0;
    for (const std::string& piece : Pieces) size = std::max(size, piece.size());
    return size;
  }
};

TEST(JsonWrite, IndentedFormInPiecesIsTheSameText) {
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("method-" + std::to_string(i));
  const std::string name = "svc";
  const list methods = json::textList(many);
  const auto fields = fieldsOf(name, methods);
  received got;
  json::writeIndented(fields, got.sink(), 256);
  EXPECT_EQ(got.joined(), json::indented(fields));
  EXPECT_GT(got.Pieces.size(), 10u);
  EXPECT_TRUE(got.endedOnce());
}

// Where two long texts first differ (npos when they are equal), so that a
// failure names a place instead of printing megabytes.
std::size_t firstDifference(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // Both sides must be used up to count as equal. For "abc" and "ab" the second ends first, and
  // the result is 2, the length of the shorter text.
  if (ia == a.end() && ib == b.end()) return std::string_view::npos;
  return static_cast<std::size_t>(ia - a.begin());
}

// A text of `size` bytes made by repeating `unit`, so that the places where
// a long text is cut fall on every byte of a character in turn.
std::string repeated(std::string_view unit, std::size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  // The loop may overshoot, and this cuts the text back to the exact size, if need be in the
  // middle of a character: the unit C3 A9 with size 3 gives C3 A9 C3. The unit must not be empty,
  // or the loop would never end.
  text.resize(size);
  return text;
}

TEST(JsonWrite, LongTextsGoOutInPiecesAndWriteAsWhole) {
  struct textCase {
    const char* Label;
    std::string Unit;
  };
  const textCase cases[] = {
      {"plain", "abcdefghij"},
      {"escapes", "a<b\"c\\\n\x01&>"},
      {"valid UTF-8", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80x\xE2\x80\xA8y\xE2\x80\xA9"},
      {"invalid bytes", "\xFF\x80\x80\x80\x80\xE2\x80q\xF0\x9F\x98\xC3\xA9\xED\xA0\x80z"},
  };
  for (const textCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // The size is not a multiple of the unit, so the text can end inside a character. The valid
    // UTF-8 unit has 17 bytes, and 1,000,003 is 58,823 times 17 plus 12, which leaves the first
    // two bytes of E2 80 A8 at the end. The label thus describes the unit, not the finished text.
    const std::string name = repeated(c.Unit, 1'000'003);
    // Dropping the first byte of the unit shifts where the pieces are cut, and for the valid UTF-8
    // unit it makes the third text begin with a lone continuation byte.
    const std::vector<std::string> items = {"short", repeated(c.Unit, 700'001),
                                            repeated(c.Unit.substr(1), 300'007)};
    const list methods = json::textList(items);
    const auto fields = fieldsOf(name, methods);
    received got;
    json::writeIndented(fields, got.sink(), 4096);
    // The compact form escapes each text whole: laid out, it is the text
    // the pieces must make.
    EXPECT_EQ(firstDifference(got.joined(), json::layout(json::compact(fields)).value()), std::string::npos);
    EXPECT_EQ(firstDifference(got.joined(), json::indented(fields)), std::string::npos);
    EXPECT_TRUE(got.endedOnce());
    // Pieces stay near the asked size, far below one text's escaped size.
    EXPECT_LT(got.largest(), 512u * 1024);
  }
}

TEST(JsonLayout, LaysOutOneValue) {
  // Scalars are copied as they are spelled: 1.50 keeps its zero, 1e3 its exponent and -0 its sign.
  // A repeated key is kept twice, since the layout does not interpret the object.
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

// `depth` arrays around one string: "[[...["x"]...]]".
std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + "\"x\"" + std::string(depth, ']');
}

// Its layout, line by line: an opening bracket per line, each two spaces
// further in, the string, then the closing brackets coming back out.
std::string nestedArraysLaidOut(std::size_t depth) {
  std::string out;
  for (std::size_t d = 0; d < depth; ++d) out += std::string(2 * d, ' ') + "[\n";
  out += std::string(2 * depth, ' ') + "\"x\"";
  // The test d-- > 0 counts from depth - 1 down to 0. A condition of d >= 0 would hold for any
  // unsigned value and never stop. For a depth of 2 this adds "\n  ]" and then "\n]".
  for (std::size_t d = depth; d-- > 0;) out += "\n" + std::string(2 * d, ' ') + "]";
  return out;
}

TEST(JsonLayout, InPiecesIsTheSameTextWithOneEnd) {
  // The unit has 6 bytes, and 50,000 leaves a remainder of 2, so the text ends in "ab". A size
  // with remainder 3 would end in the backslash, which would then escape the closing quote and
  // break the JSON.
  const std::string longString = "\"" + repeated("ab\\n\xC3\xA9", 50'000) + "\"";
  struct layoutCase {
    const char* Label;
    std::string Input;
    std::string Want;
  };
  const layoutCase cases[] = {
      {"deep", nestedArrays(2000), nestedArraysLaidOut(2000)},
      {"deep, spaces around", " \n" + nestedArrays(500) + "\r\n", nestedArraysLaidOut(500) + "\r\n"},
      {"mixed", "{\"a\": [{\"b\": {}}, [], 1.5e3, " + longString + ", [[true, null]]], \"c\": \"x\"}",
       "{\n  \"a\": [\n    {\n      \"b\": {}\n    },\n    [],\n    1.5e3,\n    " + longString +
           ",\n    [\n      [\n        true,\n        null\n      ]\n    ]\n  ],\n  \"c\": \"x\"\n}"},
      {"one string", longString + " ", longString + " "},
  };
  // From a piece size of one byte, through sizes that fall at odd places, to no limit at all; the
  // resulting text must not depend on it.
  const std::size_t chunks[] = {1, 7, 4096, 1 << 20, std::string::npos};
  for (const layoutCase& c : cases) {
    for (const std::size_t chunk : chunks) {
      SCOPED_TRACE(std::string(c.Label) + ", pieces of " + std::to_string(chunk));
      received got;
      ASSERT_TRUE(json::writeLayout(c.Input, got.sink(), chunk));
      EXPECT_EQ(firstDifference(got.joined(), c.Want), std::string::npos);
      EXPECT_TRUE(got.endedOnce());
      // The size condition leaves the two deep cases. Indentation makes them large: 2000 levels
      // turn 4003 bytes of input into about 8 million, while the other two stay near 50,000.
      if (chunk == 4096 && c.Want.size() > 100'000) {
        EXPECT_GT(got.Pieces.size(), 10u);
      }
      // Deep text is mostly indentation, and goes on as it gathers: a piece
      // holds at most one line's indentation more than asked.
      if (chunk == 4096 && std::string_view(c.Label).starts_with("deep")) {
        // The limit is 8160 bytes: 4096 asked for, 4000 for the indentation of the string at depth
        // 2000, and 64 to spare.
        EXPECT_LT(got.largest(), 4096u + 2 * 2000 + 64);
      }
    }
    EXPECT_EQ(firstDifference(json::layout(c.Input).value(), c.Want), std::string::npos);
  }
}

TEST(JsonLayout, InPiecesFailsBeforeEmittingAnything) {
  // Several faults show up late, so output started before the check was complete would be noticed.
  // The third input has one closing bracket too many as its very last byte. The fourth is balanced
  // but 10,001 levels deep, so it is its depth that must be refused.
  const std::string cases[] = {"", "{} {}", nestedArrays(9999) + "]", "[" + nestedArrays(10000) + "]",
                               "{\"a\":[1,2"};
  for (const std::string& input : cases) {
    // Some inputs are about 20,000 bytes long, so the trace shows just the start.
    SCOPED_TRACE(input.substr(0, 40));
    received got;
    // With a piece size of 1, even a single byte written too early would reach the sink.
    EXPECT_FALSE(json::writeLayout(input, got.sink(), 1));
    EXPECT_TRUE(got.Pieces.empty());
  }
}

}  // namespace
