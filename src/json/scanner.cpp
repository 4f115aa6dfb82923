#include "json/scanner.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "json/bytes.hpp"
#include "json/wide.hpp"

namespace json::detail {
namespace {

constexpr std::uint8_t kArray = 0;
constexpr std::uint8_t kObject = 1;

constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr std::uint8_t kSimpleEscape = 1;
constexpr std::uint8_t kUnicodeEscape = 2;

// What may follow a backslash in a string.
constexpr std::array<std::uint8_t, 256> kEscapeClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'})
    table[static_cast<unsigned char>(c)] = kSimpleEscape;
  table['u'] = kUnicodeEscape;
  return table;
}();

// True for hex digits, by table.
constexpr std::array<bool, 256> kIsHex = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = isHex(static_cast<unsigned char>(c));
  return table;
}();

// The byte-level state machine. Nesting lives in `Stack`, never on the call
// stack, so input of any depth costs the same small frame. The position is
// a pointer so that the hot loops (white space, string bodies, arrays of
// strings) work on registers.
class scanner {
 public:
  scanner(std::string_view input, std::size_t pos, scanMode mode)
      : Start(input.data()), P(input.data() + pos), End(input.data() + input.size()), Mode(mode) {}

  text::result<scanResult> run();

 private:
  enum class state { value, key, after, done };

  bool fail(text::error err) {
    Err = std::move(err);
    return false;
  }
  bool syntax(unsigned char c, std::string_view context) { return fail(syntaxError(c, context)); }
  // The input ended inside a value.
  bool endInside() {
    return fail(text::error(Mode == scanMode::stream ? "unexpected EOF" : "unexpected end of JSON input"));
  }
  // The input ended where a number or literal still needs a byte: whole
  // reading judges the blank it imagines after the input.
  bool needByte(std::string_view context) {
    return Mode == scanMode::stream ? endInside() : syntax(' ', context);
  }
  bool atEnd() const { return P >= End; }
  unsigned char cur() const { return static_cast<unsigned char>(*P); }
  void skipSpace() {
    while (P < End && static_cast<unsigned char>(*P) <= ' ' && bytes::isSpace(static_cast<unsigned char>(*P)))
      ++P;
  }
  bool tracked() const { return Stack.size() == 2 && Stack[0] == kObject && Stack[1] == kArray; }

  bool push(std::uint8_t kind);
  void pop();
  bool step(state& s);
  bool stepValue(state& s);
  bool stepOpenObject(state& s);
  bool stepOpenArray(state& s);
  bool stepKey(state& s);
  bool stepAfter(state& s);
  bool stringBody();
  bool fastEscape();
  bool slowEscape();
  bool string() {
    ++P;
    // Most strings end within one bulk search.
    const char* stop = bytes::findStringSpecial<false>(P, End);
    if (stop < End && *stop == '"') {
      P = stop + 1;
      return true;
    }
    P = stop;
    return stringBody();
  }
  bool number();
  bool literal(std::string_view word);
  bool digits(std::string_view context);

  const char* Start;
  const char* P;
  const char* End;
  scanMode Mode;
  std::vector<std::uint8_t> Stack;
  std::size_t Count = 0;  // elements of the tracked array so far
  scanResult Result;
  std::optional<text::error> Err;
};

text::result<scanResult> scanner::run() {
  skipSpace();
  if (atEnd()) {
    if (Mode == scanMode::stream) return text::fail("EOF", text::errorKind::endOfInput);
    return text::fail("unexpected end of JSON input");
  }
  Result.Begin = static_cast<std::size_t>(P - Start);
  state s = state::value;
  while (s != state::done) {
    if (!step(s)) return text::fail(std::move(*Err));
  }
  Result.End = static_cast<std::size_t>(P - Start);
  if (Mode == scanMode::whole) {
    skipSpace();
    if (!atEnd()) return text::fail(syntaxError(cur(), "after top-level value"));
  }
  return std::move(Result);
}

bool scanner::step(state& s) {
  switch (s) {
    case state::value:
      return stepValue(s);
    case state::key:
      return stepKey(s);
    case state::after:
      return stepAfter(s);
    case state::done:
      break;
  }
  return true;
}

