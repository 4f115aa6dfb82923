/*
 * Decodes HPACK blocks written in hex and checks the fields, the size of the dynamic table and the
 * exact failure texts, then checks the encoder and the Huffman coder against fixed octets and by
 * round trips. The dynamic table lives in the decoder and changes with each indexed field, so
 * blocks that refer to earlier ones must go through the same decoder in order. Tests about a
 * single block or a failure start with a new decoder, since a failed one refuses further blocks.
 */
#include <gtest/gtest.h>

#include "wire/http2/hpack.hpp"
#include "wire/http2/hpack_huffman.hpp"

namespace {

using wire::decoder;
using wire::failureCause;
using wire::field;

// Octets from hex digits; spaces are for reading only.
std::string bytes(std::string_view hex) {
  std::string out;
  // Holds the first digit of a pair, or -1 between pairs. Spaces are skipped before it is touched,
  // so they may fall anywhere.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    // Letters must be lower case, as the arithmetic starts from 'a'. "1f" gives 1 and 15, and 1 *
    // 16 + 15 = 31. Digits must come in pairs, because a last single one adds no octet.
    const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

// The cap on the decoded fields of one block, passed to decode. The text expected in BrokenBlocks
// quotes this number, so the two change together.
constexpr std::size_t kListLimit = 65536;

struct exampleBlock {
  std::string Hex;
  std::vector<field> Fields;
  // An entry counts as the length of its name and value plus 32: custom-key with custom-header is
  // 10 + 13 + 32 = 55.
  std::size_t TableSize;  // after the block
};

// Decodes the blocks one after the other with one decoder, as the blocks of
// one connection.
void decodeInTurn(std::size_t tableLimit, const std::vector<exampleBlock>& blocks) {
  // Shared by all the blocks, as later ones refer to entries that earlier ones added.
  decoder d(tableLimit);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1));
    // New for each block, so that the comparison sees the fields of this block alone.
    std::vector<field> out;
    auto decoded = d.decode(bytes(blocks[i].Hex), out, kListLimit);
    // A fatal failure leaves this helper but not the test that called it. The remaining blocks are
    // skipped, since their table would be wrong.
    ASSERT_TRUE(decoded) << decoded.error().Detail;
    EXPECT_EQ(out, blocks[i].Fields);
    EXPECT_EQ(d.tableSize(), blocks[i].TableSize);
  }
}

