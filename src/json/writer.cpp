#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "json/bytes.hpp"
#include "json/escape.hpp"
#include "json/json.hpp"
#include "json/wide.hpp"

namespace json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Per byte: 0 = copied as it is, 1 = written as an escape, 2 = the start
// of a multi-byte sequence (checked for validity and for U+2028/U+2029).
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 1;
  for (char c : {'"', '\\', '<', '>', '&'}) table[static_cast<unsigned char>(c)] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = 2;
  return table;
}();

// The letter of a two-character escape (\n, \", ...); 0 where the byte is
// written as \u00XX instead.
constexpr std::array<char, 256> kShortEscape = [] {
  std::array<char, 256> table{};
  const std::pair<char, char> pairs[] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                                         {'\n', 'n'}, {'\f', 'f'},  {'\r', 'r'}};
  for (auto [byte, letter] : pairs) table[static_cast<unsigned char>(byte)] = letter;
  return table;
}();

char* putEscape(char* out, unsigned char c) {
  out[0] = '\\';
  if (const char letter = kShortEscape[c]; letter != 0) {
    out[1] = letter;
    return out + 2;
  }
  std::memcpy(out + 1, "u00", 3);
  out[4] = kHexDigits[c >> 4];
  out[5] = kHexDigits[c & 0xF];
  return out + 6;
}

// Writes the non-ASCII character at `p`: valid ones as they are, U+2028 and
// U+2029 and each invalid byte as escapes. Returns the input position after
// it; `out` moves past what was written.
const char* putHigh(char*& out, const char* p, const char* end) {
  const std::size_t n = bytes::sequenceLength(p, end);
  if (n == 0) {
    std::memcpy(out, "\\ufffd", 6);
    out += 6;
    return p + 1;
  }
  if (n == 3 && static_cast<unsigned char>(p[0]) == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
      (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
    std::memcpy(out, static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
    out += 6;
    return p + 3;
  }
  // A fixed-size copy is one store; the room estimate covers the excess.
  if (end - p >= 4) {
    std::memcpy(out, p, 4);
  } else {
    std::memcpy(out, p, n);
  }
  out += n;
  return p + n;
}

// Writes the character at `p` that needs a look (class 1 or 2).
const char* putSpecial(char*& out, const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  if (kClass[c] == 2) return putHigh(out, p, end);
  if (c == '<' || c == '>' || c == '&') {
    std::memcpy(out, c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026", 6);
    out += 6;
  } else {
    out = putEscape(out, c);
  }
  return p + 1;
}

#if defined(__SSE2__)
// Writes the 16 bytes at `from` (at least 48 remain before `end`): the
// characters that need a look come from one mask, and plain stretches are
// stored as whole blocks, keeping only their length. Returns where the next
// block starts.
const char* putBlock(char*& out, const char* from, const char* end) {
  const char* p = from;
  unsigned extra = 0;
  unsigned mask = bytes::validBlock(from, extra) ? bytes::validWriterMask(from) : bytes::writerMask(from);
  while (mask != 0) {
    const char* q = from + __builtin_ctz(mask);
    std::memcpy(out, p, 16);
    out += q - p;
    p = putSpecial(out, q, end);
    if (p >= from + 16) return p;
    mask &= ~0u << (p - from);
  }
  // The rest of the block, and the end of a character that reaches past it.
  std::memcpy(out, p, 32);
  out += from + 16 + extra - p;
  return from + 16 + extra;
}
#endif

// The string's body without the wide paths: block by block where SSE2 is,
// else byte by byte.
char* putBodyNarrow(char* out, const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 48) p = putBlock(out, p, end);
#endif
  while (p < end) {
    if (kClass[static_cast<unsigned char>(*p)] == 0) {
      *out++ = *p++;
    } else {
      p = putSpecial(out, p, end);
    }
  }
  return out;
}

// Writes the body of a string (no quotes) at `out`, which has room for
// maxEscapedSize(size) bytes; returns the end of what was written.
// `valid`: the text is known to be valid UTF-8.
char* putBody(char* out, const char* p, std::size_t size, bool valid) {
  // Longer texts that are valid UTF-8 need a look only at ASCII bytes and
  // at E2 (U+2028, U+2029): 32 bytes at a time where the processor can.
  if (size >= 32 && wide::available() && (valid || wide::validUTF8(p, size))) {
    return wide::escapeValid(out, p, size);
  }
  return putBodyNarrow(out, p, p + size);
}

// Writes `value` as a JSON string at `out`, which has room for
// maxEscapedSize(value.size()) bytes; returns the end of what was written.
// `valid`: the text is known to be valid UTF-8.
char* putString(char* out, std::string_view value, bool valid) {
  const char* p = value.data();
  const char* end = p + value.size();
  *out++ = '"';
  // A short plain text (most names and methods) in two overlapping words.
  if (value.size() >= 8 && value.size() <= 16) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, end - 8, 8);
    if (bytes::plainWord(head) && bytes::plainWord(tail)) {
      std::memcpy(out, &head, 8);
      std::memcpy(out + value.size() - 8, &tail, 8);
      out += value.size();
      *out++ = '"';
      return out;
    }
  }
  out = putBody(out, p, value.size(), valid);
  *out++ = '"';
  return out;
}

// A text longer than this is written by the indented writer in slices of
// about this size, so that its room is never six times a large text.
constexpr std::size_t kSlice = 1 << 16;

