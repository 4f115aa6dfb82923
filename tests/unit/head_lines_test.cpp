/*
 * Feeds response lines to an http::headLines object and checks the step given for each line, then
 * the status, headers and completeness it holds. The object carries state from line to line, so
 * feed keeps their order and each case starts a new object.
 */
#include "http/head_lines.hpp"

#include <gtest/gtest.h>

// Response heads read line by line as a transport hands them over.
namespace {

using step = http::headLines::step;

// Feeds `lines` and returns the step each one gave.
std::vector<step> feed(http::headLines& head, const std::vector<std::string>& lines) {
  std::vector<step> steps;
  for (const std::string& line : lines) steps.push_back(head.take(line));
  return steps;
}

TEST(HeadLines, FinalHeadAfterInterimOnes) {
  http::headLines head;
  auto steps =
      feed(head, {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n",
                  "\r\n", "HTTP/1.1 201 Created\r\n", "Content-Type: application/json\r\n",
                  "X-Folded: one\r\n", " \t two \r\n", "Content-Length: 2\r\n", "\r\n"});
  EXPECT_EQ(steps.back(), step::complete);
  // The blank lines that end the 100 and 103 heads must answer more, just as field lines do, so
  // the one complete step is taken off before the loop.
  steps.pop_back();
  for (step s : steps) EXPECT_EQ(s, step::more);
  EXPECT_TRUE(head.complete());
  EXPECT_EQ(head.status(), 201);
  EXPECT_EQ(head.headers(),
            (http::headerList{
                {"Content-Type", "application/json"}, {"X-Folded", "one two"}, {"Content-Length", "2"}}));
  // Trailers after the final head change nothing.
  EXPECT_EQ(head.take("X-Trailer: t\r\n"), step::more);
  EXPECT_EQ(head.headers().size(), 3U);
}

TEST(HeadLines, StatusesAndOddLines) {
  struct row {
    std::vector<std::string> lines;
    int status;
    bool complete;
  };
  // 101 counts as final although it is below 200, while 199 is read but waits for a further head.
  // Status 0 means that no status line was understood.
  const std::vector<row> rows{
      {{"HTTP/2 200 \r\n", "\r\n"}, 200, true},
      {{"HTTP/1.1 101 Switching Protocols\r\n", "\r\n"}, 101, true},
      {{"HTTP/1.1 199 Odd\r\n", "\r\n"}, 199, false},
      {{"\r\n"}, 0, false},
      {{"HTTP/1.1 2x0 Bad\r\n", "\r\n"}, 0, false},
      {{"HTTP/1.1 204 No Content\n", "no colon here\n", "\n"}, 204, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lines.front());
    http::headLines head;
    feed(head, r.lines);
    EXPECT_EQ(head.status(), r.status);
    EXPECT_EQ(head.complete(), r.complete);
    if (r.complete) {
      // The 204 row holds a line without a colon, which must be skipped and not stored.
      EXPECT_TRUE(head.headers().empty());
    }
  }
}

TEST(HeadLines, AmbiguousLengthIsRefused) {
  http::headLines head;
  auto steps = feed(head, {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 7\r\n", "\r\n"});
  EXPECT_EQ(steps.back(), step::refused);
  EXPECT_FALSE(head.complete());
  EXPECT_EQ(head.problem(), "conflicting Content-Length values 5 and 7");
}

}  // namespace
