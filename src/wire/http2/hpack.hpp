#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/transport.hpp"

// Header compression for HTTP/2 (HPACK): a decoder in full (static and
// dynamic tables, Huffman-coded strings, table size updates) and a plain
// encoder that never indexes and never Huffman-codes, which every decoder
// reads and which leaves the peer's table untouched.
namespace wire {

// One header field, its name in lower case as HTTP/2 carries it.
struct field {
  std::string Name;
  std::string Value;
  bool operator==(const field&) const = default;
};

// Decodes the header blocks of one connection, in the order they arrive:
// the dynamic table carries over from one block to the next.
class decoder {
 public:
  // `tableLimit` is the largest dynamic table the peer may ask for (the
  // SETTINGS_HEADER_TABLE_SIZE this side announced; 4096 by default).
  explicit decoder(std::size_t tableLimit = 4096) : TableLimit(tableLimit), TableCapacity(tableLimit) {}

  // Decodes one whole header block (the fragments of HEADERS and its
  // CONTINUATION frames joined), appending its fields to `out`. The fields
  // decoded, each counted as name + value + 32 bytes, may not exceed
  // `listLimit`. A block that is not valid HPACK fails with http2Failure (a
  // connection error, COMPRESSION_ERROR), one over the limit with
  // responseHeadTooLarge; either says what was wrong in failure::Detail, in
  // lower case ("invalid table index 70"). After a failure the decoder is
  // unusable, as the connection is.
  result<void> decode(std::string_view block, std::vector<field>& out, std::size_t listLimit);

  // The dynamic table's size now (each entry counted as name + value + 32).
  std::size_t tableSize() const { return TableSize; }

 private:
  result<void> decodeBlock(std::string_view block, std::vector<field>& out, std::size_t listLimit);
  // The name and value at `index` of the static table followed by the
  // dynamic one, counted from 1; nothing when there is no such entry.
  std::optional<std::pair<std::string_view, std::string_view>> entry(std::size_t index) const;
  void insert(field entry);
  void evictDownTo(std::size_t size);

  std::size_t TableLimit;
  std::size_t TableCapacity;
  std::size_t TableSize = 0;
  std::deque<field> Table;  // newest first
  bool Failed = false;
};

// Encodes `fields` as one header block: each a literal without indexing,
// its name by static table index when the static table has it.
std::string encode(const std::vector<field>& fields);

}  // namespace wire
