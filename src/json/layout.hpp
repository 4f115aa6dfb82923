#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/kernels/string_kernels.hpp"

namespace json::detail {

// The layout: a stream of tokens written with a line feed and two spaces
// per level before each member or element and before a closing bracket
// that ends a non-empty container, "{}" and "[]" for empty ones, and ": "
// after a member name. Both the layout of JSON text and the indented form
// of a record are written through it. The text goes to the sink whenever
// `chunk` bytes have gathered, so only one piece, one line's indentation
// and one token are held.
class indenter {
 public:
  // A text longer than this is escaped in slices of about this size, so
  // that its room is never six times a large text.
  static constexpr std::size_t kSlice = 1 << 16;

  indenter(const sink& emit, std::size_t chunk);

  void open(char bracket);   // '{' or '['
  void close(char bracket);  // '}' or ']'
  void comma() {
    put(",");
    lineBreak();
  }
  void colon() { put(": "); }
  // A string, number or literal, copied as it is.
  void raw(std::string_view token);
  // A text written as a JSON string; `valid`: known to be valid UTF-8.
  void text(std::string_view value, bool valid) {
    settle();
    if (value.size() > kSlice) {
      longText(value, valid);
      return;
    }
    char* out = room(kernels::escapedRoom(value.size()));
    *out++ = '"';
    out = kernels::escapeBody(Kernels, out, value, valid);
    *out++ = '"';
    Used = static_cast<std::size_t>(out - Buffer.get());
    handOnIfFull();
  }
  // Appends `after` (white space after the value) and hands on the last piece.
  void finish(std::string_view after);

 private:
  char* room(std::size_t n) {
    if (Capacity - Used < n) grow(n);
    return Buffer.get() + Used;
  }
  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    Used += bytes.size();
  }
  // The line break and indentation owed after an opening bracket.
  void settle() {
    if (Pending) lineBreak();
  }
  void lineBreak() {
    Pending = false;
    const std::size_t size = 1 + 2 * Depth;
    if (size <= kShortBreak) {
      // A copy of fixed size, done in place, of which `size` bytes count:
      // a call to copy a few bytes cost about 16 instructions per element
      // of a long list (callgrind, (a) of bench/json_bench.py).
      std::memcpy(room(kShortBreak), Indent.data(), kShortBreak);
      Used += size;
    } else {
      deepBreak(size);
    }
    // Deep text is mostly indentation: it goes on as it gathers.
    handOnIfFull();
  }
  void handOnIfFull() {
    if (Used >= Chunk) handOn();
  }
  void handOn();
  void grow(std::size_t n);
  void deepBreak(std::size_t size);
  void longText(std::string_view value, bool valid);

  const sink& Emit;
  std::size_t Chunk;
  // The text gathered for the next piece: grown as it fills, and never
  // cleared first (every byte handed on is written), so that a short text
  // costs a short buffer.
  std::unique_ptr<char[]> Buffer;
  std::size_t Capacity = 0;
  std::size_t Used = 0;
  std::size_t Depth = 0;
  bool Pending = false;  // an opening bracket waits to see whether its container is empty
  // A line break and its indentation up to this size is copied whole.
  static constexpr std::size_t kShortBreak = 32;
  // A line feed and at least the current depth's spaces, and kShortBreak
  // bytes at least.
  std::string Indent = std::string(1, '\n') + std::string(kShortBreak - 1, ' ');
  const kernels::kernelSet& Kernels = kernels::active();
};

}  // namespace json::detail
