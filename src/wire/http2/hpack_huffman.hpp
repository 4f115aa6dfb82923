#pragma once

#include <expected>
#include <string>
#include <string_view>

// The static Huffman code that HPACK strings may be written in.
namespace wire {

// Appends the decoding of `coded` to `out`. Fails, saying why in lower case,
// on the end-of-string code inside the string and on padding that is longer
// than seven bits or not all ones.
std::expected<void, std::string_view> decodeHuffman(std::string_view coded, std::string& out);

// `text` Huffman-coded and padded with ones to a whole octet. The encoder
// writes strings plainly; this serves the tests and the fuzz target.
std::string encodeHuffman(std::string_view text);

}  // namespace wire
