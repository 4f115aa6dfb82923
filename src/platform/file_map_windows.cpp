#include <windows.h>

#include "platform/platform.hpp"

// A copy-on-write view: the pages come from the file as they are first
// read, and a page is copied only when the program writes to it.
namespace platform {

std::optional<fileBytes> inputFile::mapWhole(std::size_t size) const {
  if (size == 0) return std::nullopt;
  HANDLE file = reinterpret_cast<HANDLE>(Handle);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
  if (mapping == nullptr) return std::nullopt;
  void* start = MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, size);
  CloseHandle(mapping);  // the view keeps the mapping
  if (start == nullptr) return std::nullopt;
  std::shared_ptr<void> owner(start, [](void* p) { UnmapViewOfFile(p); });
  return fileBytes{std::move(owner), std::span<char>(static_cast<char*>(start), size)};
}

}  // namespace platform