bool scanner::push(std::uint8_t kind) {
  if (Stack.size() >= kMaxDepth) return syntax(cur(), "exceeded max depth");
  Stack.push_back(kind);
  if (tracked()) Count = 0;
  return true;
}

void scanner::pop() {
  if (tracked()) Result.ListSizes.push_back(Count);
  Stack.pop_back();
}

// A value must begin at P (white space already skipped).
bool scanner::stepValue(state& s) {
  if (atEnd()) return endInside();
  const unsigned char c = cur();
  s = state::after;
  switch (c) {
    case '{':
      return stepOpenObject(s);
    case '[':
      return stepOpenArray(s);
    case '"':
      return string();
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      if (c == '-' || isDigit(c)) return number();
      return syntax(c, "looking for beginning of value");
  }
}

bool scanner::stepOpenObject(state& s) {
  if (!push(kObject)) return false;
  ++P;
  skipSpace();
  if (atEnd()) return endInside();
  if (cur() == '}') {
    ++P;
    pop();
    s = state::after;
    return true;
  }
  if (cur() != '"') return syntax(cur(), "looking for beginning of object key string");
  s = state::key;
  return true;
}

bool scanner::stepOpenArray(state& s) {
  if (!push(kArray)) return false;
  ++P;
  skipSpace();
  if (atEnd()) return endInside();
  if (cur() == ']') {
    ++P;
    pop();
    s = state::after;
    return true;
  }
  if (tracked()) ++Count;
  s = state::value;
  return true;
}

// A member name begins at P; then ':' and the start of its value.
bool scanner::stepKey(state& s) {
  if (!string()) return false;
  skipSpace();
  if (atEnd()) return endInside();
  if (cur() != ':') return syntax(cur(), "after object key");
  ++P;
  skipSpace();
  s = state::value;
  return true;
}

// A value has just ended: close containers, or go on to the next member or
// element. Strings in an array are taken here directly, so that a long
// list of strings never leaves this loop.
bool scanner::stepAfter(state& s) {
  if (Stack.empty()) {
    s = state::done;
    return true;
  }
  const bool inObject = Stack.back() == kObject;
  const std::size_t counted = inObject || !tracked() ? 0 : 1;
  for (;;) {
    skipSpace();
    if (atEnd()) return endInside();
    const unsigned char c = cur();
    if (c == static_cast<unsigned char>(inObject ? '}' : ']')) {
      ++P;
      pop();
      return true;
    }
    if (c != ',') return syntax(c, inObject ? "after object key:value pair" : "after array element");
    ++P;
    skipSpace();
    if (inObject) break;
    Count += counted;
    if (atEnd() || cur() != '"') {
      s = state::value;
      return true;
    }
    // The loop is bound by memory latency, not work: ask for the bytes a
    // few elements ahead (a hint only; it never faults).
    __builtin_prefetch(P + 1024);
    if (!string()) return false;
  }
  if (atEnd()) return endInside();
  if (cur() != '"') return syntax(cur(), "looking for beginning of object key string");
  s = state::key;
  return true;
}

// The rest of a string after the bulk search stopped at a backslash or a
// control byte (or the end).
bool scanner::stringBody() {
  if (wide::available()) {
    bool closed = false;
    P = wide::skipStringBody(P, End, closed);
    if (closed) return true;
  }
#if defined(__SSE2__)
  // Block by block while far from the end: every escape, quote and control
  // byte of a block is taken from one mask, so dense escapes cost a few bit
  // operations each rather than a new search.
  while (End - P >= 32) {
    __builtin_prefetch(P + 1024);
    const char* block = P;
    unsigned mask = bytes::specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), false);
    const char* next = block + 16;
    while (mask != 0) {
      const char* q = block + __builtin_ctz(mask);
      if (*q != '\\') {
        P = q + 1;
        return *q == '"' ? true : syntax(static_cast<unsigned char>(*q), "in string literal");
      }
      P = q + 1;
      if (!fastEscape()) return slowEscape() && stringBody();
      if (P >= next) break;
      mask &= ~0u << (P - block);
    }
    if (P < next) P = next;
  }
