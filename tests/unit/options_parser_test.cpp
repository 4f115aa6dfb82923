#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "options/parser.hpp"

namespace {

using std::chrono::nanoseconds;
using strings = std::vector<std::string>;

// The variables of a small option table with one option of each kind.
struct values {
  std::string Name = "initial";
  nanoseconds Wait{7};
  bool Force = false;
};

options::optionSet tableOver(values& v) {
  options::optionSet set;
  set.addText("name", v.Name);
  set.addDuration("wait", v.Wait);
  set.addBool("force", v.Force);
  set.addText("base-url", v.Name);
  return set;
}

struct successCase {
  strings Args;
  strings Remaining;
  std::string Name;
  long long WaitNanoseconds;
  bool Force;
};

TEST(OptionParser, AcceptedFormsAndWhereParsingStops) {
  const successCase cases[] = {
      {{}, {}, "initial", 7, false},
      {{"cmd"}, {"cmd"}, "initial", 7, false},
      {{"--name=dev", "cmd"}, {"cmd"}, "dev", 7, false},
      {{"-name", "dev", "cmd"}, {"cmd"}, "dev", 7, false},
      {{"--name", "dev", "cmd"}, {"cmd"}, "dev", 7, false},
      {{"-name=dev", "cmd"}, {"cmd"}, "dev", 7, false},
      {{"--name=a=b"}, {}, "a=b", 7, false},
      {{"--name="}, {}, "", 7, false},
      {{"--name", ""}, {}, "", 7, false},
      {{"--name", "-x"}, {}, "-x", 7, false},
      {{"--name", "--"}, {}, "--", 7, false},
      {{"--name", "--force"}, {}, "--force", 7, false},
      {{"--name=a", "--name=b"}, {}, "b", 7, false},
      {{"--base-url", "u"}, {}, "u", 7, false},
      {{"--wait", "-5s"}, {}, "initial", -5000000000, false},
      {{"--wait=1m30s", "--wait=2s"}, {}, "initial", 2000000000, false},
      {{"--force"}, {}, "initial", 7, true},
      {{"-force", "false"}, {"false"}, "initial", 7, true},
      {{"--force", "--force=false"}, {}, "initial", 7, false},
      {{"--force=1"}, {}, "initial", 7, true},
      {{"--force=t"}, {}, "initial", 7, true},
      {{"--force=T"}, {}, "initial", 7, true},
      {{"--force=true"}, {}, "initial", 7, true},
      {{"--force=True"}, {}, "initial", 7, true},
      {{"--force=TRUE"}, {}, "initial", 7, true},
      {{"--force", "--force=0"}, {}, "initial", 7, false},
      {{"--force", "--force=f"}, {}, "initial", 7, false},
      {{"--force", "--force=F"}, {}, "initial", 7, false},
      {{"--force", "--force=false"}, {}, "initial", 7, false},
      {{"--force", "--force=False"}, {}, "initial", 7, false},
      {{"--force", "--force=FALSE"}, {}, "initial", 7, false},
      {{"--", "--force"}, {"--force"}, "initial", 7, false},
      {{"--"}, {}, "initial", 7, false},
      {{"--", "--", "x"}, {"--", "x"}, "initial", 7, false},
      {{"-", "--force"}, {"-", "--force"}, "initial", 7, false},
      {{"", "--force"}, {"", "--force"}, "initial", 7, false},
      {{"x", "--force"}, {"x", "--force"}, "initial", 7, false},
      {{"--force", "x", "--name=y"}, {"x", "--name=y"}, "initial", 7, true},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.Args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    values v;
    auto remaining = tableOver(v).parse(c.Args);
    ASSERT_TRUE(remaining.has_value()) << remaining.error().message();
    EXPECT_EQ(*remaining, c.Remaining);
    EXPECT_EQ(v.Name, c.Name);
    EXPECT_EQ(v.Wait.count(), c.WaitNanoseconds);
    EXPECT_EQ(v.Force, c.Force);
  }
}

struct failureCase {
  strings Args;
  std::string Message;
};

TEST(OptionParser, ReportsEachFailureWithItsMessage) {
  const failureCase cases[] = {
      {{"---name", "dev"}, "bad flag syntax: ---name"},
      {{"-=dev"}, "bad flag syntax: -=dev"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--=", "x"}, "bad flag syntax: --="},
      {{"--Name", "dev"}, "flag provided but not defined: -Name"},
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus", "-h"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-5s"}, "flag provided but not defined: -5s"},
      {{"--Wait=3"}, "flag provided but not defined: -Wait"},
      {{"--name"}, "flag needs an argument: -name"},
      {{"-wait"}, "flag needs an argument: -wait"},
      {{"--force", "--name"}, "flag needs an argument: -name"},
      {{"--wait", "5"}, "invalid value \"5\" for flag -wait: parse error"},
      {{"--wait=10"}, "invalid value \"10\" for flag -wait: parse error"},
      {{"--wait="}, "invalid value \"\" for flag -wait: parse error"},
      {{"--wait", "a\"b"}, "invalid value \"a\\\"b\" for flag -wait: parse error"},
      {{"--wait", "a\\b"}, "invalid value \"a\\\\b\" for flag -wait: parse error"},
      {{"--wait", "\t5s"}, "invalid value \"\\t5s\" for flag -wait: parse error"},
      {{"--wait", "\xc3\xa9"}, "invalid value \"\xc3\xa9\" for flag -wait: parse error"},
      {{"--wait", "\xff"}, "invalid value \"\\xff\" for flag -wait: parse error"},
      {{"--wait", "\xc2\xa0"}, "invalid value \"\\u00a0\" for flag -wait: parse error"},
      {{"--force=yes"}, "invalid boolean value \"yes\" for -force: parse error"},
      {{"--force="}, "invalid boolean value \"\" for -force: parse error"},
      {{"--force=tRUE"}, "invalid boolean value \"tRUE\" for -force: parse error"},
      {{"-force=2"}, "invalid boolean value \"2\" for -force: parse error"},
      {{"--name=ok", "--wait=1x", "--bogus"}, "invalid value \"1x\" for flag -wait: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    values v;
    auto remaining = tableOver(v).parse(c.Args);
    ASSERT_FALSE(remaining.has_value());
    EXPECT_EQ(remaining.error().message(), c.Message);
    EXPECT_EQ(remaining.error().kind(), text::errorKind::plain);
  }
}

TEST(OptionParser, HelpRequestIsAnErrorOfItsOwnKind) {
  const strings cases[] = {{"-h"},   {"--h"},        {"-help"},         {"--help"},
                           {"-h=1"}, {"--help=yes"}, {"-h", "--bogus"}, {"--name=x", "-help", "cmd"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    values v;
    auto remaining = tableOver(v).parse(args);
    ASSERT_FALSE(remaining.has_value());
    EXPECT_EQ(remaining.error().message(), "flag: help requested");
    EXPECT_EQ(remaining.error().kind(), text::errorKind::helpRequest);
  }
}

TEST(OptionParser, DefinedHelpNameIsAnOrdinaryOption) {
  bool help = false;
  options::optionSet set;
  set.addBool("help", help);
  auto remaining = set.parse({"--help"});
  ASSERT_TRUE(remaining.has_value());
  EXPECT_TRUE(help);
}

TEST(ParseBool, AcceptsExactlyTheTwelveWords) {
  for (std::string word : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(options::parseBool(word), true);
  }
  for (std::string word : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(options::parseBool(word), false);
  }
  for (std::string word : {"", "yes", "no", "tRUE", "fALSE", " true", "2", "on"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(options::parseBool(word).has_value());
  }
}

}  // namespace
