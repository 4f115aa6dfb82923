/*
 * Checks how JSON text is bound to a record of named fields, how strings are decoded on the way,
 * and how a stream reader steps through several values. Each sample hands out field descriptors
 * that point into itself, so a decode call writes straight into its members and the tests then
 * compare those members. Whole-input cases go through bindWhole, which turns the outcome into a
 * plain message. The stream cases build their own reader and call decode or decodeAny in input
 * order, since each call starts where the previous one stopped. Later tests repeat the binding
 * from a shared document and expect the same values as from a plain view.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

using list = std::optional<json::textList>;

// A record with a text field "a" and a list field "list", named "rec".
struct sample {
  // Starts empty and stays so when "a" is absent, null or of the wrong type, so an empty expected
  // value alone does not tell these cases apart.
  std::string A;
  // Unset and empty are different results: "list":[] gives an engaged, empty list, while an absent
  // or null "list" gives nullopt.
  list List;

  // Each descriptor sets one of its two target pointers and leaves the other null, which is how a
  // text field is told from a list field. The pointers refer to this very object, so it must stay
  // alive and in place until decoding is done; descriptors taken from a copied sample would still
  // write into the old one.
  std::array<json::field, 2> fields() {
    return {json::field{"a", &A, nullptr}, json::field{"list", nullptr, &List}};
  }
};

// Binds `input` (whole-input reading) and returns the error message, "" on
// success.
std::string bindWhole(std::string_view input, sample& target, json::bindMode mode) {
  // Held in a local so that the descriptors live through the whole decode call.
  auto fields = target.fields();
  auto result = json::decodeWhole(input, json::record{"rec", fields}, mode);
  return result ? std::string() : result.error().message();
}

// A and List are compared even when Message is not empty: they record what binding leaves behind
// after an error, not just after success.
struct bindCase {
  std::string Input;
  std::string Message;
  std::string A;
  list List;
};

TEST(JsonBind, StrictBindingMatchesMembersAndReportsTheFirstError) {
  // Repeated members are applied in order. A null leaves a text as it was but resets a list to
  // nullopt. A second array is written over the first: ["p","q","r"] followed by [null,"Q"] gives
  // {"p","Q"}, as the null keeps the old "p" and the length drops to two; a null with no old
  // element gives "". After a mismatch binding goes on, so {"a":5,"a":"later"} reports the number
  // and still stores "later". Names match without regard to case, and U+017F (long s) counts as an
  // s.
  const bindCase cases[] = {
      {"{\"a\":\"x\"}", "", "x", std::nullopt},
      {"{\"A\":\"x\"}", "", "x", std::nullopt},
      {"{\"a\":\"x\",\"A\":\"y\"}", "", "y", std::nullopt},
      {"{\"a\":\"x\",\"a\":null}", "", "x", std::nullopt},
      {"{\"\\u0061\":\"esc\"}", "", "esc", std::nullopt},
      {"{\"LIST\":[\"p\",\"q\"]}", "", "", list{{"p", "q"}}},
      {"{\"li\xC5\xBFt\":[\"long s\"]}", "", "", list{{"long s"}}},
      {"{\"list\":[]}", "", "", list{json::textList{}}},
      {"{\"list\":null}", "", "", std::nullopt},
      {"{\"list\":[\"p\",\"q\"],\"list\":null}", "", "", std::nullopt},
      {"{\"list\":[\"p\",\"q\",\"r\"],\"list\":[null,\"Q\"]}", "", "", list{{"p", "Q"}}},
      {"{\"list\":[\"p\"],\"list\":[null,null]}", "", "", list{{"p", ""}}},
      {"{\"list\":[\"p\",7,null]}", "json: cannot unmarshal number into field rec.list of type text", "",
       list{{"p", "", ""}}},
      {"null", "", "", std::nullopt},
      {"{\"a\":\"x\",\"zz\":1,\"a\":5}", "json: unknown field \"zz\"", "x", std::nullopt},
      {"{\"a\":5,\"zz\":1}", "json: cannot unmarshal number into field rec.a of type text", "", std::nullopt},
      {"{\"a\":5,\"a\":\"later\"}", "json: cannot unmarshal number into field rec.a of type text", "later",
       std::nullopt},
      {"{\"a\":true}", "json: cannot unmarshal bool into field rec.a of type text", "", std::nullopt},
      {"{\"a\":[\"x\"]}", "json: cannot unmarshal array into field rec.a of type text", "", std::nullopt},
      {"{\"a\":{}}", "json: cannot unmarshal object into field rec.a of type text", "", std::nullopt},
      {"{\"list\":\"x\"}", "json: cannot unmarshal string into field rec.list of type list of texts", "",
       std::nullopt},
      {"{\"list\":{\"k\":[1]},\"list\":[\"after\"]}",
       "json: cannot unmarshal object into field rec.list of type list of texts", "", list{{"after"}}},
      {"{\"list\":[{\"kind\":\"x\"}]}", "json: cannot unmarshal object into field rec.list of type text", "",
       list{{""}}},
      {"[]", "json: cannot unmarshal array into value of type rec", "", std::nullopt},
      {"\"mail\"", "json: cannot unmarshal string into value of type rec", "", std::nullopt},
      {"42", "json: cannot unmarshal number into value of type rec", "", std::nullopt},
      {"true", "json: cannot unmarshal bool into value of type rec", "", std::nullopt},
      {"{\"owner\":{\"x\":[1,[2,{\"y\":\"]\"}]]},\"a\":\"x\"}", "json: unknown field \"owner\"", "x",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    // A fresh target for each case, because nulls and repeated arrays build on values already
    // present.
    sample target;
    EXPECT_EQ(bindWhole(c.Input, target, json::bindMode::strict), c.Message);
    EXPECT_EQ(target.A, c.A);
    EXPECT_EQ(target.List, c.List);
  }
}

// The unknown members hold nested objects and arrays, so skipping has to find the matching close
// before "list" can be bound.
TEST(JsonBind, LenientBindingSkipsUnknownMembers) {
  sample target;
  EXPECT_EQ(bindWhole("{\"a\":\"x\",\"zz\":{\"deep\":[1,2]},\"yy\":[[\"q\"]],\"list\":[\"l\"]}", target,
                      json::bindMode::lenient),
            "");
  EXPECT_EQ(target.A, "x");
  EXPECT_EQ(target.List, list{{"l"}});
  // Lenient mode forgives unknown names only. Here "zz" is passed over without an error and the
  // array given for "a" is still reported.
  sample mismatched;
  EXPECT_EQ(bindWhole("{\"zz\":1,\"a\":[]}", mismatched, json::bindMode::lenient),
            "json: cannot unmarshal array into field rec.a of type text");
}

// A quote and a line break inside the unknown name appear in the message as escapes, so the
// message stays on one line and the name's end remains clear.
TEST(JsonBind, UnknownNamesAreQuoted) {
  sample target;
  EXPECT_EQ(bindWhole("{\"o\\\"w\\n\":1}", target, json::bindMode::strict),
            "json: unknown field \"o\\\"w\\n\"");
}

// The unknown "zz" stands before the broken array, yet the syntax error is the one reported: a
// fault anywhere in the input outranks binding errors that come earlier in it.
TEST(JsonBind, SyntaxComesBeforeBinding) {
  sample target;
  EXPECT_EQ(bindWhole("{\"zz\":1,\"a\":[1 2]}", target, json::bindMode::strict),
            "invalid character '2' after array element");
  EXPECT_EQ(target.A, "");
}

TEST(JsonBind, StringsAreDecoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"plain\"", "plain"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u00e9\\u00C9\\u20AC\"", "\xC3\xA9\xC3\x89\xE2\x82\xAC"},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud800\"", "\xEF\xBF\xBD"},
      {"\"\\ude00\\ud83d\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\\ud83d\\u0041\"",
       "\xEF\xBF\xBD"
       "A"},
      {"\"\\ud83dx\\ude00\"", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"\"a\xE2\x82\"", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80 ok\"", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80 ok"},
      {"\"" + std::string(40, 'x') + "\\n" + std::string(40, 'y') + "\"",
       std::string(40, 'x') + "\n" + std::string(40, 'y')},
  };
  for (const auto& [input, decoded] : cases) {
    SCOPED_TRACE(input);
    sample target;
    // The same string is bound both as a text and as a list element, so the two storing paths must
    // agree.
    EXPECT_EQ(bindWhole("{\"a\":" + input + ",\"list\":[" + input + "]}", target, json::bindMode::strict),
              "");
    EXPECT_EQ(target.A, decoded);
    EXPECT_EQ(target.List, list{{decoded}});
  }
}

TEST(JsonBind, StreamReaderKeepsItsPosition) {
  json::streamReader reader("{\"a\":\"1\"} {\"a\":\"2\"}\n");
  sample first;
  auto fields = first.fields();
  ASSERT_TRUE(reader.decode(json::record{"rec", fields}, json::bindMode::strict));
  EXPECT_EQ(first.A, "1");
  // The first object is nine bytes long, so the offset stands right after its closing brace, with
  // the separating space not yet consumed.
  EXPECT_EQ(reader.offset(), 9u);
  // Takes the second object as a generic value, with no record to bind to. Only a newline is left
  // after it, so the next read reports the end of input through its own error kind rather than as
  // a syntax error.
  ASSERT_TRUE(reader.decodeAny());
  auto end = reader.decodeAny();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "EOF");
  EXPECT_EQ(end.error().kind(), text::errorKind::endOfInput);
}

TEST(JsonBind, GenericReadRejectsNumbersBeyondTheDoubleRange) {
  // The value decides, not the exponent: 0.000000000000001e323 is 1e308 and passes, while a 1 with
  // 309 zeros fails without any exponent. Numbers too small for a double, such as 1e-400, are no
  // error, and digits inside strings or member names are not numbers. The message repeats the
  // number as it was written.
  const std::pair<std::string, std::string> cases[] = {
      {"1e400", "json: cannot unmarshal number 1e400 into value of type double"},
      {"[1, {\"x\": -2E+309}]", "json: cannot unmarshal number -2E+309 into value of type double"},
      {"1.7976931348623159e308",
       "json: cannot unmarshal number 1.7976931348623159e308 into value of type double"},
      {"1" + std::string(309, '0'),
       "json: cannot unmarshal number 1" + std::string(309, '0') + " into value of type double"},
      {"1.7976931348623157e308", ""},
      {"1" + std::string(308, '0'), ""},
      {"0.000000000000001e323", ""},
      {"1e-400", ""},
      {"0e99999999999999", ""},
      {"\"1e400\"", ""},
      {"{\"1e400\":[true,null]}", ""},
      {"1e5e400", ""},
      {"1e400x", "json: cannot unmarshal number 1e400 into value of type double"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    json::streamReader reader(input);
    // One value is read and the rest is left alone, so "1e5e400" succeeds with 1e5, and "1e400x"
    // reports the range and not the stray x.
    auto result = reader.decodeAny();
    EXPECT_EQ(result ? std::string() : result.error().message(), message);
  }
}

}  // namespace

namespace {

// The reader hands texts on as they were decoded: white space around a
// text, and empty texts, are the caller's concern.
TEST(JsonBind, TextsAreBoundAsDecodedWithoutTrimming) {
  // The no-break space U+00A0 and the ideographic space U+3000 are kept just like ASCII blanks. A
  // null over an earlier " " keeps that blank, so it is not treated as an empty element either.
  const std::pair<std::string, list> cases[] = {
      {"{\"list\":[\" p \",\"\\tq\\n\"]}", list{{" p ", "\tq\n"}}},
      {"{\"list\":[\"p\",\" \",\"\",\"\\u00a0\\u3000\"]}", list{{"p", " ", "", "\xC2\xA0\xE3\x80\x80"}}},
      {"{\"list\":[\" \"],\"LIST\":[\"q \"]}", list{{"q "}}},
      {"{\"list\":[\" \",\"r\"],\"list\":[null,\"s \"]}", list{{" ", "s "}}},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    sample target;
    EXPECT_EQ(bindWhole(input, target, json::bindMode::strict), "");
    EXPECT_EQ(target.List, want);
    // The same from a shared document, where texts stay in its bytes.
    sample shared;
    auto fields = shared.fields();
    json::streamReader reader(std::make_shared<std::string>(input));
    ASSERT_TRUE(reader.decode(json::record{"rec", fields}, json::bindMode::strict));
    EXPECT_EQ(shared.List, want);
  }
}

// Reading from a shared document: texts that need no decoding are kept in
// it, decoded ones take the place of their escaped form where they fit (not
// where invalid bytes grow into U+FFFD), and the list outlives the reader
// and the document. The bytes after the value stay as they were.
TEST(JsonBind, ListsReadFromADocumentMatchCopiesAndOutliveIt) {
  const std::string inputs[] = {
      "{\"list\":[\"plain\",\" a\\nb \",\"\\ud83d\\ude00x\",\"\"]}",
      "{\"list\":[\"\xFF\",\"\xFF\\n\",\"\\n\xFF\",\"\\u00e9\xFF\xFF\",\"\\ud800\"]}",
      "{\"list\":[\"\xFF\xFF\xFF\xFF\",\"b\"],\"a\":\"c\"}",
      "{\"list\":[\"a\\\"\",\"b\"],\"a\":\"x\\ty\",\"list\":[null,\"\\u00e9\\u00e9\",\"c\"]}",
      "{\"list\":[\"\xE6\x97\xA5\xC3\xA9\\/\"],\"list\":null,\"list\":[\"\\\\\"]}",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    sample copied;
    // Binding from a plain view supplies the expected values. ASSERT is used because comparing
    // against a failed read would mean nothing.
    ASSERT_EQ(bindWhole(input, copied, json::bindMode::strict), "");
    // Declared outside the inner block so that they are still there when the reader and both
    // samples are gone.
    list kept;
    std::string keptText;
    {
      sample first;
      sample second;
      auto firstFields = first.fields();
      auto secondFields = second.fields();
      // A second value follows in the same document, with an escape of its own. If decoding the
      // first value in place wrote past its strings, this one would no longer parse or would give
      // another text.
      json::streamReader reader(std::make_shared<std::string>(input + " {\"list\":[\"a\\nb\"]}"));
      ASSERT_TRUE(reader.decode(json::record{"rec", firstFields}, json::bindMode::strict));
      ASSERT_TRUE(reader.decode(json::record{"rec", secondFields}, json::bindMode::strict));
      EXPECT_EQ(second.List, list{{"a\nb"}});
      // Taken only after the second decode, so the first list must also have survived later work
      // on the same document.
      kept = first.List;
      keptText = first.A;
    }
    EXPECT_EQ(kept, copied.List);
    EXPECT_EQ(keptText, copied.A);
  }
}

}  // namespace
