// Fuzzes the reading of env-file assignment lines. The whole input is one
// line, and so is each of its LF-separated pieces. Invariants checked, from
// the line format:
// - a line without "=" fails with "expected KEY=VALUE format", a line whose
//   text before the first "=" trims to nothing with "missing env key", and
//   these are the only failures, plain messages without a cause;
// - otherwise the key is the text before the first "=", trimmed: not empty,
//   without "=", without white space at either end;
// - the value is the text after the first "=", trimmed, with one pair of
//   matching quotation marks or apostrophes around it (two bytes at least)
//   dropped and nothing else changed;
// - writing the entry back as KEY=VALUE (quoted again when it was quoted)
//   reads back to the same entry.
// Trimming is worked out here from the White_Space list, independently of
// the library's trimming.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "envfile/envfile.hpp"

namespace {

// A broken invariant names its line before the run stops.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The character that a valid UTF-8 sequence of exactly `s.size()` bytes
// encodes; nullopt for anything else (overlong forms and surrogates too).
std::optional<char32_t> decodeExactly(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return std::nullopt;
  const std::size_t n = b(0) < 0x80                    ? 1
                        : b(0) >= 0xC2 && b(0) <= 0xDF ? 2
                        : b(0) >= 0xE0 && b(0) <= 0xEF ? 3
                        : b(0) >= 0xF0 && b(0) <= 0xF4 ? 4
                                                       : 0;
  if (n == 0 || n != s.size()) return std::nullopt;
  char32_t c = n == 1 ? b(0) : n == 2 ? b(0) & 0x1F : n == 3 ? b(0) & 0x0F : b(0) & 0x07;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b(i) & 0x3F);
  }
  const char32_t least = n == 1 ? 0 : n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

// How many bytes of white space begin `s`.
std::size_t leadingSpace(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    bool found = false;
    for (std::size_t n = 1; n <= 4 && at + n <= s.size() && !found; ++n) {
      auto c = decodeExactly(s.substr(at, n));
      if (c && isWhiteSpace(*c)) {
        at += n;
        found = true;
      } else if (c) {
        return at;
      }
    }
    if (!found) return at;
  }
  return at;
}

// How many bytes of white space end `s`: the last character is the longest
// valid sequence that ends the text, found from the last lead byte.
std::size_t trailingSpace(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto c = decodeExactly(s.substr(start, end - start));
    if (!c || !isWhiteSpace(*c)) break;
    end = start;
  }
  return s.size() - end;
}

std::string_view referenceTrim(std::string_view s) {
  s.remove_prefix(leadingSpace(s));
  s.remove_suffix(trailingSpace(s));
  return s;
}

bool quotedWith(std::string_view v, char mark) {
  return v.size() >= 2 && v.front() == mark && v.back() == mark;
}

void checkLine(std::string_view line) {
  auto entry = envfile::parseEnvLine(line);
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    check(!entry && entry.error().message() == "expected KEY=VALUE format" &&
          entry.error().cause() == nullptr);
    return;
  }
  const std::string_view key = referenceTrim(line.substr(0, eq));
  if (key.empty()) {
    check(!entry && entry.error().message() == "missing env key" && entry.error().cause() == nullptr);
    return;
  }
  check(entry.has_value());
  check(entry->Key == key);
  check(entry->Key.find('=') == std::string::npos && referenceTrim(entry->Key) == entry->Key);
  std::string_view value = referenceTrim(line.substr(eq + 1));
  const bool quoted = quotedWith(value, '"') || quotedWith(value, '\'');
  if (quoted) value = value.substr(1, value.size() - 2);
  check(entry->Value == value);
  // Written back: the marks come back around a value that had them.
  const std::string mark = quoted ? std::string(1, referenceTrim(line.substr(eq + 1)).front()) : "";
  auto again = envfile::parseEnvLine(entry->Key + "=" + mark + entry->Value + mark);
  check(again && again->Key == entry->Key && again->Value == entry->Value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkLine(input);
  for (std::size_t pos = 0; pos < input.size();) {
    std::size_t lf = input.find('\n', pos);
    checkLine(input.substr(pos, lf - pos));
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return 0;
}
