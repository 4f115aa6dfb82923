#include <sys/mman.h>

#include "platform/platform.hpp"

// A private, writable mapping: the pages come from the page cache as they
// are first read, and a page is copied only when the program writes to it.
namespace platform {

std::optional<fileBytes> inputFile::mapWhole(std::size_t size) const {
  if (size == 0) return std::nullopt;
  void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, static_cast<int>(Handle), 0);
  if (start == MAP_FAILED) return std::nullopt;
  // Every page is read: one call maps them all from the page cache, still
  // shared with it, instead of a fault every few pages. A system without
  // the call refuses it, and the pages then come as they are touched.
  ::madvise(start, size, MADV_POPULATE_READ);
  std::shared_ptr<void> owner(start, [size](void* p) { ::munmap(p, size); });
  return fileBytes{std::move(owner), std::span<char>(static_cast<char*>(start), size)};
}

}  // namespace platform
