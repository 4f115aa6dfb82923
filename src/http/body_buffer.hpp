#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// A response body as it is received: bytes kept in blocks of bounded size,
// so that a growing body is never copied as a whole while it is read, and
// joined into one text once, at the end.
class bodyBuffer {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  // Appends a copy of `bytes`.
  void append(std::string_view bytes);
  // The block that bytes go into next. It holds fewer than kBlockSize
  // bytes; a caller may append to it directly, up to kBlockSize in all.
  std::string& tail();
  // The whole body as one text; the buffer is left empty. Blocks are
  // released as they are copied, so the peak is about the body's size.
  std::string take();

 private:
  std::vector<std::string> Blocks;
};

}  // namespace http
