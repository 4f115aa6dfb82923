#include "text/controls.hpp"

#include "text/quote.hpp"

namespace text {
namespace {

// True for the ASCII bytes that reach the terminal as they are.
bool isInertAscii(unsigned byte) { return (byte >= 0x20 && byte < 0x7F) || byte == '\t'; }

// Above ASCII only the C1 controls act on a terminal. A stray byte such as
// 0x9B is CSI to a terminal that reads 8-bit controls, which is why invalid
// bytes are escaped too (appendEscaped always does).
bool isInertRune(char32_t rune) { return rune > 0x9F; }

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
  appendEscaped(out, text, escapePolicy{isInertAscii, isInertRune});
  return out;
}

}  // namespace text
