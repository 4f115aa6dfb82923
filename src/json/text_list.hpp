#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// A list of texts held as views. The list keeps alive what they point into:
// blocks of its own, where added texts are copied, and documents handed to
// `keep`, into which the binder points texts it did not need to copy. A
// large list is then one array of views and no allocation per text.
class textList {
 public:
  textList() = default;
  textList(std::initializer_list<std::string_view> texts);
  // Copies share the storage (it is never written once a view points into
  // it); each list copies later texts into blocks of its own.
  textList(const textList& other);
  textList& operator=(const textList& other);
  textList(textList&& other) noexcept;
  textList& operator=(textList&& other) noexcept;
  ~textList() = default;

  std::size_t size() const { return Items.size(); }
  bool empty() const { return Items.empty(); }
  std::string_view operator[](std::size_t i) const { return Items[i]; }
  const std::string_view* begin() const { return Items.data(); }
  const std::string_view* end() const { return Items.data() + Items.size(); }

  void reserve(std::size_t n) { Items.reserve(n); }
  // Shortens the list, or lengthens it with empty texts.
  void resize(std::size_t n) { Items.resize(n); }

  // Appends a copy of `text`.
  void push(std::string_view text);

  // Keeps `document` alive for as long as the list (or a copy) lives.
  void keep(std::shared_ptr<const void> document);
  // Sets text `i`, appending when `i` is size(), to `text`, which is valid
  // UTF-8 as decoding yields. A kept text lies in a document kept and is
  // not copied.
  void putDecoded(std::size_t i, std::string_view text, bool kept) {
    if (!kept) text = copied(text);
    if (i < Items.size()) {
      Items[i] = text;
    } else {
      Items.push_back(text);
    }
  }
  // Replaces text `i` with `part`: the text without some whole characters
  // at its ends (trimming).
  void narrow(std::size_t i, std::string_view part) { Items[i] = part; }

  // True when every text is known to be valid UTF-8, so that a writer need
  // not check again.
  bool validUTF8() const { return Valid; }

  friend bool operator==(const textList& a, const textList& b);

 private:
  std::string_view copied(std::string_view text);

  std::vector<std::string_view> Items;
  std::vector<std::shared_ptr<const void>> Storage;
  bool Valid = true;
  // Room left in the newest block; a copy of the list never shares it.
  char* Free = nullptr;
  std::size_t Left = 0;
};

}  // namespace json
