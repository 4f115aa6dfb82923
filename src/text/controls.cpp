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

namespace {

// The length of an incomplete UTF-8 sequence at the end of `text`: a lead
// byte with fewer continuation bytes after it than it announces.
std::size_t incompleteTail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

std::string escapeKeepingLines(std::string_view text) {
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t feed = text.find('\n', start);
    out += escapeControls(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
    if (feed == std::string_view::npos) break;
    out += '\n';
    start = feed + 1;
  }
  return out;
}

}  // namespace

std::string controlEscaper::feed(std::string_view piece, bool last) {
  Held.append(piece);
  std::size_t keep = last ? 0 : incompleteTail(Held);
  std::string out = escapeKeepingLines(std::string_view(Held).substr(0, Held.size() - keep));
  Held.erase(0, Held.size() - keep);
  return out;
}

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
