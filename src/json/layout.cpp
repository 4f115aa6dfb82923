#include <algorithm>
#include <string>

#include "json/bytes.hpp"
#include "json/json.hpp"
#include "json/scanner.hpp"
#include "json/walk.hpp"

namespace json {
namespace {

// Re-lays text the scanner has accepted: tokens are copied byte for byte,
// white space between them is replaced by line feeds and indentation. The
// text goes to the sink whenever `Chunk` bytes have gathered; only the
// indentation of one line (twice the depth) and one token come on top.
class layoutWriter {
 public:
  layoutWriter(std::string_view input, const sink& emit, std::size_t chunk)
      : In(input), Emit(emit), Chunk(chunk) {}

  void run(std::size_t begin, std::size_t end) {
    // Most layouts are about a quarter longer than their input.
    Out.reserve(std::min(Chunk, end - begin + (end - begin) / 4) + 64);
    std::size_t pos = begin;
    while (pos < end) {
      pos = token(pos);
      if (Out.size() >= Chunk) handOn();
    }
    copy(end, In.size());  // white space after the value stays as it is
    Emit(Out, true);
  }

 private:
  void handOn() {
    Emit(Out, false);
    Out.clear();
  }

  void newline() {
    Out += '\n';
    Out.append(2 * Depth, ' ');
  }

  std::size_t token(std::size_t pos) {
    const char c = In[pos];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        return bytes::skipSpace(In, pos);
      case '{':
      case '[':
        return open(pos);
      case '}':
      case ']':
        --Depth;
        newline();
        Out += c;
        return pos + 1;
      case ',':
        Out += ',';
        newline();
        return pos + 1;
      case ':':
        Out += ": ";
        return pos + 1;
      case '"':
        return copy(pos, detail::skipString(In, pos));
      default:
        return copy(pos, detail::skipAtom(In, pos));
    }
  }

  std::size_t open(std::size_t pos) {
    const char c = In[pos];
    Out += c;
    const std::size_t next = bytes::skipSpace(In, pos + 1);
    if (In[next] == (c == '{' ? '}' : ']')) {
      Out += In[next];
      return next + 1;
    }
    ++Depth;
    newline();
    return next;
  }

  // Bytes of the input as they are; a stretch of a piece's size or more
  // goes on straight from the input, without a copy.
  std::size_t copy(std::size_t from, std::size_t to) {
    if (to - from < Chunk) {
      Out.append(In.substr(from, to - from));
      return to;
    }
    handOn();
    Emit(In.substr(from, to - from), false);
    return to;
  }

  std::string_view In;
  const sink& Emit;
  std::size_t Chunk;
  std::string Out;
  std::size_t Depth = 0;
};

}  // namespace

text::status writeLayout(std::string_view input, const sink& emit, std::size_t chunk) {
  auto scanned = detail::scan(input, 0, detail::scanMode::whole);
  if (!scanned) return text::fail(std::move(scanned.error()));
  layoutWriter writer(input, emit, chunk);
  writer.run(scanned->Begin, scanned->End);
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
