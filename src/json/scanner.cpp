#include "json/scanner.hpp"

#include <cstdint>
#include <optional>

#include "json/bytes.hpp"

namespace json::detail {
namespace {

constexpr std::uint8_t kArray = 0;
constexpr std::uint8_t kObject = 1;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte-level state machine. Nesting lives in `Stack`, never on the call
// stack, so input of any depth costs the same small frame.
class scanner {
 public:
  scanner(std::string_view input, std::size_t pos, scanMode mode) : In(input), Pos(pos), Mode(mode) {}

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
  bool atEnd() const { return Pos >= In.size(); }
  unsigned char cur() const { return static_cast<unsigned char>(In[Pos]); }
  void skipSpace() { Pos = bytes::skipSpace(In, Pos); }
  bool tracked() const { return Stack.size() == 2 && Stack[0] == kObject && Stack[1] == kArray; }

  bool push(std::uint8_t kind);
  void pop();
  bool step(state& s);
  bool stepValue(state& s);
  bool stepOpenObject(state& s);
  bool stepOpenArray(state& s);
  bool stepKey(state& s);
  bool stepAfter(state& s);
  bool string();
  bool number();
  bool literal(std::string_view word);
  bool digits(std::string_view context);

  std::string_view In;
  std::size_t Pos;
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
  Result.Begin = Pos;
  state s = state::value;
  while (s != state::done) {
    if (!step(s)) return text::fail(std::move(*Err));
  }
  Result.End = Pos;
  if (Mode == scanMode::whole) {
    skipSpace();
    if (!atEnd()) return text::fail(syntaxError(cur(), "after top-level value"));
  }
  return std::move(Result);
}

bool scanner::step(state& s) {
  switch (s) {
    case state::value: return stepValue(s);
    case state::key: return stepKey(s);
    case state::after: return stepAfter(s);
    case state::done: break;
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

// A value must begin at Pos (white space already skipped).
bool scanner::stepValue(state& s) {
  if (atEnd()) return endInside();
  const unsigned char c = cur();
  s = state::after;
  switch (c) {
    case '{': return stepOpenObject(s);
    case '[': return stepOpenArray(s);
    case '"': return string();
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default:
      if (c == '-' || isDigit(c)) return number();
      return syntax(c, "looking for beginning of value");
  }
}

bool scanner::stepOpenObject(state& s) {
  if (!push(kObject)) return false;
  ++Pos;
  skipSpace();
  if (atEnd()) return endInside();
  if (cur() == '}') {
    ++Pos;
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
  ++Pos;
  skipSpace();
  if (atEnd()) return endInside();
  if (cur() == ']') {
    ++Pos;
    pop();
    s = state::after;
    return true;
  }
  if (tracked()) ++Count;
  s = state::value;
  return true;
}

// A member name begins at Pos; then ':' and the start of its value.
bool scanner::stepKey(state& s) {
  if (!string()) return false;
  skipSpace();
  if (atEnd()) return endInside();
  if (cur() != ':') return syntax(cur(), "after object key");
  ++Pos;
  skipSpace();
  s = state::value;
  return true;
}

// A value has just ended: close containers, or go on to the next member or
// element.
bool scanner::stepAfter(state& s) {
  if (Stack.empty()) {
    s = state::done;
    return true;
  }
  skipSpace();
  if (atEnd()) return endInside();
  const unsigned char c = cur();
  const bool inObject = Stack.back() == kObject;
  if (c == (inObject ? '}' : ']')) {
    ++Pos;
    pop();
    return true;
  }
  if (c != ',') return syntax(c, inObject ? "after object key:value pair" : "after array element");
  ++Pos;
  skipSpace();
  if (!inObject) {
    if (tracked()) ++Count;
    s = state::value;
    return true;
  }
  if (atEnd()) return endInside();
  if (cur() != '"') return syntax(cur(), "looking for beginning of object key string");
  s = state::key;
  return true;
}

// A string starting at the quotation mark at Pos. Plain bytes are skipped
// in bulk; only quotes, backslashes and control bytes stop the search.
bool scanner::string() {
  ++Pos;
  for (;;) {
    Pos = bytes::findStringSpecial(In, Pos, false);
    if (atEnd()) return endInside();
    const unsigned char c = cur();
    ++Pos;
    if (c == '"') return true;
    if (c != '\\') return syntax(c, "in string literal");
    if (atEnd()) return endInside();
    const unsigned char e = cur();
    ++Pos;
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u':
        for (int i = 0; i < 4; ++i, ++Pos) {
          if (atEnd()) return endInside();
          if (!isHex(cur())) return syntax(cur(), "in \\u hexadecimal character escape");
        }
        break;
      default: return syntax(e, "in string escape code");
    }
  }
}

// One or more digits are required at Pos; the context names the place.
bool scanner::digits(std::string_view context) {
  if (atEnd()) return needByte(context);
  if (!isDigit(cur())) return syntax(cur(), context);
  while (!atEnd() && isDigit(cur())) ++Pos;
  return true;
}

// A number ends at the first byte that cannot continue it; that byte is
// left for the caller.
bool scanner::number() {
  if (cur() == '-') {
    ++Pos;
    if (atEnd()) return needByte("in numeric literal");
    if (!isDigit(cur())) return syntax(cur(), "in numeric literal");
  }
  if (cur() == '0') {
    ++Pos;
  } else {
    while (!atEnd() && isDigit(cur())) ++Pos;
  }
  if (!atEnd() && cur() == '.') {
    ++Pos;
    if (!digits("after decimal point in numeric literal")) return false;
  }
  if (!atEnd() && (cur() == 'e' || cur() == 'E')) {
    ++Pos;
    if (!atEnd() && (cur() == '+' || cur() == '-')) ++Pos;
    if (!digits("in exponent of numeric literal")) return false;
  }
  return true;
}

bool scanner::literal(std::string_view word) {
  ++Pos;
  for (std::size_t i = 1; i < word.size(); ++i, ++Pos) {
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
