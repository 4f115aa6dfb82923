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
  detail::listBuilder builder(std::nullopt, texts.size(), nullptr);
  for (std::string_view text : texts) builder.push(text);
  *this = builder.finish();
}

textList::textList(std::span<const std::string> texts) {
  detail::listBuilder builder(std::nullopt, texts.size(), nullptr);
  for (const std::string& text : texts) builder.push(text);
  *this = builder.finish();
}

// Whole characters of valid texts are valid: the note carries over. The
// parts' ends are not looked at (the note says nothing).
textList::textList(const std::vector<std::string_view>& parts, const textList& of) {
  auto b = std::make_shared<body>();
  b->Places.Items.reserve(parts.size());
  for (std::string_view part : parts) b->Places.Items.push_back(b->Places.place(part));
  if (of.Body) b->Storage = of.Body->Storage;
  b->Valid = of.validUTF8();
  b->GraphicEnds = false;
  Body = std::move(b);
}

bool operator==(const textList& a, const textList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace detail {

listBuilder::listBuilder(const std::optional<textList>& earlier, std::size_t size,
                         std::shared_ptr<const void> document) {
  if (earlier && earlier->Body) {
    Places = earlier->Body->Places;
    Storage = earlier->Body->Storage;
    Valid = earlier->Body->Valid;
    GraphicEnds = earlier->Body->GraphicEnds;
  }
  Places.Items.reserve(size);
  if (document) Storage.push_back(std::move(document));
}

void listBuilder::push(std::string_view text) {
  Valid = Valid && text::isValidUTF8(text);
  set(Places.Items.size(), text, false);
}

textList listBuilder::finish() {
  auto b = std::make_shared<textList::body>();
  b->Places = std::move(Places);
  b->Storage = std::move(Storage);
  b->Valid = Valid;
  b->GraphicEnds = GraphicEnds;
  return textList(std::shared_ptr<const textList::body>(std::move(b)));
}

std::string_view listBuilder::copied(std::string_view text) {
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

}  // namespace detail
}  // namespace json
