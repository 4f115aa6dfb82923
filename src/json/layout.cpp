#include <string>

#include "json/bytes.hpp"
#include "json/json.hpp"
#include "json/scanner.hpp"
#include "json/walk.hpp"

namespace json {
namespace {

// Re-lays text the scanner has accepted: tokens are copied byte for byte,
// white space between them is replaced by line feeds and indentation.
class layoutWriter {
 public:
  explicit layoutWriter(std::string_view input) : In(input) {}

  std::string run(std::size_t begin, std::size_t end) {
    Out.reserve(end - begin + (end - begin) / 4);
    std::size_t pos = begin;
    while (pos < end) pos = token(pos);
    Out.append(In.substr(end));  // white space after the value stays as it is
    return std::move(Out);
  }

 private:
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

  std::size_t copy(std::size_t from, std::size_t to) {
    Out.append(In.substr(from, to - from));
    return to;
  }

  std::string_view In;
  std::string Out;
  std::size_t Depth = 0;
};

}  // namespace

text::result<std::string> layout(std::string_view input) {
  auto scanned = detail::scan(input, 0, detail::scanMode::whole);
  if (!scanned) return text::fail(std::move(scanned.error()));
  layoutWriter writer(input);
  return writer.run(scanned->Begin, scanned->End);
}

}  // namespace json
