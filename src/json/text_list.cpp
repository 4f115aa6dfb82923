#include "json/text_list.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/utf8.hpp"

namespace json {
namespace {

// Texts are copied into blocks of this size; a larger text gets a block of
// its own.
constexpr std::size_t kBlockSize = 1 << 16;

}  // namespace

textList::textList(std::initializer_list<std::string_view> texts) {
  Items.reserve(texts.size());
  for (std::string_view text : texts) push(text);
}

textList::textList(const textList& other) : Items(other.Items), Storage(other.Storage), Valid(other.Valid) {}

textList& textList::operator=(const textList& other) {
  if (this != &other) {
    Items = other.Items;
    Storage = other.Storage;
    Valid = other.Valid;
    Free = nullptr;
    Left = 0;
  }
  return *this;
}

textList::textList(textList&& other) noexcept
    : Items(std::move(other.Items)),
      Storage(std::move(other.Storage)),
      Valid(other.Valid),
      Free(std::exchange(other.Free, nullptr)),
      Left(std::exchange(other.Left, 0)) {}

textList& textList::operator=(textList&& other) noexcept {
  if (this != &other) {
    Items = std::move(other.Items);
    Storage = std::move(other.Storage);
    Valid = other.Valid;
    Free = std::exchange(other.Free, nullptr);
    Left = std::exchange(other.Left, 0);
  }
  return *this;
}

void textList::push(std::string_view text) {
  Valid = Valid && text::isValidUTF8(text);
  Items.push_back(copied(text));
}

void textList::keep(std::shared_ptr<const void> document) {
  // A list bound from one document asks for it once per array.
  if (!Storage.empty() && Storage.back() == document) return;
  Storage.push_back(std::move(document));
}

std::string_view textList::copied(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > Left) {
    const std::size_t size = std::max(text.size(), kBlockSize);
    // Not zeroed: every byte handed out is written first.
    std::shared_ptr<char> block(new char[size], std::default_delete<char[]>());
    char* start = block.get();
    Storage.push_back(std::move(block));
    if (size == text.size()) {
      std::memcpy(start, text.data(), text.size());
      return {start, text.size()};
    }
    Free = start;
    Left = size;
  }
  std::memcpy(Free, text.data(), text.size());
  const std::string_view copy(Free, text.size());
  Free += text.size();
  Left -= text.size();
  return copy;
}

bool operator==(const textList& a, const textList& b) {
  return std::equal(a.Items.begin(), a.Items.end(), b.Items.begin(), b.Items.end());
}

}  // namespace json
