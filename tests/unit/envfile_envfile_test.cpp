#include "envfile/envfile.hpp"

#include <gtest/gtest.h>

#include <string>

#include "envfile/line_reader.hpp"
#include "platform/platform.hpp"
#include "support/system_texts.hpp"
#include "support/temp_file.hpp"

namespace {

struct lineCase {
  std::string Line;
  std::string Key;
  std::string Value;
};

TEST(ParseEnvLine, SplitsTrimsAndUnquotes) {
  const lineCase cases[] = {
      {"FOO=bar", "FOO", "bar"},
      {"FOO = bar", "FOO", "bar"},
      {"FOO\t=\tbar", "FOO", "bar"},
      {"QUERY=a=b=c", "QUERY", "a=b=c"},
      {"FOO=", "FOO", ""},
      {"FOO=\"\"", "FOO", ""},
      {"FOO=''", "FOO", ""},
      {"FOO=\"bar\"", "FOO", "bar"},
      {"FOO='bar'", "FOO", "bar"},
      {"FOO=\" bar \"", "FOO", " bar "},
      {"FOO= \" bar \" ", "FOO", " bar "},
      {"FOO=\"bar'", "FOO", "\"bar'"},
      {"FOO='bar\"", "FOO", "'bar\""},
      {"FOO=\"", "FOO", "\""},
      {"FOO='", "FOO", "'"},
      {"FOO=\"a\"b\"", "FOO", "a\"b"},
      {"FOO=\"\"bar\"\"", "FOO", "\"bar\""},
      {"FOO=bar # note", "FOO", "bar # note"},
      {"FOO=\"a\\nb\"", "FOO", "a\\nb"},
      {"FOO=${HOME}", "FOO", "${HOME}"},
      {"MY KEY=1", "MY KEY", "1"},
      {"#FOO=1", "#FOO", "1"},
      {"export\tFOO=bar", "export\tFOO", "bar"},
      {"EXPORT FOO=bar", "EXPORT FOO", "bar"},
      {"exportFOO=bar", "exportFOO", "bar"},
      {"A=1\rB=2", "A", "1\rB=2"},
      {"FOO=\xc2\xa0x\xc2\xa0", "FOO", "x"},
      {"\xef\xbb\xbf"
       "FOO=1",
       "\xef\xbb\xbf"
       "FOO",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    auto entry = envfile::parseEnvLine(c.Line);
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    EXPECT_EQ(entry->Key, c.Key);
    EXPECT_EQ(entry->Value, c.Value);
  }
}

TEST(ParseEnvLine, RejectsLinesWithoutKeyOrEquals) {
  const std::pair<std::string, std::string> cases[] = {
      {"FOO", "expected KEY=VALUE format"},
      {"export FOO", "expected KEY=VALUE format"},
      {"", "expected KEY=VALUE format"},
      {"=bar", "missing env key"},
      {"=", "missing env key"},
      {" \t=1", "missing env key"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    auto entry = envfile::parseEnvLine(line);
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message(), message);
    EXPECT_EQ(entry.error().cause(), nullptr);
  }
}

std::vector<std::string> readAllLines(const std::string& content, std::string* failure) {
  tempFile file(content);
  auto opened = platform::inputFile::open(file.path());
  EXPECT_TRUE(opened.has_value());
  envfile::lineReader reader(std::move(*opened));
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      *failure = line.error().message();
      return lines;
    }
    if (!*line) return lines;
    lines.emplace_back(**line);
  }
}

TEST(LineReader, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  struct readerCase {
    std::string Content;
    std::vector<std::string> Lines;
  };
  const readerCase cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},  // a CR is dropped only before an LF
      {"a\r\r\n", {"a\r"}},
      {"\n\n\n", {"", "", ""}},
      {std::string(5000, 'x') + "\n" + std::string(9000, 'y'),
       {std::string(5000, 'x'), std::string(9000, 'y')}},
      {std::string(65535, 'x') + "\nz", {std::string(65535, 'x'), "z"}},
      {std::string(65534, 'x') + "\r\n", {std::string(65534, 'x')}},
      {std::string(65535, 'x'), {std::string(65535, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Content.substr(0, 20));
    std::string failure;
    EXPECT_EQ(readAllLines(c.Content, &failure), c.Lines);
    EXPECT_EQ(failure, "");
  }
}

TEST(LineReader, StopsAtALineThatDoesNotFit) {
  const std::string cases[] = {
      std::string(65536, 'x'),
      std::string(65536, 'x') + "\n",
      std::string(65535, 'x') + "\r\n",
      "a\nb\n" + std::string(100000, 'x') + "\nc\n",
  };
  for (const auto& content : cases) {
    SCOPED_TRACE(content.size());
    std::string failure;
    auto lines = readAllLines(content, &failure);
    EXPECT_EQ(failure, "env file reader: token too long");
    if (content.starts_with("a\n")) {
      EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    }
  }
}

TEST(LoadEnvFile, SetsVariablesAndStopsAtTheFirstBadLine) {
  ASSERT_TRUE(platform::setEnv("ORVANTA_UNIT_B", "before"));
  tempFile file(
      "# comment\n\nexport   ORVANTA_UNIT_A = one\r\nORVANTA_UNIT_B='two'\nBAD\nORVANTA_UNIT_C=3\n");
  platform::unsetEnv("ORVANTA_UNIT_C");
  auto loaded = envfile::loadEnvFile(file.path());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "load env file: line 5: expected KEY=VALUE format");
  // One context, "load env file: line 5", wraps the line's own error.
  ASSERT_NE(loaded.error().cause(), nullptr);
  EXPECT_EQ(loaded.error().cause()->message(), "expected KEY=VALUE format");
  EXPECT_EQ(platform::getEnv("ORVANTA_UNIT_A"), "one");
  EXPECT_EQ(platform::getEnv("ORVANTA_UNIT_B"), "two");
  EXPECT_FALSE(platform::hasEnv("ORVANTA_UNIT_C"));
}

TEST(LoadEnvFile, WrapsTheFileSystemError) {
  auto loaded = envfile::loadEnvFile("/nonexistent/orvanta.env");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(),
            "load env file: open /nonexistent/orvanta.env: " + systemTexts::missingDirectory());
  ASSERT_NE(loaded.error().cause(), nullptr);
  EXPECT_EQ(loaded.error().cause()->message(),
            "open /nonexistent/orvanta.env: " + systemTexts::missingDirectory());
}

}  // namespace
