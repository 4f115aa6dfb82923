#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/text_list.hpp"

namespace {

// A list is a value: copies and moves hold the same texts, and what the
// views point into lives as long as any of them.
TEST(TextList, CopiesAndMovesHoldTheSameTexts) {
  std::vector<std::string> source = {"a", "b", std::string(100000, 'x')};
  json::textList original(source);
  source.assign(3, "changed");  // the list holds copies
  json::textList copy = original;
  const json::textList moved = std::move(original);
  original = json::textList{"reused"};
  EXPECT_EQ(copy, (json::textList{"a", "b", std::string(100000, 'x')}));
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(original, (json::textList{"reused"}));
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[2].size(), 100000u);
  EXPECT_TRUE(json::textList{}.empty());
  EXPECT_EQ(json::textList{}.begin(), json::textList{}.end());
}

TEST(TextList, TheValidityNote) {
  EXPECT_TRUE((json::textList{"small", "\xC3\xA9"}.validUTF8()));
  EXPECT_FALSE((json::textList{"small", "\xFF"}.validUTF8()));
  EXPECT_TRUE(json::textList{}.validUTF8());
}

// True only when every text has graphic ASCII at both ends; a list of
// parts does not look.
TEST(TextList, TheGraphicEndsNote) {
  const struct {
    json::textList List;
    bool Want;
  } cases[] = {
      {json::textList{}, true},           {json::textList{"a", "hook-1", "!~"}, true},
      {json::textList{"a", " b"}, false}, {json::textList{"b\t", "a"}, false},
      {json::textList{"a", ""}, false},   {json::textList{"\xC3\xA9t\xC3\xA9"}, false},
      {json::textList{"x\x7F"}, false},   {json::textList({"ab"}, json::textList{"ab"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.List.begin(), c.List.end())));
    EXPECT_EQ(c.List.graphicEnds(), c.Want);
  }
}

// A list of parts of another's texts shares its storage and outlives it.
TEST(TextList, PartsOfAnotherListOutliveIt) {
  json::textList parts;
  {
    const json::textList whole{"  webhook ", "polling"};
    parts = json::textList({whole[0].substr(2, 7), whole[1]}, whole);
  }
  EXPECT_EQ(parts, (json::textList{"webhook", "polling"}));
  // Whole characters of valid texts: still known valid.
  EXPECT_TRUE(parts.validUTF8());
  const json::textList invalid{" \xFF "};
  EXPECT_FALSE(json::textList({invalid[0].substr(1, 1)}, invalid).validUTF8());
}

}  // namespace