TEST(HpackDecoder, SingleRepresentations) {
  struct row {
    std::string Name;
    exampleBlock Block;
  };
  // Only the first form adds to the dynamic table, hence 55 there and 0 for the others. 82 is the
  // index bit with static entry 2, which holds both name and value.
  const std::vector<row> rows{
      {"literal with indexing",
       {"400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572",
        {{"custom-key", "custom-header"}},
        55}},
      {"literal without indexing", {"040c 2f73 616d 706c 652f 7061 7468", {{":path", "/sample/path"}}, 0}},
      {"literal never indexed", {"1008 7061 7373 776f 7264 0673 6563 7265 74", {{"password", "secret"}}, 0}},
      {"indexed", {"82", {{":method", "GET"}}, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    // One block per call, so each row starts with an empty table.
    decodeInTurn(4096, {r.Block});
  }
}

// The request lists are shared by the tests with and without Huffman coding, as both must decode
// to the same fields.
const std::vector<field> kRequest1{
    {":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const std::vector<field> kRequest2{{":method", "GET"},
                                   {":scheme", "http"},
                                   {":path", "/"},
                                   {":authority", "www.example.com"},
                                   {"cache-control", "no-cache"}};
const std::vector<field> kRequest3{{":method", "GET"},
                                   {":scheme", "https"},
                                   {":path", "/index.html"},
                                   {":authority", "www.example.com"},
                                   {"custom-key", "custom-value"}};

TEST(HpackDecoder, RequestsWithoutHuffman) {
  // The sizes add up as 10 + 15 + 32 = 57 for :authority, 53 more for cache-control and 54 more
  // for custom-key. Dynamic entries start at index 62 with the newest: :authority is be (62) in
  // the second request and bf (63) in the third, after cache-control was added in front of it.
  decodeInTurn(
      4096, {
                {"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", kRequest1, 57},
                {"8286 84be 5808 6e6f 2d63 6163 6865", kRequest2, 110},
                {"8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 6c75 65", kRequest3, 164},
            });
}

TEST(HpackDecoder, RequestsWithHuffman) {
  decodeInTurn(4096, {
                         {"8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff", kRequest1, 57},
                         {"8286 84be 5886 a8eb 1064 9cbf", kRequest2, 110},
                         {"8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf", kRequest3, 164},
                     });
}

const std::vector<field> kResponse1{{":status", "302"},
                                    {"cache-control", "private"},
                                    {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                                    {"location", "https://www.example.com"}};
// Differs from the first response in the status alone, so the other three fields can come from the
// table.
const std::vector<field> kResponse2{{":status", "307"},
                                    {"cache-control", "private"},
                                    {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                                    {"location", "https://www.example.com"}};
const std::vector<field> kResponse3{
    {":status", "200"},
    {"cache-control", "private"},
    {"date", "Mon, 21 Oct 2013 20:13:22 GMT"},
    {"location", "https://www.example.com"},
    {"content-encoding", "gzip"},
    {"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}};

// A table of 256 bytes: each response evicts the oldest entries.
TEST(HpackDecoder, ResponsesWithoutHuffman) {
  // The first response fills 42 + 52 + 65 + 63 = 222 bytes. The second adds a :status of 42, which
  // makes 264, so the old :status goes and 222 remain. In the third, set-cookie takes 98 and
  // brings the table to 320. Dropping location leaves 257, one byte too many, so the 307 status
  // goes too and 215 remain.
  decodeInTurn(256, {
                        {"4803 3330 3258 0770 7269 7661 7465 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 "
                         "2032 303a 3133 3a32 3120 474d 546e 1768 7474 7073 3a2f 2f77 7777 2e65 7861 6d70 "
                         "6c65 2e63 6f6d",
                         kResponse1, 222},
                        {"4803 3330 37c1 c0bf", kResponse2, 222},
                        {"88c1 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 3220 474d "
                         "54c0 5a04 677a 6970 7738 666f 6f3d 4153 444a 4b48 514b 425a 584f 5157 454f 5049 "
                         "5541 5851 5745 4f49 553b 206d 6178 2d61 6765 3d33 3630 303b 2076 6572 7369 6f6e "
                         "3d31",
                         kResponse3, 215},
                    });
}

TEST(HpackDecoder, ResponsesWithHuffman) {
  // Status 302 codes to exactly 16 bits and needs no padding, while 307 takes 17 bits and so three
  // octets, the last 7 bits being padding. Evictions match the plain test, as they too go by
  // decoded lengths.
  decodeInTurn(256, {
                        {"4882 6402 5885 aec3 771a 4b61 96d0 7abe 9410 54d4 44a8 2005 9504 0b81 66e0 82a6 "
                         "2d1b ff6e 919d 29ad 1718 63c7 8f0b 97c8 e9ae 82ae 43d3",
                         kResponse1, 222},
                        {"4883 640e ffc1 c0bf", kResponse2, 222},
                        {"88c1 6196 d07a be94 1054 d444 a820 0595 040b 8166 e084 a62d 1bff c05a 839b d9ab "
                         "77ad 94e7 821d d7f2 e6c7 b335 dfdf cd5b 3960 d5af 2708 7f36 72c1 ab27 0fb5 291f "
                         "9587 3160 65c0 03ed 4ee5 b106 3d50 07",
                         kResponse3, 215},
                    });
}

// Integers with a 5-bit prefix, through the table size update: 10 fits in
// the prefix, 1337 takes two more octets. The limit one below the value
// shows the value read.
TEST(HpackDecoder, IntegerExamples) {
  struct row {
    std::string Hex;
    std::size_t Value;
  };
  // 3f fills the 5-bit prefix with 31. The next octets add 7 bits each, lowest first: 31 + 26 + 10
  // * 128 = 1337.
  for (const row& r : {row{"2a", 10}, row{"3f 9a0a", 1337}}) {
    SCOPED_TRACE(r.Hex);
    std::vector<field> out;
    // An update equal to the limit is allowed.
    decoder exact(r.Value);
    EXPECT_TRUE(exact.decode(bytes(r.Hex), out, kListLimit));
    decoder below(r.Value - 1);
    auto decoded = below.decode(bytes(r.Hex), out, kListLimit);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Detail, "table size update " + std::to_string(r.Value) + " above the limit " +
                                          std::to_string(r.Value - 1));
  }
}

TEST(HpackDecoder, SizeUpdatesEvictAndMayFollowOneAnother) {
  decoder d(4096);
  std::vector<field> out;
  ASSERT_TRUE(
      d.decode(bytes("400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572"), out, kListLimit));
  // 10 + 13 + 32, the entry that the size update to 0 must remove.
  EXPECT_EQ(d.tableSize(), 55);
  // Down to 0 (the entry goes), then up to 100, then a field indexed.
  ASSERT_TRUE(d.decode(bytes("20 3f45 4001 6101 62"), out, kListLimit));
  // 1 + 1 + 32 for the new entry. Had the first entry survived, the total would be 89, which also
  // fits in 100. 3f45 is 31 + 69 = 100.
  EXPECT_EQ(d.tableSize(), 34);
  // Looks at the last field alone, so fields left from the first block do not matter.
  EXPECT_EQ(out.back(), (field{"a", "b"}));
  // An entry of 101 bytes, larger than the table, empties it.
  ASSERT_TRUE(d.decode(bytes("40 01 61 44") + std::string(68, 'x'), out, kListLimit));
  // 1 + 68 + 32 = 101 against a table of 100. An entry that cannot fit is no error: the field is
  // decoded, the table ends up empty.
  EXPECT_EQ(d.tableSize(), 0);
}

TEST(HpackDecoder, BrokenBlocks) {
  // One entry of 4033 bytes in a table of 4096, at index 62.
  const std::string bigEntry = bytes("40 01 78 7f a1 1e") + std::string(4000, 'v');
  struct row {
    std::string Name;
    // May be empty, and an empty block decodes without error.
    std::string Before;  // decoded first, without a problem
    std::string Block;
    failureCause Cause;
    std::string Words;
  };
  const auto malformed = failureCause::http2Failure;
  // Each input breaks one rule. 7f01 is a name index of 63 + 1 = 64, and 3f e21f is 31 + 98 + 31 *
  // 128 = 4097. The integer with six more octets has a value of only 127 and is refused for its
  // length. For the Huffman rows, "a" is the 5-bit code 00011: 1fff leaves 11 bits of padding
  // where 7 are the most allowed, and 18 leaves zeros where ones are required.
  const std::vector<row> rows{
      {"index 0", "", bytes("80"), malformed, "invalid table index 0"},
      {"index past both tables", "", bytes("4001 6101 62 bf"), malformed, "invalid table index 63"},
      {"name index past both tables", "", bytes("7f01 0161"), malformed, "invalid table index 64"},
      {"integer above 2^31", "", bytes("ff ffff ffff 0f"), malformed, "integer too large"},
      {"integer of six more octets", "", bytes("ff 8080 8080 8000"), malformed, "integer too large"},
      {"integer cut short", "", bytes("ff 80"), malformed, "integer past the end of the block"},
      {"string past the end", "", bytes("00 0361 62"), malformed, "string past the end of the block"},
      {"value missing", "", bytes("00 0161"), malformed, "string past the end of the block"},
      {"Huffman end of string", "", bytes("0001 61 84ff ffff ff"), malformed, "invalid Huffman code"},
      {"Huffman padding of 8 bits", "", bytes("0001 61 81ff"), malformed, "invalid Huffman padding"},
      {"Huffman padding of 11 bits", "", bytes("0001 61 821f ff"), malformed, "invalid Huffman padding"},
      {"Huffman padding not ones", "", bytes("0001 61 8118"), malformed, "invalid Huffman padding"},
      {"size update above the limit", "", bytes("3f e21f"), malformed,
       "table size update 4097 above the limit 4096"},
      {"size update after a field", "", bytes("82 20"), malformed, "table size update after a field"},
      // 17 one-byte references to the big entry make 68561 bytes of fields.
      {"list over the limit", bigEntry, std::string(17, '\xbe'), failureCause::responseHeadTooLarge,
       "header list larger than 65536 bytes"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    decoder d(4096);
    std::vector<field> out;
    ASSERT_TRUE(d.decode(r.Before, out, kListLimit));
    // Drops the fields of the first block, so the check for an empty list below speaks of the
    // failing block alone.
    out.clear();
    auto decoded = d.decode(r.Block, out, kListLimit);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Cause, r.Cause);
    EXPECT_EQ(decoded.error().Detail, r.Words);
    // A failed block hands out no fields, not even those read before the error. In the row "82 20"
    // the first octet is a valid field, and it must not remain.
    EXPECT_TRUE(out.empty());
    // The decoder stays unusable, as the connection does.
    EXPECT_FALSE(d.decode(bytes("82"), out, kListLimit));
  }
}

TEST(HpackDecoder, ListLimitAdmitsUpToItsSize) {
  // 16 references to the 4033-byte entry make 64528 bytes of fields.
  decoder d(4096);
  std::vector<field> out;
  ASSERT_TRUE(d.decode(bytes("40 01 78 7f a1 1e") + std::string(4000, 'v'), out, kListLimit));
  out.clear();
  // The limit is exactly the size of the list, so this fails if the limit itself is refused. The
  // 32 bytes of overhead count for each reference, though each takes one octet in the block.
  ASSERT_TRUE(d.decode(std::string(16, '\xbe'), out, 16 * 4033));
  EXPECT_EQ(out.size(), 16);
}

TEST(HpackEncode, LiteralsWithoutIndexing) {
  struct row {
    std::vector<field> Fields;
    std::string Hex;
  };
  // The encoder looks up names, not values: POST has its own static entry at 3, yet the name index
  // is 2 and the value is written out. A name outside the static table is written after a 00
  // octet. Strings go out as plain octets.
  const std::vector<row> rows{
      // The first static entry of the name: index 2, not 3.
      {{{":method", "POST"}}, "02 04 504f5354"},
      {{{":status", "200"}}, "08 03 323030"},
      // Index 15 is the first that takes a second octet in four bits.
      {{{"accept-charset", ""}}, "0f00 00"},
      {{{"x-a", "b"}}, "00 03 782d61 01 62"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Hex.substr(0, 20));
    EXPECT_EQ(wire::encode(r.Fields), bytes(r.Hex));
  }
}

// String lengths as integers with a 7-bit prefix (the name "age" is static
// index 21: 15 in the prefix and 6 after it).
TEST(HpackEncode, StringLengths) {
  struct row {
    std::size_t Length;
    std::string Hex;
  };
  // 126 still fits in the prefix. 127 fills it and needs a further octet of 0. 20000 is 127 + 33 +
  // 27 * 128 + 1 * 16384.
  for (const row& r : {row{126, "7e"}, row{127, "7f 00"}, row{1337, "7f ba09"}, row{20000, "7f a19b 01"}}) {
    SCOPED_TRACE(r.Length);
    const std::string block = wire::encode({{"age", std::string(r.Length, '1')}});
    const std::string head = bytes("0f06 " + r.Hex);
    // Compares the start alone, so a failure does not print thousands of repeated characters.
    EXPECT_EQ(block.substr(0, head.size()), head);
    // One octet for each character, which shows that long values are not Huffman coded either.
    EXPECT_EQ(block.size(), head.size() + r.Length);
  }
}

TEST(HpackEncode, RoundTrips) {
  // Covers a static name with another value, empty values, a repeated name whose order must be
  // kept, and a value long enough for a length of several octets.
  const std::vector<field> fields{
      {":method", "POST"},
      {":path", "/v1/manifests?dry=1"},
      {"content-type", "application/json"},
      {"x-orvanta-request", "4f1c"},  // not in the static table
      {"accept", ""},
      {"x-empty", ""},
      {"cache-control", "no-cache"},
      {"cache-control", "no-store"},
      {"x-large", std::string(20000, 'z')},
  };
  decoder d;
  std::vector<field> out;
  auto decoded = d.decode(wire::encode(fields), out, kListLimit);
  ASSERT_TRUE(decoded) << decoded.error().Detail;
  EXPECT_EQ(out, fields);
  EXPECT_EQ(d.tableSize(), 0);  // nothing indexed
}

TEST(HpackHuffman, EveryOctetRoundTrips) {
  // Holds the zero octet as well, so the coder must go by the length of the string and not stop at
  // a terminator.
  std::string all;
  for (int octet = 0; octet < 256; ++octet) all.push_back(static_cast<char>(octet));
  // The reversed string puts the codes in another order, and "a" alone is a 5-bit code that needs
  // 3 bits of padding.
  for (const std::string& text : {all, std::string(all.rbegin(), all.rend()), std::string("a")}) {
    std::string decoded;
    EXPECT_TRUE(wire::decodeHuffman(wire::encodeHuffman(text), decoded));
    EXPECT_EQ(decoded, text);
  }
  // Fixed octets are needed besides the round trips, which would also pass if coder and decoder
  // shared the same wrong code.
  EXPECT_EQ(wire::encodeHuffman("www.example.com"), bytes("f1e3 c2e5 f23a 6ba0 ab90 f4ff"));
}

}  // namespace
