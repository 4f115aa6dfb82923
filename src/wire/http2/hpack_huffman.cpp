#include "wire/http2/hpack_huffman.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace wire {
namespace {

constexpr int kSymbols = 257;  // the 256 octets and the end-of-string code
constexpr int kEndOfString = 256;
constexpr int kLongestCode = 30;

// The length in bits of each symbol's code, by symbol. The code is
// canonical: ordered by length, and within one length by symbol, each code
// is the one after the previous, so the lengths alone fix every code.
constexpr std::array<std::uint8_t, kSymbols> kCodeLengths = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28,  // 0-15
    28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 28,  // 16-31
    6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,   // 32-47
    5,  5,  5,  6,  6,  6,  6,  6,  6,  6,  7,  8,  15, 6,  12, 10,  // 48-63
    13, 6,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,   // 64-79
    7,  7,  7,  7,  7,  7,  7,  7,  8,  7,  8,  13, 19, 13, 14, 6,   // 80-95
    15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,   // 96-111
    6,  7,  6,  5,  5,  6,  7,  7,  7,  7,  7,  15, 11, 14, 13, 28,  // 112-127
    20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23,  // 128-143
    24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24,  // 144-159
    22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22, 23, 23,  // 160-175
    21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23,  // 176-191
    26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25,  // 192-207
    19, 21, 26, 27, 27, 26, 27, 24, 21, 21, 26, 26, 28, 27, 27, 27,  // 208-223
    20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23,  // 224-239
    26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26,  // 240-255
    30,                                                              // 256-256
};

struct huffmanCode {
  std::uint32_t Bits = 0;  // right-aligned
  int Length = 0;
};

constexpr std::array<huffmanCode, kSymbols> canonicalCodes() {
  std::array<huffmanCode, kSymbols> codes{};
  std::uint32_t next = 0;
  for (int length = 1; length <= kLongestCode; ++length) {
    for (int symbol = 0; symbol < kSymbols; ++symbol) {
      if (kCodeLengths[symbol] == length) codes[symbol] = {next++, length};
    }
    if (length < kLongestCode) next <<= 1;
  }
  // The codes use up the code space exactly: no bit string is left over.
  return next == (std::uint32_t{1} << kLongestCode) ? codes : std::array<huffmanCode, kSymbols>{};
}

constexpr std::array<huffmanCode, kSymbols> kCodes = canonicalCodes();

// A few codes as the code table lists them, to catch a slip in the lengths.
static_assert(kCodes[kEndOfString].Bits == 0x3fffffff && kCodes[kEndOfString].Length == 30);
static_assert(kCodes['0'].Bits == 0x0 && kCodes['t'].Bits == 0x9 && kCodes[' '].Bits == 0x14);
static_assert(kCodes[':'].Bits == 0x5c && kCodes['&'].Bits == 0xf8 && kCodes['!'].Bits == 0x3f8);
static_assert(kCodes['<'].Bits == 0x7ffc && kCodes['\\'].Bits == 0x7fff0 && kCodes[0].Bits == 0x1ff8);
static_assert(kCodes[1].Bits == 0x7fffd8 && kCodes[9].Bits == 0xffffea && kCodes[10].Bits == 0x3ffffffc);
static_assert(kCodes[128].Bits == 0xfffe6 && kCodes[254].Bits == 0x7fffff0 && kCodes[255].Bits == 0x3ffffee);

// The code as a binary tree: 257 leaves hang from 256 inner nodes, the root
// first. A child at or above zero is an inner node; below zero it is the
// leaf of symbol -(child + 1).
struct treeNode {
  std::array<std::int16_t, 2> Child{};
  int Depth = 0;         // bits from the root
  bool AllOnes = false;  // reached by ones alone
};
constexpr int kInnerNodes = kSymbols - 1;
using codeTree = std::array<treeNode, kInnerNodes>;

