#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/graphic.hpp"

namespace json {

namespace detail {
class listBuilder;
}

// An ordered list of texts, read-only. It is held as views together with
// what they point into, shared by copies, so that a list of millions of
// texts read from a file is one array of views over the file's bytes and
// copying it costs nothing.
//
// loadManifest hands the file's buffer to the reader, so a manifest's
// methods stay in the file's own bytes (a string with escapes is decoded
// into the place of its escaped form where it fits) and the list keeps that
// buffer alive. The reader hands texts on as decoded; trimming and the
// checks of a manifest are validateManifest's alone. A list notes, as it is
// filled, whether all its texts are known valid UTF-8 and whether all begin
// and end in graphic ASCII, so that the writer and validation need not walk
// a long list again for what was seen while each text was at hand.
class textList {
 public:
  textList() = default;
  textList(std::initializer_list<std::string_view> texts);
  explicit textList(std::span<const std::string> texts);
  // A list of `parts`, each a run of whole characters of a text of `of`,
  // sharing what `of` keeps alive.
  textList(std::vector<std::string_view> parts, const textList& of);

  std::size_t size() const { return Body ? Body->Items.size() : 0; }
  bool empty() const { return size() == 0; }
  std::string_view operator[](std::size_t i) const { return Body->Items[i]; }
  const std::string_view* begin() const { return Body ? Body->Items.data() : nullptr; }
  const std::string_view* end() const { return begin() + size(); }

  // True when every text is known to be valid UTF-8, so that a writer need
  // not check again.
  bool validUTF8() const { return !Body || Body->Valid; }
  // True when every text is known to begin and end in graphic ASCII
  // (text::hasGraphicEnds), noted as the texts were added, while each was
  // at hand: a reader of a long list can then skip a walk over texts that
  // have left the cache. False says nothing.
  bool graphicEnds() const { return !Body || Body->GraphicEnds; }

  friend bool operator==(const textList& a, const textList& b);

 private:
  friend class detail::listBuilder;

  struct body {
    std::vector<std::string_view> Items;
    std::vector<std::shared_ptr<const void>> Storage;  // what the views point into
    bool Valid = true;
    bool GraphicEnds = true;
  };
  explicit textList(std::shared_ptr<const body> b) : Body(std::move(b)) {}

  std::shared_ptr<const body> Body;
};

namespace detail {

// Fills a list, starting from the texts of an earlier one: the reader's
// side of textList.
class listBuilder {
 public:
  // Starts from `earlier` (absent: empty), with room for `size` texts.
  // Texts placed in `document` are kept there rather than copied.
  listBuilder(const std::optional<textList>& earlier, std::size_t size, std::shared_ptr<const void> document);

  std::size_t size() const { return Items.size(); }
  // Sets text `i` (appending when `i` is size()) to `text`, valid UTF-8,
  // which lies in the document when `inDocument`, else is copied.
  void set(std::size_t i, std::string_view text, bool inDocument) {
    GraphicEnds = GraphicEnds && text::hasGraphicEnds(text);  // a text replaced may have had them or not
    if (!inDocument) text = copied(text);
    if (i < Items.size()) {
      Items[i] = text;
    } else {
      Items.push_back(text);
    }
  }
  // Appends a copy of `text`, which may be any bytes.
  void push(std::string_view text);
  // Shortens the list, or lengthens it with empty texts.
  void resize(std::size_t n) {
    if (n > Items.size()) GraphicEnds = false;  // empty texts
    Items.resize(n);
  }

  textList finish();

 private:
  std::string_view copied(std::string_view text);

  std::vector<std::string_view> Items;
  std::vector<std::shared_ptr<const void>> Storage;
  bool Valid = true;
  bool GraphicEnds = true;
  char* Free = nullptr;  // room left in the newest block
  std::size_t Left = 0;
};

}  // namespace detail
}  // namespace json
