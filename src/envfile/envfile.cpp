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

bool quotedWith(std::string_view value, char mark) {
  return value.size() >= 2 && value.front() == mark && value.back() == mark;
}

// parseEnvLine's key and value as views into the line.
text::result<std::pair<std::string_view, std::string_view>> splitLine(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return text::fail("expected KEY=VALUE format");
  std::string_view key = text::trim(line.substr(0, eq));
  if (key.empty()) return text::fail("missing env key");
  std::string_view value = text::trim(line.substr(eq + 1));
  // One pair of matching marks goes; the text between them is kept as is.
  if (quotedWith(value, '"') || quotedWith(value, '\'')) value = value.substr(1, value.size() - 2);
  return std::pair{key, value};
}

// Notes one line's assignment; empty lines and comments do nothing.
text::status applyLine(std::string_view raw, std::size_t lineNumber, platform::environmentUpdate& update) {
  std::string_view line = text::trim(raw);
  if (line.empty() || line.front() == '#') return {};
  if (line.starts_with(kExportPrefix)) {
    // Only the exact word and one blank count; the comment test is not repeated.
    line = text::trim(line.substr(kExportPrefix.size()));
  }
  auto entry = splitLine(line);
  if (!entry) return text::fail(lineError(lineNumber, entry.error()));
  auto set = update.set(entry->first, entry->second);
  if (!set) return text::fail(lineError(lineNumber, set.error()));
  return {};
}

}  // namespace

text::result<envEntry> parseEnvLine(std::string_view line) {
  auto entry = splitLine(line);
  if (!entry) return text::fail(std::move(entry.error()));
  return envEntry{std::string(entry->first), std::string(entry->second)};
}

namespace {

// Every line's assignment until the end of the file or the first failure.
text::status readLines(lineReader& reader, platform::environmentUpdate& update) {
  for (std::size_t lineNumber = 1;; ++lineNumber) {
    auto line = reader.next();
    if (!line) return text::fail(text::wrap("load env file", line.error()));
    if (!*line) return {};
    if (auto applied = applyLine(**line, lineNumber, update); !applied) return applied;
  }
}

}  // namespace

// The lines are gathered first and the environment is set once, also when a
// line fails: the lines before it stay applied.
text::status loadEnvFile(const std::string& path) {
  auto file = platform::inputFile::open(path);
  if (!file) return text::fail(text::wrap("load env file", file.error()));
  lineReader reader(std::move(*file));  // closes the file on every return
  platform::environmentUpdate update;
  auto read = readLines(reader, update);
  auto applied = update.apply();
  if (!read) return read;
  if (!applied) return text::fail(text::wrap("load env file", applied.error()));
  return {};
}

}  // namespace envfile
