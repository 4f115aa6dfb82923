#include "cli/program_name.hpp"

#include <cstddef>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

// The program name is read by the Windows path rules on every platform, so
// the usage text does not depend on where the tool was built.
namespace cli {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// True when `path` starts with `prefix` (separators interchangeable, letters
// in either case) followed by a separator or the end.
bool hasPrefixElement(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = path[i];
    char b = prefix[i];
    if (isSeparator(b) ? !isSeparator(a) : text::lowerASCII(a) != text::lowerASCII(b)) return false;
  }
  return path.size() == prefix.size() || isSeparator(path[prefix.size()]);
}

// The end of "host<sep>share" starting at `from`: the index of the separator
// after the share name, or the whole length.
std::size_t uncEnd(std::string_view path, std::size_t from) {
  int separators = 0;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (isSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// The end of the path element starting at `from`.
std::size_t elementEnd(std::string_view path, std::size_t from) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (isSeparator(path[i])) return i;
  }
  return path.size();
}

// The length of the volume name at the start of `path` (0 when none).
std::size_t volumeNameLength(std::string_view path) {
  if (path.empty()) return 0;
  // A drive: any one character followed by ":".
  std::size_t first = text::decodeRune(path).Size;
  if (path.size() > first && path[first] == ':') return first + 1;
  if (!isSeparator(path[0])) return 0;
  if (hasPrefixElement(path, "\\\\.\\UNC")) return uncEnd(path, 8);
  if (hasPrefixElement(path, "\\\\.") || hasPrefixElement(path, "\\\\?") || hasPrefixElement(path, "\\??")) {
    if (path.size() == 3) return 3;
    return elementEnd(path, 4);
  }
  if (path.size() >= 2 && isSeparator(path[1])) return uncEnd(path, 2);
  return 0;
}

}  // namespace

std::string programName(std::string_view invocationPath) {
  std::string_view path = invocationPath;
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLength(path));
  std::size_t last = path.size();
  while (last > 0 && !isSeparator(path[last - 1])) --last;
  path.remove_prefix(last);
  if (path.empty()) return "\\";
  return std::string(path);
}

}  // namespace cli
