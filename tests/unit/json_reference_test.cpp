// The bulk paths of the scanner, the string decoder and the writer (16-,
// 32- and 64-byte blocks, runs copied whole) against plain
// character-by-character versions, on texts long enough to cross blocks,
// with every kind of escape and fault placed at every offset. The wide
// (AVX2) paths are tested where the processor has them.
#include "support/json_reference.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/escape.hpp"
#include "json/json.hpp"
#include "json/scanner.hpp"
#include "json/walk.hpp"
#include "json/wide.hpp"
#include "text/utf8.hpp"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Value of the four hex digits at i. OR with 0x20 turns A-F into a-f and so accepts both cases: in
// "00E9" the E counts as 14, and 14 * 16 + 9 gives 233. Nothing is checked, so the caller must
// know that four valid digits are there.
unsigned hexAt(std::string_view s, std::size_t i) {
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = s[i + k];
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The body of a JSON string (between the quotes) decoded one step at a time.
std::string referenceDecode(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '\\') {
      const char e = body[i + 1];
      if (e != 'u') {
        // The two strings run in parallel: n is at index 5 of the first, and index 5 of the second
        // is the line feed. A letter missing from the first would index out of range.
        const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        out += to[from.find(e)];
        i += 2;
        continue;
      }
      const unsigned cp = hexAt(body, i + 2);
      // A pair needs twelve bytes, six for each escape. The size test comes first so that hexAt
      // does not read the second escape past the end of the body.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= body.size() && body.substr(i + 6, 2) == "\\u") {
        const unsigned low = hexAt(body, i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          text::appendRune(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
          i += 12;
          continue;
        }
      }
      text::appendRune(out, (cp >= 0xD800 && cp <= 0xDFFF) ? text::kReplacementChar : cp);
      i += 6;
      continue;
    }
    // Valid characters are copied as they stand. An invalid sequence gives one U+FFFD for each
    // step decodeRune takes over it, so the count of replacements depends on the Size it returns.
    const auto rune = text::decodeRune(body.substr(i));
    if (rune.Valid) {
      out.append(body.substr(i, rune.Size));
    } else {
      text::appendRune(out, text::kReplacementChar);
    }
    i += rune.Size;
  }
  return out;
}

// Pieces of string bodies: plain runs, escapes of every kind, surrogates
// paired and lone, valid and broken UTF-8.
const std::vector<std::string> kBodyPieces = {
    "plain text ",
    "x",
    "\\n",
    "\\\"",
    "\\\\",
    "\\/",
    "\\b\\f\\r\\t",
    "\\u00e9",
    "\\u00C9",
    "\\u0000",
    "\\ud83d\\ude00",
    "\\ud800",
    "\\udc00",
    "\\ud83dx",
    "\\ud83d\\u0041",
    "\xC3\xA9",
    "\xE6\x97\xA5",
    "\xF0\x9F\x98\x80",
    "\xE2\x80\xA8",
    "\xFF",
    "\xC3",
    "\xE2\x82",
    "\xED\xA0\x80",
    "\xC0\xAF",
    "\xF4\x90\x80\x80",
    "<&>",
    std::string(40, 'y'),
    "\x7F",
    "\xE0\xA0\x80",
    "\xE0\x9F\x80",
    "\xED\x9F\xBF",
    "\xF0\x90\x80\x80",
    "\xF0\x8F\xBF\xBF",
    "\xF4\x8F\xBF\xBF",
    "\xEF\xBF\xBF",
    "\xC1\xBF",
    "\xC2\x80",
    "\xF5\x80\x80\x80",
    "\x80",
    "\xBF\xBF",
};

