#include "json/text_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// A copy shares what the texts point into but never the room left for
// later texts: texts added to either side after the copy stay apart.
TEST(TextList, CopiesAndMovesKeepTheirTextsApart) {
  json::textList original{"a", "b"};
  json::textList copy = original;
  original.push("from the original");
  copy.push("from the copy");
  EXPECT_EQ(original, (json::textList{"a", "b", "from the original"}));
  EXPECT_EQ(copy, (json::textList{"a", "b", "from the copy"}));

  json::textList assigned;
  assigned = original;
  assigned.push("assigned");
  original.push("again");
  EXPECT_EQ(assigned, (json::textList{"a", "b", "from the original", "assigned"}));
  EXPECT_EQ(original, (json::textList{"a", "b", "from the original", "again"}));

  json::textList moved = std::move(original);
  original = json::textList{};  // reused after the move
  original.push("reused");
  moved.push("moved");
  EXPECT_EQ(moved, (json::textList{"a", "b", "from the original", "again", "moved"}));
  EXPECT_EQ(original, (json::textList{"reused"}));
}

TEST(TextList, LargeTextsAndTheValidityNote) {
  const std::string large(100000, 'x');
  json::textList list{"small", large, "after"};
  EXPECT_EQ(list[1], large);
  EXPECT_EQ(list[2], "after");
  EXPECT_TRUE(list.validUTF8());
  list.push("\xC3\xA9");
  EXPECT_TRUE(list.validUTF8());
  list.push("\xFF");
  EXPECT_FALSE(list.validUTF8());
  const json::textList copy = list;
  EXPECT_FALSE(copy.validUTF8());
  list.resize(1);
  EXPECT_EQ(list, (json::textList{"small"}));
  list.resize(2);
  EXPECT_EQ(list[1], "");
}

}  // namespace