constexpr codeTree buildTree() {
  codeTree tree{};
  tree[0].AllOnes = true;
  int used = 1;
  for (int symbol = 0; symbol < kSymbols; ++symbol) {
    const huffmanCode code = kCodes[symbol];
    int node = 0;
    for (int bit = code.Length - 1; bit > 0; --bit) {
      const int branch = static_cast<int>((code.Bits >> bit) & 1);
      if (tree[node].Child[branch] == 0) {
        tree[used].Depth = tree[node].Depth + 1;
        tree[used].AllOnes = tree[node].AllOnes && branch == 1;
        tree[node].Child[branch] = static_cast<std::int16_t>(used++);
      }
      node = tree[node].Child[branch];
    }
    tree[node].Child[code.Bits & 1] = static_cast<std::int16_t>(-(symbol + 1));
  }
  return tree;
}

constexpr codeTree kTree = buildTree();

// The decoder reads four bits at a time. Its state is the inner node reached
// by the bits since the last whole symbol; no code is shorter than five
// bits, so four bits end at most one symbol.
enum : std::uint8_t {
  kEmits = 1,    // the four bits end a symbol
  kFails = 2,    // the four bits hold the end-of-string code
  kMayStop = 4,  // a string may end here: what is pending is padding
};
struct transition {
  std::uint8_t Next = 0;
  std::uint8_t Symbol = 0;
  std::uint8_t Flags = 0;
};
using transitionTable = std::array<std::array<transition, 16>, kInnerNodes>;

constexpr transitionTable buildTransitions() {
  transitionTable table{};
  for (int state = 0; state < kInnerNodes; ++state) {
    for (int nibble = 0; nibble < 16; ++nibble) {
      transition& t = table[state][nibble];
      int node = state;
      for (int bit = 3; bit >= 0; --bit) {
        const int child = kTree[node].Child[(nibble >> bit) & 1];
        if (child >= 0) {
          node = child;
          continue;
        }
        const int symbol = -(child + 1);
        if (symbol == kEndOfString) {
          t.Flags = kFails;
          break;
        }
        t.Flags = kEmits;
        t.Symbol = static_cast<std::uint8_t>(symbol);
        node = 0;
      }
      if (t.Flags == kFails) continue;
      t.Next = static_cast<std::uint8_t>(node);
      // Padding is the start of the end-of-string code, at most seven bits.
      if (node == 0 || (kTree[node].AllOnes && kTree[node].Depth <= 7)) t.Flags |= kMayStop;
    }
  }
  return table;
}

constexpr transitionTable kTransitions = buildTransitions();

}  // namespace

std::expected<void, std::string_view> decodeHuffman(std::string_view coded, std::string& out) {
  std::uint8_t state = 0;
  bool mayStop = true;
  for (const char c : coded) {
    const unsigned octet = static_cast<unsigned char>(c);
    for (const unsigned nibble : {octet >> 4U, octet & 0xfU}) {
      const transition& t = kTransitions[state][nibble];
      if ((t.Flags & kFails) != 0) return std::unexpected("invalid Huffman code");
      if ((t.Flags & kEmits) != 0) out.push_back(static_cast<char>(t.Symbol));
      state = t.Next;
      mayStop = (t.Flags & kMayStop) != 0;
    }
  }
  if (!mayStop) return std::unexpected("invalid Huffman padding");
  return {};
}

std::string encodeHuffman(std::string_view text) {
  std::string out;
  std::uint64_t pending = 0;  // bits not yet written, right-aligned
  int count = 0;
  for (const char c : text) {
    const huffmanCode code = kCodes[static_cast<unsigned char>(c)];
    pending = (pending << code.Length) | code.Bits;
    count += code.Length;
    while (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((pending >> count) & 0xff));
    }
  }
  if (count > 0) {
    const int pad = 8 - count;
    out.push_back(static_cast<char>(((pending << pad) | ((1U << pad) - 1)) & 0xff));
  }
  return out;
}

}  // namespace wire
