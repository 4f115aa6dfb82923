/*
 * Escapes text in one pass, with an escapePolicy deciding which characters stay as they are. Runs
 * of kept ASCII are copied whole, other ASCII gets a short escape or \xNN, and bytes from 0x80 up
 * are decoded first, then kept or written in hex. Quoting is the same loop with a stricter policy
 * and a quote mark at each end.
 */
#include "text/quote.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace text {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends `prefix` and the lowest `digits` hex digits of `value`, lowercase.
void appendHex(std::string& out, const char* prefix, char32_t value, int digits) {
  out += prefix;
  // Highest digit first: 0x9B with two digits is shifted by 4, then by 0, giving "9b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[value >> shift & 0xF]);
  }
}

// True for the ASCII bytes that stand for themselves inside the quotes.
bool isPlainAscii(unsigned byte) { return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

// Which cases are reached depends on the policy: escapeControls keeps quotes, backslashes and
// tabs, so it never sends them here.
void appendAsciiEscape(std::string& out, unsigned byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      appendHex(out, "\\x", byte, 2);
      return;
  }
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text, const escapePolicy& keeps) {
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy runs of plain ASCII in one append.
    std::size_t run = i;
    while (run < text.size() && keeps.Ascii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, i, run - i);
    if (run == text.size()) break;
    i = run;
    const unsigned byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      appendAsciiEscape(out, byte);
      ++i;
      continue;
    }
    const decodedRune step = decodeRune(text.substr(i));
    if (!step.Valid) {
      // An invalid step has size 1, so decoding resumes at the very next byte: E2 28 gives \xe2,
      // then a plain "(".
      appendHex(out, "\\x", byte, 2);
    } else if (keeps.Rune(step.Rune)) {
      out.append(text, i, step.Size);
    } else if (step.Rune <= 0xFFFF) {
      appendHex(out, "\\u", step.Rune, 4);
    } else {
      appendHex(out, "\\U", step.Rune, 8);
    }
    i += step.Size;
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  appendEscaped(out, text, escapePolicy{isPlainAscii, isPrintable});
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace text
