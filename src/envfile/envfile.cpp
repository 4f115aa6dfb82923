#include "envfile/envfile.hpp"

#include <utility>

#include "envfile/line_reader.hpp"
#include "platform/platform.hpp"
#include "text/trim.hpp"

namespace envfile {
namespace {

constexpr std::string_view kExportPrefix = "export ";

// One context for the whole prefix, so that the line's own error is the
// direct cause.
text::error lineError(std::size_t lineNumber, text::error cause) {
  return text::wrap("load env file: line " + std::to_string(lineNumber), std::move(cause));
}

// Applies one line; empty lines and comments do nothing.
text::status applyLine(std::string_view raw, std::size_t lineNumber) {
  std::string_view line = text::trim(raw);
  if (line.empty() || line.front() == '#') return {};
  if (line.starts_with(kExportPrefix)) {
    // Only the exact word and one blank count; the comment test is not repeated.
    line = text::trim(line.substr(kExportPrefix.size()));
  }
  auto entry = parseEnvLine(line);
  if (!entry) return text::fail(lineError(lineNumber, entry.error()));
  auto set = platform::setEnv(entry->Key, entry->Value);
  if (!set) return text::fail(lineError(lineNumber, set.error()));
  return {};
}

bool quotedWith(std::string_view value, char mark) {
  return value.size() >= 2 && value.front() == mark && value.back() == mark;
}

}  // namespace

text::result<envEntry> parseEnvLine(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return text::fail("expected KEY=VALUE format");
  std::string_view key = text::trim(line.substr(0, eq));
  if (key.empty()) return text::fail("missing env key");
  std::string_view value = text::trim(line.substr(eq + 1));
  // One pair of matching marks goes; the text between them is kept as is.
  if (quotedWith(value, '"') || quotedWith(value, '\'')) value = value.substr(1, value.size() - 2);
  return envEntry{std::string(key), std::string(value)};
}

text::status loadEnvFile(const std::string& path) {
  auto file = platform::inputFile::open(path);
  if (!file) return text::fail(text::wrap("load env file", file.error()));
  lineReader reader(std::move(*file));  // closes the file on every return
  for (std::size_t lineNumber = 1;; ++lineNumber) {
    auto line = reader.next();
    if (!line) return text::fail(text::wrap("load env file", line.error()));
    if (!*line) return {};
    if (auto applied = applyLine(**line, lineNumber); !applied) return applied;
  }
}

}  // namespace envfile