#endif
  for (;;) {
    P = bytes::findStringSpecial<false>(P, End);
    if (atEnd()) return endInside();
    const unsigned char c = cur();
    ++P;
    if (c == '"') return true;
    if (c != '\\') return syntax(c, "in string literal");
    if (End - P >= 5 && fastEscape()) continue;
    if (!slowEscape()) return false;
  }
}

// The escape after a backslash when at least five bytes follow: decided by
// table lookups, so that a text full of mixed escapes does not pay for a
// branch per kind. Returns false to let slowEscape report a fault.
bool scanner::fastEscape() {
  const auto e = static_cast<unsigned char>(P[0]);
  if (kEscapeClass[e] == kSimpleEscape) {
    ++P;
    return true;
  }
  // Hex digits by table and combined without short-circuit: no branch per digit.
  const auto hex = [this](int i) { return static_cast<unsigned>(kIsHex[static_cast<unsigned char>(P[i])]); };
  if (kEscapeClass[e] != kUnicodeEscape || (hex(1) & hex(2) & hex(3) & hex(4)) == 0) return false;
  P += 5;
  return true;
}

// The escape after a backslash, byte by byte, with its messages.
bool scanner::slowEscape() {
  if (atEnd()) return endInside();
  const unsigned char e = cur();
  ++P;
  if (kEscapeClass[e] == kSimpleEscape) return true;
  if (kEscapeClass[e] != kUnicodeEscape) return syntax(e, "in string escape code");
  for (int i = 0; i < 4; ++i, ++P) {
    if (atEnd()) return endInside();
    if (!isHex(cur())) return syntax(cur(), "in \\u hexadecimal character escape");
  }
  return true;
}

// One or more digits are required at P; the context names the place.
bool scanner::digits(std::string_view context) {
  if (atEnd()) return needByte(context);
  if (!isDigit(cur())) return syntax(cur(), context);
  while (!atEnd() && isDigit(cur())) ++P;
  return true;
}

// A number ends at the first byte that cannot continue it; that byte is
// left for the caller.
bool scanner::number() {
  if (cur() == '-') {
    ++P;
    if (atEnd()) return needByte("in numeric literal");
    if (!isDigit(cur())) return syntax(cur(), "in numeric literal");
  }
  if (cur() == '0') {
    ++P;
  } else {
    while (!atEnd() && isDigit(cur())) ++P;
  }
  if (!atEnd() && cur() == '.') {
    ++P;
    if (!digits("after decimal point in numeric literal")) return false;
  }
  if (!atEnd() && (cur() == 'e' || cur() == 'E')) {
    ++P;
    if (!atEnd() && (cur() == '+' || cur() == '-')) ++P;
    if (!digits("in exponent of numeric literal")) return false;
  }
  return true;
}

bool scanner::literal(std::string_view word) {
  ++P;
  for (std::size_t i = 1; i < word.size(); ++i, ++P) {
    if (!atEnd() && cur() == static_cast<unsigned char>(word[i])) continue;
    std::string context = "in literal ";
    context.append(word).append(" (expecting '").append(1, word[i]).append("')");
    if (atEnd()) return needByte(context);
    return syntax(cur(), context);
  }
  return true;
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string quoteByte(unsigned char c) {
  std::string out = "'";
  if (c == '\'') {
    out += "\\'";
  } else if (c == '\\') {
    out += "\\\\";
  } else if ((c >= 0x20 && c <= 0x7E)) {
    out += static_cast<char>(c);
  } else if (c >= 0xA1 && c != 0xAD) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c >= 0x07 && c <= 0x0D) {
    static constexpr char kNames[] = "abtnvfr";
    out += '\\';
    out += kNames[c - 0x07];
  } else if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  } else {
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  out += '\'';
  return out;
}

text::error syntaxError(unsigned char c, std::string_view context) {
  std::string message = "invalid character ";
  message.append(quoteByte(c)).append(" ").append(context);
  return text::error(std::move(message));
}

text::result<scanResult> scan(std::string_view input, std::size_t pos, scanMode mode) {
  scanner s(input, pos, mode);
  return s.run();
}

}  // namespace json::detail
