#include "http/body_buffer.hpp"

#include <algorithm>

namespace http {

void bodyBuffer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::string& block = tail();
    std::size_t take = std::min(bytes.size(), kBlockSize - block.size());
    block.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
}

std::string& bodyBuffer::tail() {
  if (Blocks.empty() || Blocks.back().size() >= kBlockSize) {
    Blocks.emplace_back();
    // The first block grows with the body, so that a small body takes little
    // room; a later one is known to fill up. Copying while a block grows is
    // bounded by its size.
    if (Blocks.size() > 1) Blocks.back().reserve(kBlockSize);
  }
  return Blocks.back();
}

std::string bodyBuffer::take() {
  std::string whole;
  if (Blocks.size() == 1) {
    whole = std::move(Blocks.front());
  } else if (Blocks.size() > 1) {
    std::size_t size = 0;
    for (const std::string& block : Blocks) size += block.size();
    whole.reserve(size);
    for (std::string& block : Blocks) {
      whole.append(block);
      std::string().swap(block);
    }
  }
  Blocks.clear();
  return whole;
}

}  // namespace http
