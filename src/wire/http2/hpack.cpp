/*
 * Turns HPACK header blocks into fields and fields into blocks. The block's octets go through
 * blockReader, which yields integers and strings; decodeBlock picks a representation from the top
 * bits of the next octet, resolves indexes through entry and hands literals marked for indexing to
 * insert. The dynamic table and its capacity carry over between calls, so a skipped or reordered
 * block would shift the meaning of later indexes. decode wraps decodeBlock to drop partial output
 * and to refuse work after a failure. encode keeps no state and refers to the static table alone.
 */
#include "wire/http2/hpack.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "wire/http2/hpack_huffman.hpp"

namespace wire {
namespace {

struct staticEntry {
  std::string_view Name;
  std::string_view Value;
};

// The fields every HPACK peer knows, at indexes 1 to 61.
constexpr std::array<staticEntry, 61> kStaticTable = {{
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
}};

// What a field or a table entry counts for beyond its name and value.
constexpr std::size_t kEntryOverhead = 32;

// Integers are indexes, lengths and table sizes; none needs more than 31
// bits, nor more than five octets after the prefix to say so.
constexpr std::uint64_t kLargestInteger = 0x7fffffff;
constexpr int kLongestContinuation = 5;

failure malformed(std::string_view words) { return failureOf(failureCause::http2Failure, words); }

// Reads the primitive types of one header block from front to back.
class blockReader {
 public:
  // Keeps a view, not a copy: the block's storage must outlive the reader.
  explicit blockReader(std::string_view block) : Block(block) {}

  bool done() const { return Pos == Block.size(); }
  // Must not be called once done() is true, since the index is unchecked. The cast keeps octets
  // from 0x80 up from turning negative where char is signed.
  unsigned peek() const { return static_cast<unsigned char>(Block[Pos]); }

  // An integer whose first octet holds a `prefixBits`-bit prefix; the bits
  // above it are the caller's. There must be a first octet.
  result<std::size_t> integer(int prefixBits) {
    // A prefix of all ones means that more octets follow, seven bits each, lowest first. With a
    // 5-bit prefix, 300 arrives as 31, 0x8d, 0x02: 31 + 13 + (2 << 7).
    const std::uint64_t full = (std::uint64_t{1} << prefixBits) - 1;
    std::uint64_t value = peek() & full;
    ++Pos;
    if (value < full) return static_cast<std::size_t>(value);
    for (int octets = 0;; ++octets) {
      // A sixth continuation octet is refused even if it would add nothing, so zero padding cannot
      // stretch an integer. The fifth shifts by 28 bits, which the 64-bit sum holds before the
      // range check below.
      if (octets == kLongestContinuation) return std::unexpected(malformed("integer too large"));
      if (done()) return std::unexpected(malformed("integer past the end of the block"));
      const unsigned octet = peek();
      ++Pos;
      value += std::uint64_t{octet & 0x7fU} << (7 * octets);
      if (value > kLargestInteger) return std::unexpected(malformed("integer too large"));
      if ((octet & 0x80U) == 0) return static_cast<std::size_t>(value);
    }
  }

  // A string literal: its Huffman flag, its length, its octets.
  result<std::string> string() {
    if (done()) return std::unexpected(malformed("string past the end of the block"));
    // The flag shares its octet with the length, so it is read before integer() masks it off and
    // moves on.
    const bool huffman = (peek() & 0x80U) != 0;
    auto length = integer(7);
    if (!length) return std::unexpected(std::move(length.error()));
    // Compared with what is left rather than added to Pos, so a huge length cannot wrap. Without
    // this check substr would quietly return a shorter string.
    if (*length > Block.size() - Pos) return std::unexpected(malformed("string past the end of the block"));
    const std::string_view octets = Block.substr(Pos, *length);
    Pos += *length;
    if (!huffman) return std::string(octets);
    std::string text;
    text.reserve(octets.size() * 8 / 5);  // no code is shorter than five bits
    if (auto decoded = decodeHuffman(octets, text); !decoded)
      return std::unexpected(malformed(decoded.error()));
    return text;
  }

