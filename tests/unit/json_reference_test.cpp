// The bulk paths of the string decoder and the writer (16-byte blocks,
// runs copied whole) against plain character-by-character versions, on
// texts long enough to cross blocks, with every kind of escape and fault
// placed at every offset.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "text/utf8.hpp"

namespace {

constexpr char kHex[] = "0123456789abcdef";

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
        const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        out += to[from.find(e)];
        i += 2;
        continue;
      }
      const unsigned cp = hexAt(body, i + 2);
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

// A text written as a JSON string one character at a time.
std::string referenceEscape(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto rune = text::decodeRune(value.substr(i));
    const char32_t r = rune.Rune;
    if (!rune.Valid) {
      out += "\\ufffd";
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\b' || r == '\t' || r == '\n' || r == '\f' || r == '\r') {
      out += '\\';
      out += "btn?fr"[r == '\b' ? 0 : r == '\t' ? 1 : r == '\n' ? 2 : r == '\f' ? 4 : 5];
    } else if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
    } else {
      out.append(value.substr(i, rune.Size));
    }
    i += rune.Size;
  }
  return out + "\"";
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
  std::mt19937 rng(12345);
  for (int round = 0; round < 5000; ++round) {
    const std::string body = randomJoin(rng, kBodyPieces);
    SCOPED_TRACE(body);
    std::string text;
    std::optional<std::vector<std::string>> list;
    const std::array<json::field, 2> fields = {json::field{"t", &text, nullptr},
                                               json::field{"l", nullptr, &list}};
    const std::string input = "{\"t\":\"" + body + "\",\"l\":[\"" + body + "\",\"" + body + "\"]}";
    ASSERT_TRUE(json::decodeWhole(input, json::record{"r", fields}, json::bindMode::strict));
    const std::string expected = referenceDecode(body);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(list, (std::vector<std::string>{expected, expected}));
  }
}

TEST(JsonReference, EscapingMatchesACharacterByCharacterWriter) {
  std::mt19937 rng(54321);
  for (int round = 0; round < 5000; ++round) {
    const std::string value = randomJoin(rng, kTextPieces);
    SCOPED_TRACE(value);
    std::string written;
    json::appendString(written, value);
    EXPECT_EQ(written, referenceEscape(value));
  }
}

}  // namespace
