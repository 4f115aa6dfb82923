#include "json/skip.hpp"

#include "json/kernels/string_kernels.hpp"

namespace json::detail {

// The scan kernel finds the closing quote; on accepted text it never
// reports a fault.
std::size_t skipString(std::string_view in, std::size_t pos) {
  const char* begin = in.data();
  const kernels::bodyEnd body = kernels::scanBody(kernels::active(), begin + pos + 1, begin + in.size());
  return static_cast<std::size_t>(body.At - begin);
}

std::size_t skipAtom(std::string_view in, std::size_t pos) {
  while (pos < in.size()) {
    const char c = in[pos];
    const bool part =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' || c == '-' || c == 'E';
    if (!part) break;
    ++pos;
  }
  return pos;
}

// Brackets are counted, not matched: the scanner has matched them.
std::size_t skipValue(std::string_view in, std::size_t pos) {
  const char first = in[pos];
  if (first == '"') return skipString(in, pos);
  if (first != '{' && first != '[') return skipAtom(in, pos);
  std::size_t depth = 0;
  do {
    const char c = in[pos];
    if (c == '"') {
      pos = skipString(in, pos);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++pos;
  } while (depth != 0);
  return pos;
}

}  // namespace json::detail
