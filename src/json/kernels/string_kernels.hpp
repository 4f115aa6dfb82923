#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ---- Byte classes ----

// Inside a string body: the bytes that end a run of plain ones.
constexpr bool stopsScan(unsigned char c) { return c == '"' || c == '\\' || isControl(c); }

// The bytes the decoder looks at in a body the scanner accepted: where it
// ends or an escape begins, and every byte beyond ASCII, which may not be
// valid UTF-8.
constexpr bool stopsDecode(unsigned char c) { return stopsScan(c) || c >= 0x80; }

// ASCII characters that escaping changes.
constexpr bool escapedAscii(unsigned char c) { return c < 0x80 && asciiEscape(c).Size != 1; }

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

// ---- Short strings, inline ----
//
// Most strings are short (member names, methods). The calls below look at
// such a string 16 bytes at once where the caller stands, and leave the
// rest to the kernels. On 8 MB of the shape of (a) of bench/json_bench.py
// (380 thousand short methods), the dry run took 202 million instructions
// (callgrind) with a kernel call per string to scan, decode and escape it
// (70 million of them in and around those calls), and 168 million with
// the looks.
// Each look tests one of the byte classes above, taken apart at compile
// time into what SSE2 compares cheaply: every byte below a bound, a few
// single bytes, and maybe every byte from 0x80 up. The reference tests and
// the fuzz target hold the calls with these looks against the byte-by-byte
// kernels.

// A byte class as bytes below `Below`, the bytes `Exact[0..Count)`, and,
// when `High`, the bytes from 0x80 up.
struct splitClass {
  unsigned char Below = 0;
  bool High = false;
  std::array<unsigned char, 8> Exact{};
  std::size_t Count = 0;
};

// `rule` split up; a class that does not split this way does not compile.
template <typename Rule>
consteval splitClass splitOf(Rule rule) {
  splitClass split;
  while (split.Below < 0x80 && rule(split.Below)) ++split.Below;
  split.High = rule(0x80);
  for (unsigned c = split.Below; c < 0x80; ++c) {
    if (!rule(static_cast<unsigned char>(c))) continue;
    if (split.Count == split.Exact.size()) throw "too many single bytes";
    split.Exact[split.Count++] = static_cast<unsigned char>(c);
  }
  for (unsigned c = 0x80; c < 0x100; ++c) {
    if (rule(static_cast<unsigned char>(c)) != split.High) throw "bytes from 0x80 up differ";
  }
  return split;
}

inline constexpr splitClass kScanStopSplit = splitOf(stopsScan);
inline constexpr splitClass kDecodeStopSplit = splitOf(stopsDecode);
inline constexpr splitClass kEscapeLookSplit =
    splitOf([](unsigned char c) { return c >= 0x80 || escapedAscii(c); });

#if defined(__SSE2__)
// Bit i set where byte i of `v` is in the class.
template <splitClass Class>
inline unsigned classMask(__m128i v) {
  __m128i hit = _mm_setzero_si128();
  if constexpr (Class.Below > 0) {
    hit = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(Class.Below - 1))), v);
  }
  for (std::size_t k = 0; k < Class.Count; ++k) {
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(Class.Exact[k]))));
  }
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
  if constexpr (Class.High) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
  return mask;
}

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// Where the string body at `p` ends when its closing quote is among its
// first 16 bytes with nothing to look at before it; else null.
inline const char* shortBodyEnd([[maybe_unused]] const char* p, [[maybe_unused]] const char* end) {
#if defined(__SSE2__)
  if (end - p < 16) return nullptr;
  const unsigned stops = classMask<kScanStopSplit>(load16(p));
  if (stops != 0 && p[__builtin_ctz(stops)] == '"') return p + __builtin_ctz(stops) + 1;
#endif
  return nullptr;
}

// The closing quote of the string body at `p` when it is among its first
// 16 bytes and only ASCII that decoding keeps comes before it, so that the
// body decodes to itself; else null.
inline const char* shortPlainQuote([[maybe_unused]] const char* p, [[maybe_unused]] const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const unsigned stops = classMask<kDecodeStopSplit>(load16(p));
    if (stops != 0 && p[__builtin_ctz(stops)] == '"') return p + __builtin_ctz(stops);
  }
#endif
  return nullptr;
}

// Writes `text` escaped at `out` when it has 8 to 32 bytes, all ASCII that
// escaping keeps (two overlapping loads and stores); returns the end, or
// null when it does not.
inline char* shortEscaped([[maybe_unused]] char* out, [[maybe_unused]] std::string_view text) {
#if defined(__SSE2__)
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n < 8 || n > 32) return nullptr;
  if (n <= 16) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    const __m128i both = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
    if (classMask<kEscapeLookSplit>(both) != 0) return nullptr;
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
    return out + n;
  }
  const __m128i head = load16(p);
  const __m128i tail = load16(p + n - 16);
  if ((classMask<kEscapeLookSplit>(head) | classMask<kEscapeLookSplit>(tail)) != 0) return nullptr;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), tail);
  return out + n;
#else
  return nullptr;
#endif
}

// What the reader and the writers call: the short look, then the kernel.
inline bodyEnd scanBody(const kernelSet& kernels, const char* p, const char* end) {
  if (const char* after = shortBodyEnd(p, end)) return {after, bodyFault::none};
  return kernels.ScanBody(p, end);
}

inline decoded decodeBody(const kernelSet& kernels, const char* p, const char* end, std::string& scratch) {
  if (const char* quote = shortPlainQuote(p, end))
    return {{p, static_cast<std::size_t>(quote - p)}, quote + 1};
  return kernels.DecodeBody(p, end, scratch);
}

inline char* escapeBody(const kernelSet& kernels, char* out, std::string_view text, bool valid) {
  if (char* written = shortEscaped(out, text)) return written;
  return kernels.EscapeBody(out, text, valid);
}

}  // namespace json::kernels
