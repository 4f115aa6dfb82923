#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_file.hpp"

// The platform layer's promises that the rest of the program builds on, held
// on every system the program is built for.
namespace {

TEST(PlatformEnv, EmptyValueIsSetAndDistinctFromUnset) {
  const std::string name = "ORVANTA_UNIT_PLATFORM_EMPTY";
  platform::unsetEnv(name);
  EXPECT_FALSE(platform::hasEnv(name));
  EXPECT_EQ(platform::getEnv(name), "");
  ASSERT_TRUE(platform::setEnv(name, ""));
  EXPECT_TRUE(platform::hasEnv(name));
  EXPECT_EQ(platform::getEnv(name), "");
  platform::unsetEnv(name);
  EXPECT_FALSE(platform::hasEnv(name));
}

TEST(PlatformEnv, ValuesKeepEveryCharacter) {
  const std::string name = "ORVANTA_UNIT_PLATFORM_TEXT";
  const std::string values[] = {
      "plain",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // two-, three- and four-byte UTF-8
      std::string(5000, 'v'),                       // longer than a first guess at the size
      " =a=b= ",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.substr(0, 40));
    ASSERT_TRUE(platform::setEnv(name, value));
    EXPECT_EQ(platform::getEnv(name), value);
  }
  platform::unsetEnv(name);
}

TEST(PlatformEnv, NulIsRefused) {
  const std::string withNul("a\0b", 3);
  auto inName = platform::setEnv(withNul, "x");
  ASSERT_FALSE(inName);
  EXPECT_EQ(inName.error().message(), "setenv: invalid argument");
  auto inValue = platform::setEnv("ORVANTA_UNIT_PLATFORM_NUL", withNul);
  ASSERT_FALSE(inValue);
  EXPECT_EQ(inValue.error().message(), "setenv: invalid argument");
}

// Many variables set together: the last value of a name wins, an inherited
// variable is replaced, and getenv, setEnv and unsetEnv afterwards work on
// the environment as it then is.
TEST(PlatformEnv, UpdateSetsManyAtOnce) {
  const std::string inherited = "ORVANTA_UNIT_UPDATE_INHERITED";
  const std::string name = "ORVANTA_UNIT_UPDATE_";
  ASSERT_TRUE(platform::setEnv(inherited, "old"));
  {
    platform::environmentUpdate update;
    ASSERT_TRUE(update.set(inherited, "first"));
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(update.set(name + std::to_string(i), "v" + std::to_string(i)));
    ASSERT_TRUE(update.set(inherited, "last"));
    ASSERT_TRUE(update.set(name + "0", ""));
    ASSERT_TRUE(update.apply());
  }
  EXPECT_EQ(platform::getEnv(inherited), "last");
  EXPECT_TRUE(platform::hasEnv(name + "0"));
  EXPECT_EQ(platform::getEnv(name + "0"), "");
  EXPECT_EQ(platform::getEnv(name + "2999"), "v2999");
  ASSERT_TRUE(platform::setEnv(name + "1", "again"));
  EXPECT_EQ(platform::getEnv(name + "1"), "again");
  ASSERT_TRUE(platform::setEnv(name + "new", "added"));
  EXPECT_EQ(platform::getEnv(name + "new"), "added");
  platform::unsetEnv(inherited);
  EXPECT_FALSE(platform::hasEnv(inherited));
  EXPECT_EQ(platform::getEnv(name + "2"), "v2");
  for (int i = 0; i < 3000; ++i) platform::unsetEnv(name + std::to_string(i));
  platform::unsetEnv(name + "new");
  EXPECT_FALSE(platform::hasEnv(name + "2"));
}

TEST(PlatformEnv, UpdateRefusesWhatSetEnvRefuses) {
  const std::string withNul("a\0b", 3);
  platform::environmentUpdate update;
  auto inName = update.set(withNul, "x");
  ASSERT_FALSE(inName);
  EXPECT_EQ(inName.error().message(), "setenv: invalid argument");
  auto inValue = update.set("ORVANTA_UNIT_UPDATE_NUL", withNul);
  ASSERT_FALSE(inValue);
  EXPECT_EQ(inValue.error().message(), "setenv: invalid argument");
  EXPECT_TRUE(update.apply());
  EXPECT_FALSE(platform::hasEnv("ORVANTA_UNIT_UPDATE_NUL"));
}

TEST(PlatformFiles, BytesComeBackUnchanged) {
  // Text-mode reading would drop the CR, stop at Ctrl-Z or change the rest.
  const std::string content("a\r\nb\n\x1a\x00\xff\r", 10);
  tempFile file(content);
  auto read = platform::readFile(file.path());
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, content);
}

TEST(PlatformFiles, LargeFileIsReadWhole) {
  std::string content(3 << 20, 'x');
  for (std::size_t i = 0; i < content.size(); i += 4099) content[i] = static_cast<char>('a' + i % 26);
  tempFile file(content);
  auto read = platform::readFile(file.path());
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, content);
}

}  // namespace

// Loading for use in place, below and above the size from which a file is
// mapped: the bytes are the file's, and writing to them leaves the file as
// it was.
TEST(PlatformFiles, LoadedBytesAreTheFilesAndChangesStayInMemory) {
  for (const std::size_t size :
       {std::size_t{10}, platform::kMapFrom - 1, platform::kMapFrom, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    std::string content(size, 'x');
    for (std::size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>('a' + i % 26);
    content.back() = '\n';
    tempFile file(content);
    {
      auto loaded = platform::loadFile(file.path());
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      ASSERT_EQ(std::string_view(loaded->Bytes.data(), loaded->Bytes.size()), content);
      for (std::size_t i = 0; i < size; i += 4096) loaded->Bytes[i] = '#';
    }
    auto again = platform::readFile(file.path());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, content);
  }
}

TEST(PlatformFiles, LoadingAMissingFileFailsAsReading) {
  auto loaded = platform::loadFile("/nonexistent/orvanta.json");
  auto read = platform::readFile("/nonexistent/orvanta.json");
  ASSERT_FALSE(loaded.has_value());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(loaded.error().message(), read.error().message());
}
