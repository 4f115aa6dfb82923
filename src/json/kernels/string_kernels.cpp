/*
 * Handles JSON string bodies one byte or character at a time: finding their end, resolving
 * escapes, writing them escaped and checking UTF-8. Scanning has to come first, because decoding
 * never tests for the end of input and relies on the closing quote and well-formed escapes that a
 * successful scan proves. The four functions keep no state between calls and are handed out
 * together as one constant table.
 */
#include "json/kernels/string_kernels.hpp"

#include "json/kernels/string_kernels_bytes.hpp"
#include "text/utf8.hpp"

// The byte-by-byte kernels; the vector ones are in string_kernels_avx2.cpp.
namespace json::kernels {

bodyEnd scanBodyBytes(const char* p, const char* end) {
  for (;;) {
    while (p < end && !kScanStops.In[byteAt(p)]) ++p;
    if (p == end) return {p, bodyFault::end};
    const unsigned char c = byteAt(p);
    if (c == '"') return {p + 1, bodyFault::none};
    if (c != '\\') return {p, bodyFault::control};
    if (++p == end) return {p, bodyFault::end};
    const escapeKind kind = escapeAfterBackslash(byteAt(p));
    if (kind == escapeKind::none) return {p, bodyFault::badEscape};
    ++p;
    if (kind == escapeKind::simple) continue;
    for (int i = 0; i < 4; ++i, ++p) {
      if (p == end) return {p, bodyFault::end};
      if (!isHexDigit(byteAt(p))) return {p, bodyFault::badHex};
    }
  }
}

// Copies nothing until something changes: a text without escapes and
// invalid bytes stays a view of the input.
decoded decodeBodyBytes(const char* p, const char* end, std::string& scratch) {
  const char* start = p;
  const char* run = p;  // start of the plain run not yet copied
  bool changed = false;
  scratchWriter out(scratch);
  for (;;) {
    const unsigned char c = byteAt(p);
    if (c == '"') {
      if (!changed) return {{start, static_cast<std::size_t>(p - start)}, p + 1};
      out.put(run, p);
      return {out.text(), p + 1};
    }
    if (c < 0x80 && c != '\\') {
      ++p;
      continue;
    }
    // A valid character is stepped over whole and stays in the run; an invalid byte falls through
    // and is replaced alone.
    if (c >= 0x80) {
      const text::decodedRune rune = text::decodeRune({p, static_cast<std::size_t>(end - p)});
      if (rune.Valid) {
        p += rune.Size;
        continue;
      }
    }
    changed = true;
    out.put(run, p);
    if (c == '\\') {
      // Four bytes are enough, since one escape yields at most one character in UTF-8.
      char* at = out.room(4);
      p = unescapeOne(p, end, at);
      out.moved(at);
    } else {
      out.put(kReplacement.data(), kReplacement.data() + kReplacement.size());
      ++p;
    }
    run = p;
  }
}

// The validity flag is ignored: each character beyond ASCII is decoded and checked anyway.
char* escapeBodyBytes(char* out, std::string_view text, bool) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      std::memcpy(out, kAscii[c].Text.data(), kAscii[c].Size);
      out += kAscii[c].Size;
      ++i;
      continue;
    }
    const text::decodedRune rune = text::decodeRune(text.substr(i));
    if (!rune.Valid) {
      std::memcpy(out, kInvalidByteEscape.data(), kInvalidByteEscape.size());
      out += kInvalidByteEscape.size();
    } else if (escapesRune(rune.Rune)) {
      out = putUnicodeEscape(out, rune.Rune);
    } else {
      std::memcpy(out, text.data() + i, rune.Size);
      out += rune.Size;
    }
    // This also steps past an invalid byte, so Size must be nonzero there or the loop would never
    // end.
    i += rune.Size;
  }
  return out;
}

namespace {

bool validUTF8Bytes(std::string_view text) { return text::isValidUTF8(text); }

// Initialized by position, so the order must follow the members of kernelSet.
constexpr kernelSet kByteByByte{scanBodyBytes, decodeBodyBytes, escapeBodyBytes, validUTF8Bytes};

}  // namespace

const kernelSet& byteByByte() { return kByteByByte; }

}  // namespace json::kernels