 private:
  std::string_view Block;
  std::size_t Pos = 0;
};

// Insertion and eviction both measure an entry here, so TableSize stays the exact sum over Table
// and reaches zero when the table is empty.
std::size_t entrySize(const field& f) { return f.Name.size() + f.Value.size() + kEntryOverhead; }

// The inverse of blockReader::integer. `flags` must leave the low `prefixBits` bits clear, as the
// value is or-ed into them. In a 7-bit prefix 200 becomes 0x7f, 0x49 (127 + 73), and 127 itself
// becomes 0x7f, 0x00, because a full prefix promises another octet.
void appendInteger(std::string& out, unsigned flags, int prefixBits, std::size_t value) {
  const std::size_t full = (std::size_t{1} << prefixBits) - 1;
  if (value < full) {
    out.push_back(static_cast<char>(flags | value));
    return;
  }
  out.push_back(static_cast<char>(flags | full));
  for (value -= full; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
  out.push_back(static_cast<char>(value));
}

// Zero flags leave the top bit clear, which tells the reader that the octets are not
// Huffman-coded.
void appendString(std::string& out, std::string_view text) {
  appendInteger(out, 0x00, 7, text.size());
  out.append(text);
}

}  // namespace

result<void> decoder::decode(std::string_view block, std::vector<field>& out, std::size_t listLimit) {
  if (Failed) return std::unexpected(malformed("decoder used after a failed block"));
  const std::size_t before = out.size();
  auto decoded = decodeBlock(block, out, listLimit);
  if (!decoded) {
    // Set for good: the block may have changed the table before it failed, so later indexes could
    // no longer be matched to the peer's table.
    Failed = true;
    // Removes just what this call appended; fields already in `out` stay.
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
  }
  return decoded;
}

result<void> decoder::decodeBlock(std::string_view block, std::vector<field>& out, std::size_t listLimit) {
  blockReader in(block);
  bool fieldSeen = false;
  std::size_t listLeft = listLimit;
  // Counts a field against the caller's limit before it is copied out.
  auto count = [&](std::size_t nameSize, std::size_t valueSize) -> result<void> {
    const std::size_t size = nameSize + valueSize + kEntryOverhead;
    // Testing before subtracting keeps listLeft from wrapping. With a limit of 100, ":method: GET"
    // costs 7 + 3 + 32 = 42, so two fit, 16 bytes are left and a third fails.
    if (size > listLeft) {
      return std::unexpected(failureOf(failureCause::responseHeadTooLarge,
                                       "header list larger than " + std::to_string(listLimit) + " bytes"));
    }
    listLeft -= size;
    return {};
  };
  auto invalidIndex = [](std::size_t index) {
    return std::unexpected(malformed("invalid table index " + std::to_string(index)));
  };

  while (!in.done()) {
    const unsigned first = in.peek();

    if ((first & 0xe0U) == 0x20) {  // 001: dynamic table size update
      // Several updates may open a block, but none may follow a field.
      if (fieldSeen) return std::unexpected(malformed("table size update after a field"));
      auto size = in.integer(5);
      if (!size) return std::unexpected(std::move(size.error()));
      if (*size > TableLimit) {
        return std::unexpected(malformed("table size update " + std::to_string(*size) + " above the limit " +
                                         std::to_string(TableLimit)));
      }
      // A smaller capacity evicts at once, and zero empties the table. A later update may raise it
      // again, up to TableLimit.
      TableCapacity = *size;
      evictDownTo(TableCapacity);
      continue;
    }
    fieldSeen = true;

    if ((first & 0x80U) != 0) {  // 1: indexed field
      auto index = in.integer(7);
      if (!index) return std::unexpected(std::move(index.error()));
      auto known = entry(*index);
      if (!known) return invalidIndex(*index);
      if (auto counted = count(known->first.size(), known->second.size()); !counted) return counted;
      out.push_back({std::string(known->first), std::string(known->second)});
      continue;
    }

    // 01: literal with incremental indexing; 0000: without indexing;
    // 0001: never indexed. The name by index, or literal after index 0.
    const bool indexing = (first & 0xc0U) == 0x40;
    // The octet 0x44 is 01 followed by index 4, so the name is ":path" and a value string comes
    // next.
    auto nameIndex = in.integer(indexing ? 6 : 4);
    if (!nameIndex) return std::unexpected(std::move(nameIndex.error()));
    field f;
    if (*nameIndex == 0) {
      auto name = in.string();
      if (!name) return std::unexpected(std::move(name.error()));
      f.Name = std::move(*name);
    } else {
      auto known = entry(*nameIndex);
      if (!known) return invalidIndex(*nameIndex);
      // The name is copied here because insert below may evict the very entry it was found in.
      f.Name = known->first;
    }
    auto value = in.string();
    if (!value) return std::unexpected(std::move(value.error()));
    f.Value = std::move(*value);
    if (auto counted = count(f.Name.size(), f.Value.size()); !counted) return counted;
    // Inserts a copy, and does so before `f` is moved into `out`.
    if (indexing) insert(f);
    out.push_back(std::move(f));
  }
  return {};
}

// The views point into the static table or into Table, so those from Table must be copied before
// it changes.
std::optional<std::pair<std::string_view, std::string_view>> decoder::entry(std::size_t index) const {
  if (index == 0) return std::nullopt;
  if (index <= kStaticTable.size()) {
    const staticEntry& e = kStaticTable[index - 1];
    return std::pair{e.Name, e.Value};
  }
  // The index is at least 62 here, so this cannot wrap; 62 gives 0, the newest entry.
  const std::size_t dynamicIndex = index - kStaticTable.size() - 1;
  if (dynamicIndex >= Table.size()) return std::nullopt;
  const field& e = Table[dynamicIndex];
  return std::pair<std::string_view, std::string_view>{e.Name, e.Value};
}

void decoder::insert(field entry) {
  const std::size_t size = entrySize(entry);
  // An entry larger than the whole table empties it and is not added.
  if (size > TableCapacity) {
    evictDownTo(0);
    return;
  }
  // Making room first keeps TableSize within TableCapacity. With a capacity of 100 and two entries
  // of 42, a third of 42 evicts down to 58, which drops the oldest and ends at 84 again.
  evictDownTo(TableCapacity - size);
  TableSize += size;
  Table.push_front(std::move(entry));
}

void decoder::evictDownTo(std::size_t size) {
  // A TableSize above `size` means that Table still has an entry, so back() is valid.
  while (TableSize > size) {
    TableSize -= entrySize(Table.back());
    Table.pop_back();
  }
}

std::string encode(const std::vector<field>& fields) {
  std::string out;
  for (const field& f : fields) {
    std::size_t nameIndex = 0;
    for (std::size_t i = 0; i < kStaticTable.size(); ++i) {
      // The first match wins and its value is ignored: ":method" gives index 2 even for "POST", as
      // the value is written out below anyway.
      if (kStaticTable[i].Name == f.Name) {
        nameIndex = i + 1;
        break;
      }
    }
    // 0000: a literal without indexing, the name by index or literal.
    appendInteger(out, 0x00, 4, nameIndex);
    // Index 0 tells the reader that a name string comes before the value.
    if (nameIndex == 0) appendString(out, f.Name);
    appendString(out, f.Value);
  }
  return out;
}

}  // namespace wire
