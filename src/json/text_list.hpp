#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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

namespace detail {

// Where one text of a list is, in eight bytes: its address in the upper 48
// bits and its length in the lower 16. A text as long as kLongText or
// longer, or at an address beyond 48 bits, is noted with kLongText as its
// length and, in the upper bits, its index in a side table of views. Half
// the size of a view: a list of millions of short texts is read, held and
// walked as one array of these.
using textPlace = std::uint64_t;
inline constexpr std::uint64_t kLongText = 0xFFFF;

struct textPlaces {
  std::vector<textPlace> Items;
  std::vector<std::string_view> Long;  // the texts a place cannot hold

  std::string_view at(std::size_t i) const {
    const textPlace place = Items[i];
    const std::uint64_t size = place & kLongText;
    if (size != kLongText) {
      const auto address = static_cast<std::uintptr_t>(place >> 16);
      return {std::bit_cast<const char*>(address), static_cast<std::size_t>(size)};
    }
    return Long[static_cast<std::size_t>(place >> 16)];
  }
  textPlace place(std::string_view text) {
    const auto address = std::bit_cast<std::uintptr_t>(text.data());
    if (text.size() < kLongText && (static_cast<std::uint64_t>(address) >> 48) == 0) {
      return (static_cast<std::uint64_t>(address) << 16) | text.size();
    }
    Long.push_back(text);
    return (static_cast<textPlace>(Long.size() - 1) << 16) | kLongText;
  }
};

}  // namespace detail

// An ordered list of texts, read-only. It is held as places (eight bytes
// each) together with what they point into, shared by copies, so that a
// list of millions of texts read from a file is one array over the file's
// bytes and copying it costs nothing.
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
  textList(const std::vector<std::string_view>& parts, const textList& of);

  // Walks the texts in order; each is handed out as a view.
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return Places->at(I); }
    std::string_view operator[](difference_type n) const {
      return Places->at(I + static_cast<std::size_t>(n));
    }
    iterator& operator++() {
      ++I;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++I;
      return was;
    }
    iterator& operator--() {
      --I;
      return *this;
    }
    iterator operator--(int) {
      iterator was = *this;
      --I;
      return was;
    }
    iterator& operator+=(difference_type n) {
      I += static_cast<std::size_t>(n);
      return *this;
    }
    iterator& operator-=(difference_type n) {
      I -= static_cast<std::size_t>(n);
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.I) - static_cast<difference_type>(b.I);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.I == b.I; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.I <=> b.I; }

   private:
    friend class textList;
    iterator(const detail::textPlaces* places, std::size_t i) : Places(places), I(i) {}
    const detail::textPlaces* Places = nullptr;
    std::size_t I = 0;
  };

  std::size_t size() const { return Body ? Body->Places.Items.size() : 0; }
  bool empty() const { return size() == 0; }
  std::string_view operator[](std::size_t i) const { return Body->Places.at(i); }
  iterator begin() const { return {Body ? &Body->Places : nullptr, 0}; }
  iterator end() const { return {Body ? &Body->Places : nullptr, size()}; }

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
    detail::textPlaces Places;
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

  std::size_t size() const { return Places.Items.size(); }
  // Sets text `i` (appending when `i` is size()) to `text`, valid UTF-8,
  // which lies in the document when `inDocument`, else is copied.
  void set(std::size_t i, std::string_view text, bool inDocument) {
    GraphicEnds = GraphicEnds && text::hasGraphicEnds(text);  // a text replaced may have had them or not
    if (!inDocument) text = copied(text);
    if (i < Places.Items.size()) {
      Places.Items[i] = Places.place(text);
    } else {
      Places.Items.push_back(Places.place(text));
    }
  }
  // Appends a copy of `text`, which may be any bytes.
  void push(std::string_view text);
  // Shortens the list, or lengthens it with empty texts.
  void resize(std::size_t n) {
    if (n > Places.Items.size()) GraphicEnds = false;  // empty texts
    Places.Items.resize(n);                            // a place of zeros is the empty text
  }

  textList finish();

 private:
  std::string_view copied(std::string_view text);

  detail::textPlaces Places;
  std::vector<std::shared_ptr<const void>> Storage;
  bool Valid = true;
  bool GraphicEnds = true;
  char* Free = nullptr;  // room left in the newest block
  std::size_t Left = 0;
};

}  // namespace detail
}  // namespace json
