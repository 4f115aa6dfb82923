#include "text/controls.hpp"

#include "text/utf8.hpp"

namespace text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, const char* prefix, unsigned value) {
  out += prefix;
  out.push_back(kHexDigits[value >> 4 & 0xF]);
  out.push_back(kHexDigits[value & 0xF]);
}

// True for the ASCII bytes that reach the terminal as they are.
inline bool isInertAscii(unsigned byte) { return (byte >= 0x20 && byte < 0x7F) || byte == '\t'; }

// The escape of an ASCII control byte, as %q writes it.
void appendControlEscape(std::string& out, unsigned byte) {
  switch (byte) {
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
    case '\v':
      out += "\\v";
      return;
    default:
      appendHex(out, "\\x", byte);
      return;
  }
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain text is copied a run at a time; most of a message is plain.
    std::size_t run = i;
    while (run < text.size() && isInertAscii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, i, run - i);
    if (run == text.size()) break;
    i = run;
    const unsigned byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      appendControlEscape(out, byte);
      ++i;
      continue;
    }
    // A stray byte such as 0x9B is CSI to a terminal that reads 8-bit
    // controls, so an invalid byte is escaped as well as a decoded C1.
    const decodedRune step = decodeRune(text.substr(i));
    if (!step.Valid) {
      appendHex(out, "\\x", byte);
    } else if (step.Rune <= 0x9F) {
      appendHex(out, "\\u00", static_cast<unsigned>(step.Rune));
    } else {
      out.append(text, i, step.Size);
    }
    i += step.Size;
  }
  return out;
}

}  // namespace text
