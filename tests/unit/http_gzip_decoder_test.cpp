#include <gtest/gtest.h>

#include "http/gzip_decoder.hpp"
#include "support/wire_kit.hpp"

namespace {

using wirekit::gzipOf;

// Feeds `input` in pieces of `piece` bytes; returns the text or the message.
std::string decode(std::string_view input, std::size_t piece) {
  http::gzipDecoder decoder;
  std::string out;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    if (auto s = decoder.write(input.substr(at, piece), out); !s) return "error: " + s.error().message();
  }
  if (auto s = decoder.finish(); !s) return "error: " + s.error().message();
  return out;
}

TEST(GzipDecoder, DecodesWholeOrInAnyPieces) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string packed = gzipOf(text);
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{3}, std::size_t{10}, std::size_t{4096}, packed.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(decode(packed, piece), text);
  }
}

TEST(GzipDecoder, ConcatenatedMembersFormOneStream) {
  EXPECT_EQ(decode(gzipOf("hello, ") + gzipOf("world") + gzipOf(""), 7), "hello, world");
}

TEST(GzipDecoder, EmptyInputIsAnEmptyBody) { EXPECT_EQ(decode("", 1), ""); }

TEST(GzipDecoder, BrokenStreams) {
  std::string good = gzipOf("{\"id\":\"trg-001\"}");
  std::string badCrc = good;
  badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 0x55);
  std::string badLength = good;
  badLength[badLength.size() - 1] = static_cast<char>(badLength[badLength.size() - 1] ^ 0x01);
  std::string badMethod = good;
  badMethod[2] = 7;
  std::string badFlags = good;
  badFlags[3] = static_cast<char>(0xe0);
  struct row {
    std::string name;
    std::string input;
    std::string want;
  };
  const std::vector<row> rows{
      {"not gzip", "{\"id\":\"trg-001\"}", "error: gzip: invalid header"},
      {"short non-gzip", "abc", "error: unexpected EOF"},
      {"cut in header", good.substr(0, 4), "error: unexpected EOF"},
      {"cut in data", good.substr(0, good.size() - 4), "error: unexpected EOF"},
      {"data checksum", badCrc, "error: gzip: invalid checksum"},
      {"length checksum", badLength, "error: gzip: invalid checksum"},
      {"compression method", badMethod, "error: gzip: invalid header"},
      {"reserved flags", badFlags, "error: gzip: invalid header"},
      {"garbage after member", good + "garbage!!!", "error: gzip: invalid header"},
      {"corrupt data", good.substr(0, 10) + std::string(20, '\xff'), "error: gzip: corrupt compressed data"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(decode(r.input, 1), r.want);
    EXPECT_EQ(decode(r.input, r.input.size() + 1), r.want);
  }
}

}  // namespace

namespace {

// Decodes `input` fed in pieces of `piece` bytes, in steps of at most
// `limit` decoded bytes; checks every step against the limit.
std::string decodeInSteps(std::string_view input, std::size_t piece, std::size_t limit, std::size_t& steps) {
  http::gzipDecoder decoder;
  std::string out;
  steps = 0;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    std::string_view rest = input.substr(at, piece);
    for (;;) {
      std::size_t before = out.size();
      auto done = decoder.writeSome(rest, out, limit);
      if (!done) return "error: " + done.error().message();
      ++steps;
      EXPECT_LE(out.size() - before, limit);
      if (*done) break;
    }
    EXPECT_TRUE(rest.empty());
  }
  if (auto s = decoder.finish(); !s) return "error: " + s.error().message();
  return out;
}

TEST(GzipDecoder, ExpandingInputDecodesInBoundedSteps) {
  // A few kilobytes that expand to 4 MiB: one piece must still be decoded
  // a limited amount at a time.
  const std::string zeros(std::size_t{4} << 20, '\0');
  const std::string packed = gzipOf(zeros);
  ASSERT_LT(packed.size(), std::size_t{8} << 10);
  std::size_t steps = 0;
  EXPECT_EQ(decodeInSteps(packed, packed.size(), std::size_t{64} << 10, steps), zeros);
  EXPECT_GE(steps, zeros.size() / (std::size_t{64} << 10));
}

TEST(GzipDecoder, StepsOfAnySizeGiveTheSameStream) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i * 7) + "\n";
  const std::string packed = gzipOf(text.substr(0, 1000)) + gzipOf("") + gzipOf(text.substr(1000));
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, packed.size()}) {
    for (std::size_t limit : {std::size_t{1}, std::size_t{13}, std::size_t{65536}}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + ", limit " + std::to_string(limit));
      std::size_t steps = 0;
      EXPECT_EQ(decodeInSteps(packed, piece, limit, steps), text);
    }
  }
}

TEST(GzipDecoder, StepsReportBrokenStreams) {
  const std::string good = gzipOf(std::string(100000, 'a'));
  std::size_t steps = 0;
  EXPECT_EQ(decodeInSteps(good.substr(0, good.size() - 4), 3, 10, steps), "error: unexpected EOF");
  EXPECT_EQ(decodeInSteps(good + "garbage!!!", good.size() + 10, 10, steps), "error: gzip: invalid header");
}

}  // namespace
