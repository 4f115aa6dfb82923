// The string kernels (scanning a string body, decoding, escaping, checking
// UTF-8), each set of them, against plain character-by-character versions
// written here, on texts long enough to cross the vector kernels' blocks,
// with every kind of escape and fault placed at every offset. The vector
// (AVX2) kernels are tested where the processor has them.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/kernels/string_kernels.hpp"
#include "json/scanner.hpp"
#include "support/json_reference.hpp"
#include "text/utf8.hpp"

namespace {

using json::kernels::kernelSet;

// Each set of kernels with its name: the byte-by-byte one, and the vector
// one where the processor has it.
std::vector<std::pair<const char*, const kernelSet*>> kernelSets() {
  std::vector<std::pair<const char*, const kernelSet*>> sets = {
      {"byte by byte", &json::kernels::byteByByte()}};
  if (json::kernels::vector() != nullptr) sets.emplace_back("vector", json::kernels::vector());
  return sets;
}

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
    std::optional<json::textList> list;
    const std::array<json::field, 2> fields = {json::field{"t", &text, nullptr},
                                               json::field{"l", nullptr, &list}};
    const std::string input = "{\"t\":\"" + body + "\",\"l\":[\"" + body + "\",\"" + body + "\"]}";
    ASSERT_TRUE(json::decodeWhole(input, json::record{"r", fields}, json::bindMode::strict));
    const std::string expected = referenceDecode(body);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(list, (json::textList{expected, expected}));
    // The same from a shared document, where texts are decoded in place.
    std::optional<json::textList> inPlace;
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
  const auto syntax = [](char c, std::string_view context) {
    return json::detail::syntaxError(static_cast<unsigned char>(c), context).message();
  };
  const std::string_view simple = "\"\\/bfnrt";
  for (std::size_t i = 0; i < s.size();) {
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
  return "unexpected end of JSON input";
}

// Pieces of string bodies for the scanner: runs of backslashes of either
// length, escapes of every kind, and every fault inside a string.
const std::vector<std::string> kScanPieces = {
    "abc",   "\\",  "\\\\", "\\\\\\", "\\\"", "\\n",  "\\/",      "\\u12aF", "\\uD83D\\uDE00",     "\\u12g4",
    "\\u12", "\\q", "\\x",  "\x01",   "\t",   "\x1f", "\xC3\xA9", "\xFF",    std::string(70, 'w'), "u0041",
    "\\\\u",
};

// What the scanner makes of where a scan kernel stopped, as
// referenceStringFault gives it.
std::string faultMessage(json::kernels::bodyEnd body, const char* end) {
  const auto syntax = [&](std::string_view context) {
    return json::detail::syntaxError(static_cast<unsigned char>(*body.At), context).message();
  };
  switch (body.Fault) {
    case json::kernels::bodyFault::none:
      return "";
    case json::kernels::bodyFault::control:
      return syntax("in string literal");
    case json::kernels::bodyFault::badEscape:
      return syntax("in string escape code");
    case json::kernels::bodyFault::badHex:
      return syntax("in \\u hexadecimal character escape");
    case json::kernels::bodyFault::end:
      break;
  }
  return body.At == end ? "unexpected end of JSON input" : "stopped before the end";
}

TEST(JsonReference, ScanningStringsMatchesAByteByByteScanner) {
  std::mt19937 rng(2468);
  std::uniform_int_distribution<std::size_t> lead(0, 70);
  for (int round = 0; round < 20000; ++round) {
    const std::string body = std::string(lead(rng), 'x') + randomJoin(rng, kScanPieces);
    const std::string input = "\"" + body + "\"";
    SCOPED_TRACE(input);
    const std::string expected = referenceStringFault(std::string_view(input).substr(1));
    for (const auto& [name, set] : kernelSets()) {
      SCOPED_TRACE(name);
      const json::kernels::bodyEnd stop = set->ScanBody(input.data() + 1, input.data() + input.size());
      EXPECT_EQ(faultMessage(stop, input.data() + input.size()), expected);
      const json::kernels::bodyEnd looked =
          json::kernels::scanBody(*set, input.data() + 1, input.data() + input.size());
      EXPECT_EQ(faultMessage(looked, input.data() + input.size()), expected);
    }
    const auto scanned = json::validate(input);
    const std::string outcome = scanned ? "" : scanned.error().message();
    // A string that closes early leaves the rest of the input after it.
    if (expected.empty() && !scanned) {
      EXPECT_NE(outcome.find("after top-level value"), std::string::npos) << outcome;
    } else {
      EXPECT_EQ(outcome, expected);
    }
  }
}

TEST(JsonReference, EachDecodingKernelMatchesAStepByStepDecoder) {
  std::mt19937 rng(777);
  for (int round = 0; round < 5000; ++round) {
    const std::string body = randomJoin(rng, kBodyPieces);
    SCOPED_TRACE(body);
    // Followed by more input and at its very end: the vector kernels read
    // whole blocks only where they can.
    for (const std::string& input : {"\"" + body + "\"", "\"" + body + "\"" + std::string(70, ' ')}) {
      const std::string expected = referenceDecode(body);
      for (const auto& [name, set] : kernelSets()) {
        SCOPED_TRACE(name);
        std::string scratch;
        const json::kernels::decoded d =
            set->DecodeBody(input.data() + 1, input.data() + input.size(), scratch);
        EXPECT_EQ(d.Text, expected);
        EXPECT_EQ(d.After, input.data() + body.size() + 2);
        std::string lookScratch;
        const json::kernels::decoded looked =
            json::kernels::decodeBody(*set, input.data() + 1, input.data() + input.size(), lookScratch);
        EXPECT_EQ(looked.Text, expected);
        EXPECT_EQ(looked.After, d.After);
        // A text that decoding leaves as it is stays a view of the input.
        if (expected == body) {
          EXPECT_EQ(d.Text.data(), input.data() + 1);
        }
      }
    }
  }
}

TEST(JsonReference, EachEscapingKernelMatchesACharacterByCharacterWriter) {
  std::mt19937 rng(888);
  for (int round = 0; round < 5000; ++round) {
    const std::string value = randomJoin(rng, kTextPieces);
    SCOPED_TRACE(value);
    const bool valid = text::isValidUTF8(value);
    for (const auto& [name, set] : kernelSets()) {
      // Told that the text is valid only when it is; told nothing otherwise.
      for (const bool known : {false, valid}) {
        SCOPED_TRACE(std::string(name) + (known ? ", known valid" : ""));
        std::string written(json::kernels::escapedRoom(value.size()), '\0');
        char* end = set->EscapeBody(written.data(), value, known);
        written.resize(static_cast<std::size_t>(end - written.data()));
        EXPECT_EQ("\"" + written + "\"", reference::escape(value));
        std::string looked(json::kernels::escapedRoom(value.size()), '\0');
        end = json::kernels::escapeBody(*set, looked.data(), value, known);
        looked.resize(static_cast<std::size_t>(end - looked.data()));
        EXPECT_EQ(looked, written);
      }
    }
  }
}

// A character of every length, and one the writer escapes, at every offset
// around the blocks and the end of the vector loop, with plain text or
// escapes after it.
TEST(JsonReference, EachEscapingKernelMatchesWhereACharacterCrossesABlock) {
  const std::string characters[] = {"\xC3\xA9", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", "\xE2\x80\xA8"};
  for (const std::string& character : characters) {
    for (std::size_t offset = 0; offset < 140; ++offset) {
      for (const std::string& after : {std::string(), std::string(5, 'b'), std::string(40, '<')}) {
        const std::string value = std::string(offset, 'a') + character + after;
        SCOPED_TRACE(value);
        for (const auto& [name, set] : kernelSets()) {
          SCOPED_TRACE(name);
          std::string written(json::kernels::escapedRoom(value.size()), '\0');
          written.resize(
              static_cast<std::size_t>(set->EscapeBody(written.data(), value, true) - written.data()));
          EXPECT_EQ("\"" + written + "\"", reference::escape(value));
        }
      }
    }
  }
}

// Every one- and two-byte text, and every three-byte text whose last byte
// is one of a set that covers each class, at offsets that cross blocks.
TEST(JsonReference, EachUTF8CheckMatchesTheDecoder) {
  const std::string lasts = std::string("\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xE0\xF0\xFF", 14);
  for (const auto& [name, set] : kernelSets()) {
    SCOPED_TRACE(name);
    const auto valid = [set](const std::string& text) { return set->ValidUTF8(text); };
    for (const std::size_t offset : {0, 1, 29, 30, 31, 32, 61, 63, 64}) {
      const std::string pad(offset, 'a');
      for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
          std::string text = pad;
          text += static_cast<char>(a);
          text += static_cast<char>(b);
          ASSERT_EQ(valid(text), text::isValidUTF8(text)) << offset << " " << a << " " << b;
          if (a < 0xE0) continue;
          for (const char c : lasts) {
            const std::string three = text + c;
            ASSERT_EQ(valid(three), text::isValidUTF8(three))
                << offset << " " << a << " " << b << " " << int(static_cast<unsigned char>(c));
            const std::string four = three + "\x80" + pad;
            ASSERT_EQ(valid(four), text::isValidUTF8(four))
                << offset << " " << a << " " << b << " " << int(static_cast<unsigned char>(c));
          }
        }
      }
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 5000; ++round) {
      const std::string value = randomJoin(rng, kTextPieces);
      SCOPED_TRACE(value);
      EXPECT_EQ(valid(value), text::isValidUTF8(value));
    }
  }
}