// Where to end a slice of `value` near `at` without splitting a character:
// at the start of one, at most three bytes back. Where four continuation
// bytes stand in a row, no character spans `at`, and it stays.
std::size_t sliceEnd(std::string_view value, std::size_t at) {
  for (std::size_t cut = at; cut > at - 4; --cut) {
    if ((static_cast<unsigned char>(value[cut]) & 0xC0) != 0x80) return cut;
  }
  return at;
}

void appendText(std::string& out, std::string_view value, bool valid) {
  const std::size_t used = out.size();
  out.resize_and_overwrite(used + detail::maxEscapedSize(value.size()), [&](char* data, std::size_t) {
    return static_cast<std::size_t>(putString(data + used, value, valid) - data);
  });
}

void appendList(std::string& out, const std::optional<textList>& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i != 0) out += ',';
    appendText(out, (*list)[i], list->validUTF8());
  }
  out += ']';
}

// Builds the indented form piece by piece, handing a piece on whenever the
// buffer passes `Chunk` bytes, so that a large record is never held twice.
// The buffer is written through a pointer; a long text goes in slice by
// slice, so the buffer stays near `Chunk` bytes whatever the record holds.
class indentWriter {
 public:
  indentWriter(const sink& emit, std::size_t chunk)
      : Emit(emit), Chunk(chunk), Buffer(std::min<std::size_t>(chunk, 1 << 16) + 64, '\0') {}

  void write(std::span<const outField> fields) {
    if (fields.empty()) {
      put("{}");
    } else {
      put("{");
      for (std::size_t i = 0; i < fields.size(); ++i) {
        put(i == 0 ? std::string_view("\n  ") : std::string_view(",\n  "));
        putQuoted(fields[i].Name, false);
        put(": ");
        if (fields[i].Text != nullptr) {
          putQuoted(*fields[i].Text, false);
        } else {
          writeList(*fields[i].List);
        }
      }
      put("\n}");
    }
    Emit(std::string_view(Buffer.data(), Used), true);
  }

 private:
  char* room(std::size_t n) {
    if (Buffer.size() - Used < n) Buffer.resize(std::max(Buffer.size() * 2, Used + n));
    return Buffer.data() + Used;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    Used += text.size();
  }
  void handOnIfFull() {
    if (Used < Chunk) return;
    Emit(std::string_view(Buffer.data(), Used), false);
    Used = 0;
  }

  void putQuoted(std::string_view value, bool valid) {
    if (value.size() > kSlice) {
      putLong(value, valid);
      return;
    }
    char* out = room(detail::maxEscapedSize(value.size()));
    Used = static_cast<std::size_t>(putString(out, value, valid) - Buffer.data());
  }

  // A long text slice by slice, each cut at the start of a character: the
  // escaping of a character never depends on the bytes after it, so the
  // slices together are written as the whole text would be.
  void putLong(std::string_view value, bool valid) {
    put("\"");
    while (!value.empty()) {
      const std::size_t size = value.size() > kSlice ? sliceEnd(value, kSlice) : value.size();
      char* out = room(detail::maxEscapedSize(size));
      Used = static_cast<std::size_t>(putBody(out, value.data(), size, valid) - Buffer.data());
      value.remove_prefix(size);
      handOnIfFull();
    }
    put("\"");
  }

  void writeList(const std::optional<textList>& list) {
    if (!list || list->empty()) {
      put(list ? "[]" : "null");
      return;
    }
    put("[");
    const bool valid = list->validUTF8();
    for (std::size_t i = 0; i < list->size(); ++i) {
      // Ask early for the elements ahead: a long list waits on memory.
      if (i + 16 < list->size()) __builtin_prefetch((*list)[i + 16].data());
      const std::string_view item = (*list)[i];
      if (item.size() > kSlice) {
        put(i == 0 ? std::string_view("\n    ") : std::string_view(",\n    "));
        putLong(item, valid);
        handOnIfFull();
        continue;
      }
      // The line break and indentation before an element as one 8-byte
      // store (the room estimate covers the excess), then the element.
      char* out = room(8 + detail::maxEscapedSize(item.size()));
      std::memcpy(out, i == 0 ? "\n        " : ",\n       ", 8);
      out += i == 0 ? 5 : 6;
      Used = static_cast<std::size_t>(putString(out, item, valid) - Buffer.data());
      handOnIfFull();
    }
    put("\n  ]");
  }

  const sink& Emit;
  std::size_t Chunk;
  std::string Buffer;
  std::size_t Used = 0;
};

}  // namespace

namespace detail {

// Each byte becomes at most six ("\u001b", "\ufffd"); the 32 spare bytes
// let the writer store whole blocks.
std::size_t maxEscapedSize(std::size_t size) { return 6 * size + 2 + 32; }

char* putStringNarrow(char* out, std::string_view value) {
  *out++ = '"';
  out = putBodyNarrow(out, value.data(), value.data() + value.size());
  *out++ = '"';
  return out;
}

}  // namespace detail

void appendString(std::string& out, std::string_view value) { appendText(out, value, false); }

std::string compact(std::span<const outField> fields) {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ',';
    appendString(out, fields[i].Name);
    out += ':';
    if (fields[i].Text != nullptr) {
      appendString(out, *fields[i].Text);
    } else {
      appendList(out, *fields[i].List);
    }
  }
  out += '}';
  return out;
}

void writeIndented(std::span<const outField> fields, const sink& emit, std::size_t chunk) {
  indentWriter writer(emit, chunk);
  writer.write(fields);
}

std::string indented(std::span<const outField> fields) {
  std::string out;
  writeIndented(
      fields, [&out](std::string_view piece, bool) { out.append(piece); }, std::string::npos);
  return out;
}

}  // namespace json
