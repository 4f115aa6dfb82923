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
