#include "platform/platform.hpp"

#include <algorithm>
#include <optional>
#include <utility>

// What both systems share: reading a whole file through inputFile.
namespace platform {

namespace {

text::result<std::string> readWhole(inputFile& file) {
  // Sized from the system's figure for regular files (one byte more, so that
  // the end is seen without growing): a large manifest is then held once, at
  // its own size. The buffer is not zero-filled first; reading fills it.
  std::string content;
  std::size_t capacity = std::max<std::size_t>(file.sizeHint() + 1, 1 << 16);
  std::optional<text::error> failure;
  std::size_t used = 0;
  bool done = false;
  while (!done && !failure) {
    content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
      while (used < size) {
        auto n = file.read(data + used, size - used);
        if (!n) {
          failure = std::move(n.error());
          break;
        }
        if (*n == 0) {
          done = true;
          break;
        }
        used += *n;
      }
      return used;
    });
    capacity *= 2;
  }
  if (failure) return text::fail(std::move(*failure));
  return content;
}

}  // namespace

text::result<std::string> readFile(const std::string& path) {
  auto file = inputFile::open(path);
  if (!file) return text::fail(file.error());
  return readWhole(*file);
}

text::result<fileBytes> loadFile(const std::string& path) {
  auto file = inputFile::open(path);
  if (!file) return text::fail(file.error());
  if (const std::size_t size = file->sizeHint(); size >= kMapFrom) {
    if (auto mapped = file->mapWhole(size)) return std::move(*mapped);
  }
  auto content = readWhole(*file);
  if (!content) return text::fail(std::move(content.error()));
  auto owner = std::make_shared<std::string>(std::move(*content));
  std::span<char> bytes(owner->data(), owner->size());
  return fileBytes{std::move(owner), bytes};
}

// The handle's ownership; opening, reading and closing are each system's own.
inputFile::inputFile(std::intptr_t handle, std::string path) : Handle(handle), Path(std::move(path)) {}

inputFile::inputFile(inputFile&& other) noexcept : Handle(other.Handle), Path(std::move(other.Path)) {
  other.Handle = -1;
}

inputFile& inputFile::operator=(inputFile&& other) noexcept {
  if (this != &other) {
    close();
    Handle = other.Handle;
    Path = std::move(other.Path);
    other.Handle = -1;
  }
  return *this;
}

inputFile::~inputFile() { close(); }

}  // namespace platform
