// Fuzzes the HPACK decoder with the header blocks of one connection. The
// first input byte chooses the decoder's table limit; the rest is split into
// blocks at each "|next|", and the blocks go one after the other into one
// decoder, as they would on a connection. Invariants checked:
// - a decoded field list stays within the list limit, counting each field
//   as name + value + 32, and the dynamic table within the table limit;
// - a decoded list, encoded again and read by a fresh decoder, gives the
//   same fields, and leaves that decoder's table empty;
// - every decoded value survives a Huffman round trip;
// - a failed block appends no field, says what was wrong, and leaves the
//   decoder refusing every later block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "wire/http2/hpack.hpp"
#include "wire/http2/hpack_huffman.hpp"

namespace {

// A broken invariant names its line before the run stops.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

constexpr std::size_t kListLimit = 64 * 1024;
constexpr std::array<std::size_t, 8> kTableLimits = {0, 33, 64, 100, 256, 512, 4096, 65536};
constexpr std::string_view kSeparator = "|next|";

std::size_t listSize(const std::vector<wire::field>& fields) {
  std::size_t size = 0;
  for (const auto& f : fields) size += f.Name.size() + f.Value.size() + 32;
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t tableLimit = kTableLimits[data[0] % kTableLimits.size()];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  wire::decoder connection(tableLimit);
  bool failed = false;
  for (;;) {
    const std::size_t end = rest.find(kSeparator);
    const std::string_view block = rest.substr(0, end);
    std::vector<wire::field> fields;
    const auto outcome = connection.decode(block, fields, kListLimit);
    if (failed) {
      check(!outcome && fields.empty());
    } else if (!outcome) {
      failed = true;
      check(fields.empty() && !outcome.error().Detail.empty());
      check(outcome.error().Cause == wire::failureCause::http2Failure ||
            outcome.error().Cause == wire::failureCause::responseHeadTooLarge);
    } else {
      check(listSize(fields) <= kListLimit);
      check(connection.tableSize() <= tableLimit);
      wire::decoder fresh;
      std::vector<wire::field> again;
      const auto decodedAgain = fresh.decode(wire::encode(fields), again, kListLimit);
      check(decodedAgain.has_value() && again == fields && fresh.tableSize() == 0);
      for (const auto& f : fields) {
        std::string decoded;
        check(wire::decodeHuffman(wire::encodeHuffman(f.Value), decoded).has_value() && decoded == f.Value);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kSeparator.size());
  }
  return 0;
}
