#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The rules of JSON strings and the four loops that apply them: scanning a
// string body, decoding it, escaping a text, checking UTF-8. Each rule is
// written once, below, as a plain function of a byte or a character; the
// byte-by-byte loops apply them directly, and the vector loops (32-byte,
// AVX2) derive their byte classes from the same functions at compile time.
namespace json::kernels {

// What may follow a backslash inside a string.
enum class escapeKind : std::uint8_t { none, simple, unicode };

constexpr escapeKind escapeAfterBackslash(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return escapeKind::simple;
    case 'u':
      return escapeKind::unicode;
    default:
      return escapeKind::none;
  }
}

// The byte that a simple escape stands for, by the byte after the backslash.
constexpr char simpleEscapeValue(unsigned char c) {
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return static_cast<char>(c);  // '"', '\\', '/'
  }
}

constexpr bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit.
constexpr unsigned hexDigitValue(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20u) - 'a' + 10; }

// A byte that a string body may not hold raw.
constexpr bool isControl(unsigned char c) { return c < 0x20; }

// How an ASCII character is written inside a JSON string: Size 1 and the
// character itself when it needs no escape.
struct escapeText {
  std::array<char, 7> Text;
  std::uint8_t Size;
};

constexpr escapeText asciiEscape(unsigned char c) {
  constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      return {{'\\', '"'}, 2};
    case '\\':
      return {{'\\', '\\'}, 2};
    case '\b':
      return {{'\\', 'b'}, 2};
    case '\t':
      return {{'\\', 't'}, 2};
    case '\n':
      return {{'\\', 'n'}, 2};
    case '\f':
      return {{'\\', 'f'}, 2};
    case '\r':
      return {{'\\', 'r'}, 2};
    default:
      break;
  }
  // '<', '>' and '&' too, so that the text is safe inside HTML.
  if (isControl(c) || c == '<' || c == '>' || c == '&') {
    return {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]}, 6};
  }
  return {{static_cast<char>(c)}, 1};
}

// Characters beyond ASCII that are written as \u escapes: the line and
// paragraph separators, which end a line in JavaScript source. Only
// characters of the Basic Multilingual Plane can be named here (the escape
// has four digits).
constexpr bool escapesRune(char32_t rune) { return rune == 0x2028 || rune == 0x2029; }

// What a byte that is not part of valid UTF-8 is written as.
inline constexpr std::string_view kInvalidByteEscape = "\\ufffd";

// The decoded form of an invalid byte and of a lone surrogate: U+FFFD.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ---- The kernels ----

// Where a string body ends, or its first fault.
enum class bodyFault : std::uint8_t {
  none,       // At is after the closing quote
  control,    // At is a raw control byte
  badEscape,  // At is the byte after a backslash that escapes nothing
  badHex,     // At is the byte of a \u escape that is not a hex digit
  end,        // the input ended inside the string
};

struct bodyEnd {
  const char* At;
  bodyFault Fault;
};

// A string as decoded: Text is a view of the input when decoding changes
// nothing, else of the scratch buffer; After is past the closing quote.
struct decoded {
  std::string_view Text;
  const char* After;
};

// One implementation of each kernel. All of them give the same results;
// tests and the fuzz target hold each vector one against the byte-by-byte
// one.
struct kernelSet {
  // Scans a string body from `p` (after the opening quote, or any place
  // where no escape is open) for its end or first fault.
  bodyEnd (*ScanBody)(const char* p, const char* end);
  // Decodes the body of a string the scanner accepted, from `p` (after the
  // opening quote): escapes resolved, each invalid byte as U+FFFD.
  decoded (*DecodeBody)(const char* p, const char* end, std::string& scratch);
  // Writes the body of `text` escaped at `out`, which has room for
  // escapedRoom(text.size()); returns the end. `valid`: `text` is known to
  // be valid UTF-8.
  char* (*EscapeBody)(char* out, std::string_view text, bool valid);
  // True when `text` is valid UTF-8.
  bool (*ValidUTF8)(std::string_view text);
};

// The byte-by-byte kernels: the rules above applied one character at a time.
const kernelSet& byteByByte();

// The 32-byte kernels, or null when the processor lacks AVX2.
const kernelSet* vector();

// The kernels this process uses: the vector ones where the processor has
// them. Chosen once.
inline const kernelSet& active() {
  static const kernelSet& chosen = vector() != nullptr ? *vector() : byteByByte();
  return chosen;
}

// Room for a text of `size` bytes escaped, quotes included: each byte
// becomes at most six, and 32 bytes to spare let the vector loops store
// whole blocks.
constexpr std::size_t escapedRoom(std::size_t size) { return 6 * size + 2 + 32; }

}  // namespace json::kernels
