#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "options/duration.hpp"

namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

struct validCase {
  std::string Text;
  std::int64_t Nanoseconds;
};

TEST(ParseDuration, AcceptsValidDurations) {
  const validCase cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"-0s", 0},
      {"5s", 5 * kSecond},
      {"+2s", 2 * kSecond},
      {"-5s", -5 * kSecond},
      {"1m30s", 90 * kSecond},
      {"2m30s", 150 * kSecond},
      {"-1h30m", -90 * kMinute},
      {"1.5h", 5400 * kSecond},
      {".5s", kSecond / 2},
      {"5.s", 5 * kSecond},
      {"2.25ms", 2250000},
      {"1h2m3s4ms5us6ns", kHour + 2 * kMinute + 3 * kSecond + 4000000 + 5000 + 6},
      {"1ns", 1},
      {"1us", 1000},
      {"1\u00b5s", 1000},
      {"1\u03bcs", 1000},
      {"1ms", 1000000},
      {"1h", kHour},
      {"1s1s", 2 * kSecond},
      {"007s", 7 * kSecond},
      {"1.0000000000000000000000001s", kSecond},
      {"0.000000001s", 1},
      {"0.0000000019s", 1},
      {"1.9ns", 1},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"9223372036.854775807s", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto parsed = options::parseDuration(c.Text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->count(), c.Nanoseconds);
  }
}

TEST(ParseDuration, RejectsInvalidDurations) {
  const std::string cases[] = {
      "",
      "+",
      "-",
      "5",
      "10",
      "00",
      "-00",
      "+5",
      "5S",
      "5 s",
      " 5s",
      "5s ",
      "5sec",
      "1e3s",
      "1h 30m",
      ".s",
      ".",
      "s",
      "1h30",
      "1.5",
      "1..5s",
      "--5s",
      "+-5s",
      "1Ms",
      "5\u00b5",
      "1\xb5s",  // a lone byte, not the micro sign
      "2562047h47m16.854775808s",
      "9223372036854775808ns",
      "-9223372036854775809ns",
      "-2562047h47m16.854775809s",
      "3000000h",
      "9223372036854775809ns",
      "99999999999999999999ns",
      "2562048h",
      "1h9223372036854775807ns",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    auto parsed = options::parseDuration(c);
    ASSERT_FALSE(parsed.has_value()) << parsed->count();
    EXPECT_EQ(parsed.error().message(), "parse error");
  }
}

}  // namespace
