/*
 * Pins how arguments, an environment variable and a built-in address become one options record,
 * and how an endpoint is made from a base URL. The parser keeps flag text as typed, outer spaces
 * included; trimming belongs to envOrDefault and buildEndpoint. ORVANTA_BASE_URL belongs to the
 * whole process, so a test that expects the built-in default clears it before parsing, and the
 * test that sets it clears it at its end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "publish/options.hpp"

namespace {

using std::chrono::nanoseconds;
using strings = std::vector<std::string>;

TEST(BuildEndpoint, TrimsDropsTrailingSlashesAndAppendsTheResource) {
  const std::string b = "https://api.example.test/v1";
  // Outer white space goes first, then the run of trailing slashes, and neither step is repeated:
  // "/ /" after the base loses only its last slash and becomes "/ /triggers". The base is not
  // parsed as a URL, so the resource lands after "?x=1", and an empty base gives "/triggers", not
  // an error.
  const std::pair<std::string, std::string> cases[] = {
      {b, b + "/triggers"},
      {b + "/", b + "/triggers"},
      {b + "///", b + "/triggers"},
      {"\t" + b + "/ ", b + "/triggers"},
      {b + "/ /", b + "/ /triggers"},
      {b + "/triggers", b + "/triggers/triggers"},
      {b + "?x=1", b + "?x=1/triggers"},
      {"  " + b + "  ", b + "/triggers"},
      {"", "/triggers"},
      {"/", "/triggers"},
      {"///", "/triggers"},
      {" ", "/triggers"},
      {"\xc2\xa0" + b + "\xe3\x80\x80", b + "/triggers"},
  };
  for (const auto& [base, endpoint] : cases) {
    SCOPED_TRACE(base);
    EXPECT_EQ(publish::buildEndpoint(base), endpoint);
  }
}

TEST(EnvOrDefault, TrimsTheValueAndFallsBackWhenEmpty) {
  const char* key = "ORVANTA_UNIT_ENV_OR_DEFAULT";
  platform::unsetEnv(key);
  // Trimming applies to the variable's value alone; the fallback comes back with its spaces.
  EXPECT_EQ(publish::envOrDefault(key, " fallback "), " fallback ");
  ASSERT_TRUE(platform::setEnv(key, ""));
  EXPECT_EQ(publish::envOrDefault(key, "fb"), "fb");
  ASSERT_TRUE(platform::setEnv(key, " \t\n"));
  EXPECT_EQ(publish::envOrDefault(key, "fb"), "fb");
  ASSERT_TRUE(platform::setEnv(key, "  http://h/x  "));
  EXPECT_EQ(publish::envOrDefault(key, "fb"), "http://h/x");
  platform::unsetEnv(key);
}

struct publishCase {
  strings Args;
  // Filled by position in the table below: manifest path, base URL, timeout, dry run.
  publish::publishOptions Expected;
};

TEST(ParsePublishOptions, FillsTheRecord) {
  // An inherited value would replace the built-in address that most rows expect.
  platform::unsetEnv("ORVANTA_BASE_URL");
  const std::string builtin(publish::kBuiltinBaseURL);
  const nanoseconds fifteen = std::chrono::seconds(15);
  // A flag that needs a value takes the next argument whatever it looks like, so "--manifest
  // --dry-run" names a file "--dry-run" and leaves DryRun false. The boolean flag takes a value
  // only after "=". When a flag is repeated the last one wins: 1s, then 2s, gives two seconds.
  const publishCase cases[] = {
      {{}, {"orvanta-trigger.json", builtin, fifteen, false}},
      {{"--"}, {"orvanta-trigger.json", builtin, fifteen, false}},
      {{"--dry-run"}, {"orvanta-trigger.json", builtin, fifteen, true}},
      {{"--dry-run=false"}, {"orvanta-trigger.json", builtin, fifteen, false}},
      {{"-manifest", "a.json", "--manifest=b.json"}, {"b.json", builtin, fifteen, false}},
      {{"--manifest", "--dry-run"}, {"--dry-run", builtin, fifteen, false}},
      {{"--manifest", " x "}, {" x ", builtin, fifteen, false}},
      {{"--base-url", ""}, {"orvanta-trigger.json", "", fifteen, false}},
      {{"--base-url= u/ "}, {"orvanta-trigger.json", " u/ ", fifteen, false}},
      {{"--timeout", "2m30s"}, {"orvanta-trigger.json", builtin, std::chrono::seconds(150), false}},
      {{"--timeout=0"}, {"orvanta-trigger.json", builtin, nanoseconds(0), false}},
      {{"--timeout", "-5s"}, {"orvanta-trigger.json", builtin, std::chrono::seconds(-5), false}},
      {{"--timeout=1s", "--timeout=2s", "--dry-run"},
       {"orvanta-trigger.json", builtin, std::chrono::seconds(2), true}},
  };
  for (const auto& c : cases) {
    std::string trace;
    // Brackets keep empty arguments visible in the trace: "--base-url" and "" show as
    // [--base-url][].
    for (const auto& a : c.Args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    auto opts = publish::parsePublishOptions(c.Args);
    ASSERT_TRUE(opts.has_value()) << opts.error().message();
    EXPECT_EQ(opts->ManifestPath, c.Expected.ManifestPath);
    EXPECT_EQ(opts->BaseURL, c.Expected.BaseURL);
    EXPECT_EQ(opts->Timeout, c.Expected.Timeout);
    EXPECT_EQ(opts->DryRun, c.Expected.DryRun);
  }
}

TEST(ParsePublishOptions, TakesTheBaseURLDefaultFromTheEnvironmentAtCallTime) {
  ASSERT_TRUE(platform::setEnv("ORVANTA_BASE_URL", "  https://env.example.test/api  "));
  auto fromEnv = publish::parsePublishOptions({});
  ASSERT_TRUE(fromEnv.has_value());
  EXPECT_EQ(fromEnv->BaseURL, "https://env.example.test/api");
  // A flag that is given wins even when its value is empty; the default applies only when the flag
  // is absent.
  auto fromFlag = publish::parsePublishOptions({"--base-url", ""});
  ASSERT_TRUE(fromFlag.has_value());
  EXPECT_EQ(fromFlag->BaseURL, "");
  // Blank text trims to nothing, so the built-in address applies. The change is seen because each
  // parse reads the variable again.
  ASSERT_TRUE(platform::setEnv("ORVANTA_BASE_URL", " \t "));
  auto blank = publish::parsePublishOptions({});
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->BaseURL, publish::kBuiltinBaseURL);
  platform::unsetEnv("ORVANTA_BASE_URL");
}

TEST(ParsePublishOptions, ReportsFailuresUnchanged) {
  // Parsing stops at the first argument that is not a flag, and the rest is reported joined by
  // single spaces, so "" and "x" leave two spaces after the colon. "--" is dropped from that list
  // but "-" stays. A timeout needs a unit unless it is 0, and 3000000h is about 1.08e19 ns, more
  // than a signed 64-bit count holds.
  const std::pair<strings, std::string> cases[] = {
      {{"--dry-run", "false"}, "unexpected arguments for publish: false"},
      {{"--dry-run", "extra"}, "unexpected arguments for publish: extra"},
      {{"extra", "--dry-run"}, "unexpected arguments for publish: extra --dry-run"},
      {{"--", "--dry-run"}, "unexpected arguments for publish: --dry-run"},
      {{"one", "two three"}, "unexpected arguments for publish: one two three"},
      {{"-"}, "unexpected arguments for publish: -"},
      {{"-", "--dry-run"}, "unexpected arguments for publish: - --dry-run"},
      {{""}, "unexpected arguments for publish: "},
      {{"", "x"}, "unexpected arguments for publish:  x"},
      {{"--manifest"}, "flag needs an argument: -manifest"},
      {{"--timeout"}, "flag needs an argument: -timeout"},
      {{"--profile", "dev"}, "flag provided but not defined: -profile"},
      {{"-5s"}, "flag provided but not defined: -5s"},
      {{"--timeout", "10"}, "invalid value \"10\" for flag -timeout: parse error"},
      {{"--timeout=3000000h"}, "invalid value \"3000000h\" for flag -timeout: parse error"},
      {{"--dry-run=yes"}, "invalid boolean value \"yes\" for -dry-run: parse error"},
      {{"---dry-run"}, "bad flag syntax: ---dry-run"},
      {{"-h"}, "flag: help requested"},
      {{"--help=yes"}, "flag: help requested"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    auto opts = publish::parsePublishOptions(args);
    ASSERT_FALSE(opts.has_value());
    EXPECT_EQ(opts.error().message(), message);
  }
}

}  // namespace
