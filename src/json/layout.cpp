#include "json/layout.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "json/json.hpp"
#include "json/scanner.hpp"
#include "json/skip.hpp"

namespace json {
namespace detail {
namespace {

// Where to end a slice of `value` near `at` without splitting a character:
// at the start of one, at most three bytes back. Where four continuation
// bytes stand in a row, no character spans `at`, and it stays.
std::size_t sliceEnd(std::string_view value, std::size_t at) {
  for (std::size_t cut = at; cut > at - 4; --cut) {
    if ((static_cast<unsigned char>(value[cut]) & 0xC0) != 0x80) return cut;
  }
  return at;
}

}  // namespace

indenter::indenter(const sink& emit, std::size_t chunk) : Emit(emit), Chunk(chunk) {}

void indenter::handOn() {
  Emit(std::string_view(Buffer.get(), Used), false);
  Used = 0;
}

// Doubles the room (from 1 KiB, about what a small record's form takes)
// until `n` more bytes fit.
void indenter::grow(std::size_t n) {
  std::size_t capacity = std::max<std::size_t>(Capacity, 1024);
  while (capacity - Used < n) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);  // not cleared: see Buffer
  if (Used != 0) std::memcpy(bigger.get(), Buffer.get(), Used);
  Buffer = std::move(bigger);
  Capacity = capacity;
}

void indenter::open(char bracket) {
  settle();
  put(std::string_view(&bracket, 1));
  ++Depth;
  Pending = true;
}

void indenter::close(char bracket) {
  --Depth;
  if (Pending) {
    Pending = false;
  } else {
    lineBreak();
  }
  put(std::string_view(&bracket, 1));
  handOnIfFull();
}

// A token of a piece's size or more goes on straight, without a copy.
void indenter::raw(std::string_view token) {
  settle();
  if (token.size() < Chunk) {
    put(token);
    handOnIfFull();
    return;
  }
  handOn();
  Emit(token, false);
}

// A line break deeper than a fixed-size copy takes; the indentation grows
// as needed.
void indenter::deepBreak(std::size_t size) {
  if (Indent.size() < size) Indent.resize(std::max(size, 2 * Indent.size()), ' ');
  put(std::string_view(Indent).substr(0, size));
}

// A long text slice by slice, each cut at the start of a character: the
// escaping of a character never depends on the bytes after it, so the
// slices together are written as the whole text would be.
void indenter::longText(std::string_view value, bool valid) {
  put("\"");
  while (!value.empty()) {
    const std::size_t size = value.size() > kSlice ? sliceEnd(value, kSlice) : value.size();
    char* out = room(kernels::escapedRoom(size));
    Used = static_cast<std::size_t>(kernels::escapeBody(Kernels, out, value.substr(0, size), valid) -
                                    Buffer.get());
    value.remove_prefix(size);
    handOnIfFull();
  }
  put("\"");
  handOnIfFull();
}

void indenter::finish(std::string_view after) {
  if (!after.empty()) put(after);  // a record's form has nothing after it (and no data pointer)
  Emit(std::string_view(Buffer.get(), Used), true);
  Used = 0;
}

}  // namespace detail

// The tokens of text the scanner has accepted, white space between them
// dropped: the indenter puts the layout's in its place.
text::status writeLayout(std::string_view input, const sink& emit, std::size_t chunk) {
  auto scanned = detail::scan(input, 0, detail::scanMode::whole);
  if (!scanned) return text::fail(std::move(scanned.error()));
  detail::indenter out(emit, chunk);
  std::size_t pos = scanned->Begin;
  while (pos < scanned->End) {
    const char c = input[pos];
    std::size_t next = pos + 1;
    if (detail::isSpace(static_cast<unsigned char>(c))) {
      next = detail::skipSpace(input, pos);
    } else if (c == '{' || c == '[') {
      out.open(c);
    } else if (c == '}' || c == ']') {
      out.close(c);
    } else if (c == ',') {
      out.comma();
    } else if (c == ':') {
      out.colon();
    } else {
      next = c == '"' ? detail::skipString(input, pos) : detail::skipAtom(input, pos);
      out.raw(input.substr(pos, next - pos));
    }
    pos = next;
  }
  out.finish(input.substr(scanned->End));  // white space after the value stays as it is
  return {};
}

text::result<std::string> layout(std::string_view input) {
  std::string out;
  auto written = writeLayout(
      input, [&out](std::string_view piece, bool) { out.append(piece); }, std::string::npos);
  if (!written) return text::fail(std::move(written.error()));
  return out;
}

}  // namespace json
