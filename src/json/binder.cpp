#include "json/binder.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "json/kernels/string_kernels.hpp"
#include "json/number_range.hpp"
#include "json/skip.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace json::detail {
namespace {

// The kind of the value beginning with byte `c`, as named in type-mismatch
// messages.
std::string_view kindName(char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

// Equal under simple case folding, character by character. Both texts are
// valid UTF-8 (names come out of the decoder).
bool foldEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb && text::lowerASCII(a[i]) != text::lowerASCII(b[j])) return false;
      ++i;
      ++j;
      continue;
    }
    const text::decodedRune ra = text::decodeRune(a.substr(i));
    const text::decodedRune rb = text::decodeRune(b.substr(j));
    if (text::foldKey(ra.Rune) != text::foldKey(rb.Rune)) return false;
    i += ra.Size;
    j += rb.Size;
  }
  return i == a.size() && j == b.size();
}

class binder {
 public:
  binder(std::string_view input, const scanResult& scanned, const record& target, bindMode mode,
         const std::shared_ptr<const void>& document, char* writable)
      : In(input),
        Pos(scanned.Begin),
        Sizes(scanned.ListSizes),
        Target(target),
        Mode(mode),
        Document(document),
        Writable(document ? writable : nullptr) {}

  text::status run();

 private:
  void note(std::string message) {
    if (!First) First.emplace(std::move(message));
  }
  void mismatch(char found, std::string_view place, std::string_view expected);
  void skip();
  // Inside a value the scanner accepted, every byte up to the space that
  // stands outside a string is white space.
  void skipSpace() {
    while (static_cast<unsigned char>(In[Pos]) <= ' ') ++Pos;
  }
  void bindObject();
  const field* match(std::string_view name) const;
  void bindMember(const field& f);
  void bindList(const field& f);
  void bindElement(listBuilder& list, std::size_t i, const field& f);
  // Inline in the loops that call it: the short look then costs no call.
  [[gnu::always_inline]] std::string_view decodeString();
  bool placed(std::size_t body, std::string_view& value);

  std::string_view In;
  std::size_t Pos;
  const std::vector<std::size_t>& Sizes;
  std::size_t NextSize = 0;
  const record& Target;
  bindMode Mode;
  const std::shared_ptr<const void>& Document;
  char* Writable;  // the document's bytes, or null
  std::string Scratch;
  std::optional<text::error> First;
  const kernels::kernelSet& Kernels = kernels::active();
};

text::status binder::run() {
  const char c = In[Pos];
  if (c == '{') {
    bindObject();
  } else if (c != 'n') {
    std::string message = "json: cannot unmarshal ";
    message.append(kindName(c)).append(" into value of type ").append(Target.Name);
    note(std::move(message));
  }
  if (First) return text::fail(std::move(*First));
  return {};
}

void binder::mismatch(char found, std::string_view place, std::string_view expected) {
  if (First) return;
  std::string message = "json: cannot unmarshal ";
  message.append(kindName(found)).append(" into field ").append(Target.Name).append(".");
  message.append(place).append(" of type ").append(expected);
  note(std::move(message));
}

// Skips a member value; an array here is one the scanner counted.
void binder::skip() {
  if (In[Pos] == '[') ++NextSize;
  Pos = skipValue(In, Pos);
}

const field* binder::match(std::string_view name) const {
  for (const field& f : Target.Fields) {
    if (f.Name == name) return &f;
  }
  for (const field& f : Target.Fields) {
    if (foldEqual(f.Name, name)) return &f;
  }
  return nullptr;
}

void binder::bindObject() {
  ++Pos;
  skipSpace();
  if (In[Pos] == '}') return;
  for (;;) {
    const std::string_view name = decodeString();
    const field* f = match(name);
    if (f == nullptr && Mode == bindMode::strict && !First) {
      note("json: unknown field " + text::quote(name));
    }
    skipSpace();
    ++Pos;  // ':'
    skipSpace();
    if (f == nullptr) {
      skip();
    } else {
      bindMember(*f);
    }
    skipSpace();
    if (In[Pos++] == '}') return;
    skipSpace();
  }
}