// Pieces of texts to write: everything the escaping table names.
const std::vector<std::string> kTextPieces = {
    "plain text ",
    "x",
    "\"",
    "\\",
    "<",
    ">",
    "&",
    "\n",
    "\t",
    "\b\f\r",
    std::string(1, '\0'),
    "\x1b",
    "\x7F",
    "\xC3\xA9",
    "\xE6\x97\xA5",
    "\xF0\x9F\x98\x80",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAA",
    "\xFF",
    "\xC3",
    "\xE2\x82",
    "\xED\xA0\x80",
    std::string(40, 'z'),
    "\xE0\xA0\x80",
    "\xE0\x9F\x80",
    "\xED\x9F\xBF",
    "\xF0\x90\x80\x80",
    "\xF0\x8F\xBF\xBF",
    "\xF4\x8F\xBF\xBF",
    "\xF4\x90\x80\x80",
    "\xC1\xBF",
    "\xC2\x80",
    "\xF5\x80\x80\x80",
    "\x80",
    "\xE2\x80\xA8\xE2\x80\xA9",
};

std::string randomJoin(std::mt19937& rng, const std::vector<std::string>& pieces) {
  std::uniform_int_distribution<std::size_t> count(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  for (std::size_t n = count(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

TEST(JsonReference, DecodingMatchesAStepByStepDecoder) {
  // A fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(12345);
  for (int round = 0; round < 5000; ++round) {
    const std::string body = randomJoin(rng, kBodyPieces);
    SCOPED_TRACE(body);
    std::string text;
    std::optional<json::textList> list;
    const std::array<json::field, 2> fields = {json::field{"t", &text, nullptr},
                                               json::field{"l", nullptr, &list}};
    // The body appears three times, so a wrong end found for one string also upsets the ones after
    // it.
    const std::string input = "{\"t\":\"" + body + "\",\"l\":[\"" + body + "\",\"" + body + "\"]}";
    ASSERT_TRUE(json::decodeWhole(input, json::record{"r", fields}, json::bindMode::strict));
    const std::string expected = referenceDecode(body);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(list, (json::textList{expected, expected}));
    // The same from a shared document, where texts are decoded in place.
    std::optional<json::textList> inPlace;
    // This record does not name "t", which the input still contains, so the decode below has to be
    // lenient; strict mode would reject it as an unknown field.
    const std::array<json::field, 1> listField = {json::field{"l", nullptr, &inPlace}};
    json::streamReader reader(std::make_shared<std::string>(input));
    ASSERT_TRUE(reader.decode(json::record{"r", listField}, json::bindMode::lenient));
    EXPECT_EQ(inPlace, (json::textList{expected, expected}));
  }
}

TEST(JsonReference, EscapingMatchesACharacterByCharacterWriter) {
  std::mt19937 rng(54321);
  for (int round = 0; round < 5000; ++round) {
    const std::string value = randomJoin(rng, kTextPieces);
    SCOPED_TRACE(value);
    std::string written;
    json::appendString(written, value);
    EXPECT_EQ(written, reference::escape(value));
  }
}

// The first fault of a string, read one byte at a time from after its
// opening quote as whole-input reading sees it; empty when it closes.
std::string referenceStringFault(std::string_view s) {
  // Messages are built by the library's own syntaxError, so a difference shows a wrong place or
  // kind of fault and not a difference in wording.
  const auto syntax = [](char c, std::string_view context) {
    return json::detail::syntaxError(static_cast<unsigned char>(c), context).message();
  };
  const std::string_view simple = "\"\\/bfnrt";
  for (std::size_t i = 0; i < s.size();) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
    // would be taken for control characters below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return "";
    if (c < 0x20) return syntax(s[i], "in string literal");
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char e = s[i + 1];
    if (simple.find(e) != std::string_view::npos) {
      i += 2;
      continue;
    }
    if (e != 'u') return syntax(e, "in string escape code");
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      if (k >= s.size()) return "unexpected end of JSON input";
      if (!std::isxdigit(static_cast<unsigned char>(s[k])))
        return syntax(s[k], "in \\u hexadecimal character escape");
    }
    i += 6;
  }
  // Also reached when the body ends in an unpaired backslash: it escapes the closing quote, the
  // step of two goes past it, and the string never closes.
  return "unexpected end of JSON input";
}

// Pieces of string bodies for the scanner: runs of backslashes of either
// length, escapes of every kind, and every fault inside a string.
const std::vector<std::string> kScanPieces = {
    "abc",   "\\",  "\\\\", "\\\\\\", "\\\"", "\\n",  "\\/",      "\\u12aF", "\\uD83D\\uDE00",     "\\u12g4",
    "\\u12", "\\q", "\\x",  "\x01",   "\t",   "\x1f", "\xC3\xA9", "\xFF",    std::string(70, 'w'), "u0041",
    "\\\\u",
};

TEST(JsonReference, ScanningStringsMatchesAByteByByteScanner) {
  std::mt19937 rng(2468);
  std::uniform_int_distribution<std::size_t> lead(0, 70);
  for (int round = 0; round < 20000; ++round) {
    // The run of 0 to 70 plain characters in front moves the first piece across block boundaries;
    // the pieces after it shift along.
    const std::string body = std::string(lead(rng), 'x') + randomJoin(rng, kScanPieces);
    const std::string input = "\"" + body + "\"";
    SCOPED_TRACE(input);
    const std::string expected = referenceStringFault(std::string_view(input).substr(1));
    const auto scanned = json::validate(input);
    const std::string outcome = scanned ? "" : scanned.error().message();
    // A string that closes early leaves the rest of the input after it.
    if (expected.empty() && !scanned) {
      // Pieces can close the string early: a single backslash followed by the piece \" reads as an
      // escaped backslash and then a closing quote. The reference stops there content, but
      // validate goes on and must object to what follows.
      EXPECT_NE(outcome.find("after top-level value"), std::string::npos) << outcome;
    } else {
      EXPECT_EQ(outcome, expected);
    }
  }
}

TEST(JsonReference, CarefulDecodingMatchesAStepByStepDecoder) {
  std::mt19937 rng(777);
  for (int round = 0; round < 5000; ++round) {
    const std::string body = randomJoin(rng, kBodyPieces);
    SCOPED_TRACE(body);
    const std::string input = "\"" + body + "\"";
    std::string scratch;
    std::size_t pos = 0;
    // The position goes in at the opening quote and must come out just past the closing one, so a
    // decoder that gives the right text but stops at the wrong place fails too.
    EXPECT_EQ(json::detail::decodeCarefully(input, pos, scratch), referenceDecode(body));
    EXPECT_EQ(pos, input.size());
  }
}

TEST(JsonReference, NarrowEscapingMatchesACharacterByCharacterWriter) {
  std::mt19937 rng(888);
  for (int round = 0; round < 5000; ++round) {
    const std::string value = randomJoin(rng, kTextPieces);
    SCOPED_TRACE(value);
    // The writer works through a bare pointer and cannot grow the string, so room for the longest
    // possible result is set aside first and cut back to the returned end. This writer puts the
    // quotes in itself, as the direct comparison shows.
    std::string written(json::detail::maxEscapedSize(value.size()), '\0');
    written.resize(
        static_cast<std::size_t>(json::detail::putStringNarrow(written.data(), value) - written.data()));
    EXPECT_EQ(written, reference::escape(value));
  }
}

// Every one- and two-byte text, and every three-byte text whose last byte
// is one of a set that covers each class, at offsets that cross blocks.
TEST(JsonReference, WideUTF8CheckMatchesTheDecoder) {
  if (!json::wide::available()) GTEST_SKIP() << "no AVX2 on this processor";
  // The length is given because the first byte is zero; without it the string would be built empty
  // and the inner loop would test nothing.
  const std::string lasts = std::string("\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xE0\xF0\xFF", 14);
  // At offset 31 or 63 the first byte is the last of a 32- or 64-byte block and its continuation
  // falls into the next; the offsets around them split longer sequences at their other bytes.
  for (const std::size_t offset : {0, 1, 29, 30, 31, 32, 61, 63, 64}) {
    const std::string pad(offset, 'a');
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; b < 256; ++b) {
        std::string text = pad;
        text += static_cast<char>(a);
        text += static_cast<char>(b);
        // ASSERT stops at the first mismatch, as these loops run through 65536 byte pairs for each
        // offset. The pair is printed in decimal.
        ASSERT_EQ(json::wide::validUTF8(text.data(), text.size()), text::isValidUTF8(text))
            << offset << " " << a << " " << b;
        // Only bytes from E0 up can lead a sequence of three or more, so longer texts are built
        // for those alone.
        if (a < 0xE0) continue;
        for (const char c : lasts) {
          const std::string three = text + c;
          ASSERT_EQ(json::wide::validUTF8(three.data(), three.size()), text::isValidUTF8(three))
              << offset << " " << a << " " << b << " " << int(static_cast<unsigned char>(c));
          // The added 80 can complete a four-byte character, as in F0 90 80 80, and the padding
          // after it moves the sequence away from the end of the text, where the check may take
          // another path.
          const std::string four = three + "\x80" + pad;
          ASSERT_EQ(json::wide::validUTF8(four.data(), four.size()), text::isValidUTF8(four))
              << offset << " " << a << " " << b << " " << int(static_cast<unsigned char>(c));
        }
      }
    }
  }
  std::mt19937 rng(99);
  for (int round = 0; round < 5000; ++round) {
    const std::string value = randomJoin(rng, kTextPieces);
    SCOPED_TRACE(value);
    EXPECT_EQ(json::wide::validUTF8(value.data(), value.size()), text::isValidUTF8(value));
  }
}