// The inline looks at short strings, with every byte value at every place
// of bodies and texts of 0 to 40 bytes, with the input ending right after
// the string or going on: whatever a look settles, it settles as the
// byte-by-byte kernels do; and it does settle short plain ASCII.
TEST(JsonReference, TheShortLooksMatchTheByteByByteKernels) {
  namespace k = json::kernels;
  const kernelSet& plain = k::byteByByte();
  std::size_t settled = 0;
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        std::string body(size, 'm');
        if (at < size) body[at] = static_cast<char>(byte);
        for (const std::string& after : {std::string(), std::string(20, ' ')}) {
          const std::string input = body + "\"" + after;
          const char* begin = input.data();
          const char* end = begin + input.size();
          const k::bodyEnd scanned = plain.ScanBody(begin, end);
          if (const char* look = k::shortBodyEnd(begin, end)) {
            ASSERT_EQ(scanned.Fault, k::bodyFault::none) << size << " " << at << " " << byte;
            ASSERT_EQ(look, scanned.At) << size << " " << at << " " << byte;
            ++settled;
          }
          if (scanned.Fault != k::bodyFault::none) continue;  // the decoder reads accepted strings only
          std::string scratch;
          const k::decoded decoded = plain.DecodeBody(begin, end, scratch);
          const char* quote = k::shortPlainQuote(begin, end);
          if (quote == nullptr) continue;
          ASSERT_EQ(std::string_view(begin, static_cast<std::size_t>(quote - begin)), decoded.Text)
              << size << " " << at << " " << byte;
          ASSERT_EQ(quote + 1, decoded.After) << size << " " << at << " " << byte;
        }
        std::string written(k::escapedRoom(body.size()), '\0');
        if (char* end = k::shortEscaped(written.data(), body)) {
          written.resize(static_cast<std::size_t>(end - written.data()));
          ASSERT_EQ("\"" + written + "\"", reference::escape(body)) << size << " " << at << " " << byte;
        }
      }
    }
  }
#if defined(__SSE2__)
  EXPECT_GT(settled, 0u);
  const std::string method = "\"hook-00001234\",\n    \"hook-00001235\"";
  EXPECT_EQ(k::shortBodyEnd(method.data() + 1, method.data() + method.size()), method.data() + 15);
  EXPECT_EQ(k::shortPlainQuote(method.data() + 1, method.data() + method.size()), method.data() + 14);
  std::string written(k::escapedRoom(13), '\0');
  EXPECT_EQ(k::shortEscaped(written.data(), "hook-00001234"), written.data() + 13);
  EXPECT_EQ(written.substr(0, 13), "hook-00001234");
#endif
}

// The vector kernels are in use where the processor has them.
TEST(JsonReference, TheVectorKernelsAreChosenWhenAvailable) {
  const kernelSet* vector = json::kernels::vector();
  EXPECT_EQ(&json::kernels::active(), vector != nullptr ? vector : &json::kernels::byteByByte());
}

}  // namespace
