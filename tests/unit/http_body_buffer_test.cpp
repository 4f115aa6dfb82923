#include <gtest/gtest.h>

#include "http/body_buffer.hpp"

namespace {

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(BodyBuffer, GivesBackWhatWasAppendedInAnyPieces) {
  const std::size_t block = http::bodyBuffer::kBlockSize;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 3 * block + 12345}) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{16384}, block + 7}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", piece " + std::to_string(piece));
      const std::string text = pattern(size);
      http::bodyBuffer buffer;
      for (std::size_t at = 0; at < size; at += piece)
        buffer.append(std::string_view(text).substr(at, piece));
      EXPECT_EQ(buffer.take(), text);
      EXPECT_EQ(buffer.take(), "");
    }
  }
}

TEST(BodyBuffer, TailTakesDirectWritesUpToTheBlockSize) {
  const std::size_t block = http::bodyBuffer::kBlockSize;
  const std::string text = pattern(2 * block + 99);
  http::bodyBuffer buffer;
  buffer.append(std::string_view(text).substr(0, 10));
  std::size_t at = 10;
  while (at < text.size()) {
    std::string& tail = buffer.tail();
    ASSERT_LT(tail.size(), block);
    std::size_t take = std::min(text.size() - at, block - tail.size());
    tail.append(text, at, take);
    at += take;
  }
  EXPECT_EQ(buffer.take(), text);
}

}  // namespace
