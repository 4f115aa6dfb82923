#include "json/binder.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "json/bytes.hpp"
#include "json/walk.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/trim.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace json::detail {
namespace {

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
         const std::shared_ptr<std::string>& document)
      : In(input),
        Pos(scanned.Begin),
        Sizes(scanned.ListSizes),
        Target(target),
        Mode(mode),
        Document(document),
        Writable(document ? document->data() : nullptr) {}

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
  bool bindElement(textList& list, std::size_t i, const field& f);
  std::string_view placed(std::size_t body, std::string_view value);

  std::string_view In;
  std::size_t Pos;
  const std::vector<std::size_t>& Sizes;
  std::size_t NextSize = 0;
  const record& Target;
  bindMode Mode;
  const std::shared_ptr<std::string>& Document;
  char* Writable;  // the document's bytes, or null
  std::string Scratch;
  std::optional<text::error> First;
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
    const std::string_view name = decodedView(In, Pos, Scratch);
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
  // A later member for the same field (or any value but a list of texts)
  // leaves the note unclean: the check then walks the list itself.
  if (f.Trim != nullptr)
    *f.Trim = trimNote{.Bindings = f.Trim->Bindings + 1, .Clean = false, .FirstEmpty = std::nullopt};
  const char c = In[Pos];
  if (c == 'n') {
    if (f.List != nullptr) f.List->reset();
    Pos += 4;
    return;
  }
  if (f.Text != nullptr && c == '"') {
    const std::string_view value = decodedView(In, Pos, Scratch);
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

// Binds element by element over what the list held, then cuts it to the
// array's length.
void binder::bindList(const field& f) {
  std::optional<textList>& list = *f.List;
  const std::size_t size = Sizes[NextSize++];
  bool texts = true;
  if (!list) list.emplace();
  list->reserve(size);
  if (Document) list->keep(Document);
  ++Pos;
  skipSpace();
  std::size_t i = 0;
  if (In[Pos] == ']') {
    ++Pos;
  } else {
    for (;; ++i) {
      __builtin_prefetch(In.data() + Pos + 1024);  // memory latency, not work, bounds this loop
      texts &= bindElement(*list, i, f);
      skipSpace();
      if (In[Pos++] == ']') break;
      skipSpace();
    }
    ++i;
  }
  list->resize(i);
  if (f.Trim != nullptr) f.Trim->Clean = texts && f.Trim->Bindings == 1;
}

// Where a decoded string `value` whose body began at `body` is kept: in the
// document when it is there already or fits in the place of its escaped
// form (the binder has passed those bytes and never reads them again), else
// nowhere (empty data) and the list copies it.
std::string_view binder::placed(std::size_t body, std::string_view value) {
  if (Writable == nullptr) return {};
  if (value.data() == In.data() + body) return value;
  const std::size_t room = Pos - 1 - body;  // Pos is past the closing quote
  if (value.size() > room) return {};       // invalid bytes grew into U+FFFD
  std::memcpy(Writable + body, value.data(), value.size());
  return {In.data() + body, value.size()};
}

// False when the element is not a text (null keeps what the list held).
bool binder::bindElement(textList& list, std::size_t i, const field& f) {
  const char c = In[Pos];
  if (c == '"') {
    const std::size_t body = Pos + 1;
    std::string_view value = decodedView(In, Pos, Scratch);
    const std::string_view kept = placed(body, value);
    if (kept.data() != nullptr) value = kept;
    if (f.Trim != nullptr) {
      // Trimmed while the text is at hand: the check then needs no walk.
      value = text::trim(value);
      if (value.empty() && !f.Trim->FirstEmpty) f.Trim->FirstEmpty = i;
    }
    list.putDecoded(i, value, kept.data() != nullptr);
    return true;
  }
  if (i >= list.size()) list.push({});
  if (c != 'n') mismatch(c, f.Name, "text");
  Pos = skipValue(In, Pos);
  return false;
}

}  // namespace

text::status bind(std::string_view input, const scanResult& scanned, const record& target, bindMode mode,
                  const std::shared_ptr<std::string>& document) {
  binder b(input, scanned, target, mode, document);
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