TEST(JsonReference, WideDecodingMatchesAStepByStepDecoderOnValidResults) {
  if (!json::wide::available()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(4321);
  int valid = 0;
  for (int round = 0; round < 5000; ++round) {
    const std::string body = randomJoin(rng, kBodyPieces);
    SCOPED_TRACE(body);
    const std::string input = "\"" + body + "\"";
    std::string buffer;
    std::size_t used = 0;
    const char* after = json::wide::unescapeRaw(input.data() + 1, input.data() + input.size(), buffer, used);
    EXPECT_EQ(after, input.data() + input.size());
    // Only the first used bytes belong to the result; the buffer itself may be longer.
    const std::string_view raw(buffer.data(), used);
    // Checks both directions. Where the true decoding holds a U+FFFD for a lone surrogate or a bad
    // byte, the raw bytes must fail the check; where nothing was replaced, they must pass it and
    // equal the decoding.
    const std::string expected = referenceDecode(body);
    // The raw result is taken only when valid, and must then be the decoding.
    EXPECT_EQ(json::wide::validUTF8(raw.data(), raw.size()), raw == expected);
    valid += raw == expected ? 1 : 0;
  }
  // Guards against a vacuous pass: if hardly any round gave a valid result, the comparison above
  // would show little about correct decoding.
  EXPECT_GT(valid, 100);
}

TEST(JsonReference, WideEscapingMatchesACharacterByCharacterWriter) {
  if (!json::wide::available()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(1357);
  int tried = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string value = randomJoin(rng, kTextPieces);
    // escapeValid is given valid UTF-8 only. Ten of the 36 pieces are broken when taken alone, so
    // most longer texts are dropped here, which is why this test runs more rounds and counts those
    // it really tried.
    if (!text::isValidUTF8(value)) continue;
    SCOPED_TRACE(value);
    ++tried;
    std::string written(json::detail::maxEscapedSize(value.size()), '\0');
    char* end = json::wide::escapeValid(written.data(), value.data(), value.size());
    written.resize(static_cast<std::size_t>(end - written.data()));
    // Unlike putStringNarrow, escapeValid writes the body without quotes, so they are added before
    // comparing.
    EXPECT_EQ("\"" + written + "\"", reference::escape(value));
  }
  EXPECT_GT(tried, 100);
}

}  // namespace
