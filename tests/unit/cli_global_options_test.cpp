/*
 * Runs cli::parseGlobalOptions over a table of accepted argument lists, then over two refused ones
 * that differ in the kind of their error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/global_options.hpp"

namespace {

using strings = std::vector<std::string>;

struct globalCase {
  strings Args;
  std::string Profile;
  std::string EnvPath;
  strings Remaining;
};

TEST(ParseGlobalOptions, TrimsTheProfileAndKeepsTheEnvPath) {
  // The no-break space (U+00A0) before "dev" stands in its own literal because a hex escape takes
  // in every hex digit that follows, here the "de". A profile blank after trimming becomes
  // "default", while " x.env " keeps its blanks.
  const globalCase cases[] = {
      {{}, "default", "", {}},
      {{"publish", "--dry-run"}, "default", "", {"publish", "--dry-run"}},
      {{"--profile", "  dev  ", "publish"}, "dev", "", {"publish"}},
      {{"--profile",
        "\xc2\xa0"
        "dev\xe3\x80\x80"},
       "dev",
       "",
       {}},
      {{"--profile", "   "}, "default", "", {}},
      {{"--profile="}, "default", "", {}},
      {{"--profile=a", "-profile=b"}, "b", "", {}},
      {{"--profile=a=b"}, "a=b", "", {}},
      {{"--profile", "-h"}, "-h", "", {}},
      {{"--env", " x.env ", "help"}, "default", " x.env ", {"help"}},
      {{"--env="}, "default", "", {}},
      {{"--", "-h"}, "default", "", {"-h"}},
      {{"--", "--", "publish"}, "default", "", {"--", "publish"}},
      {{"", "x"}, "default", "", {"", "x"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.Args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    auto parsed = cli::parseGlobalOptions(c.Args);
    // Leaves the whole test at the first refused row, since the checks below dereference the
    // result.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->Options.Profile, c.Profile);
    EXPECT_EQ(parsed->Options.EnvPath, c.EnvPath);
    EXPECT_EQ(parsed->Remaining, c.Remaining);
  }
}

TEST(ParseGlobalOptions, TellsTheHelpRequestApartByItsKind) {
  auto help = cli::parseGlobalOptions({"-h", "publish"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().kind(), text::errorKind::helpRequest);
  // The unknown flag comes first, so its error wins over the later -h; the message names it with
  // one dash though two were given.
  auto other = cli::parseGlobalOptions({"--bogus", "-h"});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind(), text::errorKind::plain);
  EXPECT_EQ(other.error().message(), "flag provided but not defined: -bogus");
}

}  // namespace
