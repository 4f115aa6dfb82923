#include "json/scanner.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "json/kernels/string_kernels.hpp"
#include "json/skip.hpp"

namespace json::detail {
namespace {

constexpr std::uint8_t kArray = 0;
constexpr std::uint8_t kObject = 1;

constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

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
    while (P < End && static_cast<unsigned char>(*P) <= ' ' && isSpace(static_cast<unsigned char>(*P))) ++P;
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
  // A string begins at P. Most end within their first 16 bytes and are
  // settled here, in the loop that met them.
  bool string() {
    if (const char* after = kernels::shortBodyEnd(P + 1, End)) {
      P = after;
      return true;
    }
    return longString();
  }
  bool longString();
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
  const kernels::kernelSet& Kernels = kernels::active();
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

// A string begins at P; the kernel finds its end or its first fault.
bool scanner::longString() {
  const kernels::bodyEnd body = Kernels.ScanBody(P + 1, End);
  P = body.At;
  switch (body.Fault) {
    case kernels::bodyFault::none:
      return true;
    case kernels::bodyFault::control:
      return syntax(cur(), "in string literal");
    case kernels::bodyFault::badEscape:
      return syntax(cur(), "in string escape code");
    case kernels::bodyFault::badHex:
      return syntax(cur(), "in \\u hexadecimal character escape");
    case kernels::bodyFault::end:
      break;
  }
  return endInside();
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