void binder::bindMember(const field& f) {
  const char c = In[Pos];
  if (c == 'n') {
    if (f.List != nullptr) f.List->reset();
    Pos += 4;
    return;
  }
  if (f.Text != nullptr && c == '"') {
    const std::string_view value = decodeString();
    f.Text->assign(value.data(), value.size());
    return;
  }
  if (f.List != nullptr && c == '[') {
    bindList(f);
    return;
  }
  mismatch(c, f.Name, f.Text != nullptr ? "text" : "list of texts");
  skip();
}

// The string at Pos, decoded; Pos moves past it. The view is of the input
// or of Scratch, which the next call overwrites.
// The short look comes first here, not through kernels::decodeBody: its
// view is then made in registers, where the struct that decodeBody returns
// was written to the stack and read back at once, a stalled load that took
// a third of the binding of (a) in bench/json_bench.py.
inline std::string_view binder::decodeString() {
  const char* body = In.data() + Pos + 1;
  const char* end = In.data() + In.size();
  if (const char* quote = kernels::shortPlainQuote(body, end)) {
    Pos = static_cast<std::size_t>(quote + 1 - In.data());
    return {body, static_cast<std::size_t>(quote - body)};
  }
  const kernels::decoded d = Kernels.DecodeBody(body, end, Scratch);
  Pos = static_cast<std::size_t>(d.After - In.data());
  return d.Text;
}

// Binds element by element over what the list held, then cuts it to the
// array's length.
void binder::bindList(const field& f) {
  listBuilder list(*f.List, Sizes[NextSize++], Document);
  ++Pos;
  skipSpace();
  std::size_t i = 0;
  if (In[Pos] == ']') {
    ++Pos;
  } else {
    for (;; ++i) {
      __builtin_prefetch(In.data() + Pos + 1024);  // memory latency, not work, bounds this loop
      bindElement(list, i, f);
      skipSpace();
      if (In[Pos++] == ']') break;
      skipSpace();
    }
    ++i;
  }
  list.resize(i);
  *f.List = list.finish();
}

// Whether the decoded string `value` whose body began at `body` can stay
// in the document: where it is already, or copied over its escaped form,
// which is never shorter except where invalid bytes grew into U+FFFD (the
// binder has passed those bytes and never reads them again). This keeps a
// list of texts with escapes from needing memory of its own: reading (b) of
// bench/json_bench.py peaks at 1.12x the file's size with it, and at 1.96x
// when each text is copied.
bool binder::placed(std::size_t body, std::string_view& value) {
  if (Writable == nullptr) return false;
  if (value.data() == In.data() + body) return true;
  const std::size_t room = Pos - 1 - body;  // Pos is past the closing quote
  if (value.size() > room) return false;
  std::memcpy(Writable + body, value.data(), value.size());
  value = {In.data() + body, value.size()};
  return true;
}

// A string sets position `i`; null keeps what the list held there.
void binder::bindElement(listBuilder& list, std::size_t i, const field& f) {
  const char c = In[Pos];
  if (c == '"') {
    const std::size_t body = Pos + 1;
    std::string_view value = decodeString();
    const bool inDocument = placed(body, value);
    list.set(i, value, inDocument);
    return;
  }
  if (i >= list.size()) list.resize(i + 1);
  if (c != 'n') mismatch(c, f.Name, "text");
  Pos = skipValue(In, Pos);
}

}  // namespace

text::status bind(std::string_view input, const scanResult& scanned, const record& target, bindMode mode,
                  const std::shared_ptr<const void>& document, char* writable) {
  binder b(input, scanned, target, mode, document, writable);
  return b.run();
}

text::status checkGeneric(std::string_view input, const scanResult& scanned) {
  std::size_t pos = scanned.Begin;
  while (pos < scanned.End) {
    const char c = input[pos];
    if (c == '"') {
      pos = skipString(input, pos);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // A number at the top level of a stream may be followed by anything.
      const std::size_t end = std::min(skipAtom(input, pos), scanned.End);
      const std::string_view token = input.substr(pos, end - pos);
      if (exceedsDouble(token)) {
        std::string message = "json: cannot unmarshal number ";
        message.append(token).append(" into value of type double");
        return text::fail(std::move(message));
      }
      pos = end;
    } else {
      ++pos;
    }
  }
  return {};
}

}  // namespace json::detail
