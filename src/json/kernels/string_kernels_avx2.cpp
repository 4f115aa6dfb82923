#include <cstring>
#include <string>
#include <string_view>

#include "json/kernels/string_kernels.hpp"
#include "json/kernels/string_kernels_bytes.hpp"
#include "text/utf8.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORVANTA_AVX2 1
#include <immintrin.h>
#endif

// The kernels on 32-byte vectors (AVX2), built for that instruction set
// alone and chosen at run time when the processor has it. The last bytes of
// an input and every fault go to the byte-by-byte loops.
namespace json::kernels {
namespace {

#if defined(ORVANTA_AVX2)
// Vectors only pass between functions that are all built for AVX2 (and
// are inlined into each other); the ABI note does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define AVX2 __attribute__((target("avx2")))

using vec = __m256i;

AVX2 inline vec load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const vec*>(p)); }
AVX2 inline void store(char* p, vec v) { _mm256_storeu_si256(reinterpret_cast<vec*>(p), v); }
AVX2 inline vec splat(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
AVX2 inline unsigned bits(vec v) { return static_cast<unsigned>(_mm256_movemask_epi8(v)); }
AVX2 inline vec eq(vec v, unsigned char c) { return _mm256_cmpeq_epi8(v, splat(c)); }

// A 16-entry table, the same in both halves, looked up by `index` (0-15;
// an index with its top bit set gives 0).
AVX2 inline vec lookup(const std::array<std::uint8_t, 16>& table, vec index) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(half), index);
}

// A byte class as two 16-entry tables by the low half of a byte: bit h of
// Low[l] (of High[l]) says whether the byte with low half l and high half h
// (h + 8) is in it.
struct nibbleTables {
  std::array<std::uint8_t, 16> Low{};
  std::array<std::uint8_t, 16> High{};
  bool AnyHigh = false;
};

constexpr nibbleTables tablesOf(const byteSet& set) {
  nibbleTables t;
  for (unsigned c = 0; c < 256; ++c) {
    if (!set.In[c]) continue;
    auto& row = c < 0x80 ? t.Low : t.High;
    row[c & 0xF] = static_cast<std::uint8_t>(row[c & 0xF] | 1u << ((c >> 4) & 7));
    t.AnyHigh = t.AnyHigh || c >= 0x80;
  }
  return t;
}

constexpr std::array<std::uint8_t, 16> kBitOfHigh = {1, 2, 4, 8, 16, 32, 64, 128,
                                                     1, 2, 4, 8, 16, 32, 64, 128};

// 0xFF where the byte of `v` is in the class.
AVX2 inline vec member(vec v, const nibbleTables& t) {
  const vec bit = lookup(kBitOfHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), splat(0x07)));
  vec row;
  if (t.AnyHigh) {
    const vec low = _mm256_and_si256(v, splat(0x0F));
    row = _mm256_blendv_epi8(lookup(t.Low, low), lookup(t.High, low), v);
  } else {
    row = lookup(t.Low, _mm256_and_si256(v, splat(0x8F)));  // bytes above 0x7F: none
  }
  return _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit);
}

constexpr nibbleTables kScanStopTables = tablesOf(kScanStops);
constexpr nibbleTables kEscapeByteTables = tablesOf(kEscapeBytes);
constexpr nibbleTables kUnicodeEscapeTables = tablesOf(kUnicodeEscapes);
constexpr nibbleTables kHexDigitTables = tablesOf(kHexDigits);
constexpr nibbleTables kControlTables = tablesOf(kControls);
constexpr nibbleTables kWriterTables = tablesOf(kWriterLooks);

// The bytes of the stream [prev | input] that stand N places before each
// byte of `input`.
template <int N>
AVX2 inline vec before(vec input, vec prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

// UTF-8 validation by table lookups on the high and low halves of each
// byte and of the byte before it: each table flags the faults that a
// nibble allows, and a fault is real when all three agree. The flags:
constexpr std::uint8_t kTooShort = 1 << 0;      // a lead not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;       // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 80-9F
constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 90-BF, F5-FF
constexpr std::uint8_t kSurrogate = 1 << 4;     // ED A0-BF
constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5-FF 80-8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80-8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // a continuation after a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// clang-format off
// By the high half of the byte before: ASCII, continuation, C, D, E, F.
constexpr std::array<std::uint8_t, 16> kFirstHigh = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};

// By the low half of the byte before.
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr std::array<std::uint8_t, 16> kFirstLow = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // 0
    kCarry | kOverlong2,                            // 1
    kCarry, kCarry,                                 // 2, 3
    kCarry | kTooLarge,                             // 4
    kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,  // 5-C
    kLarge | kSurrogate,                            // D
    kLarge, kLarge};                                // E, F

// By the high half of the byte itself: ASCII, continuation 8, 9, A, B,
// and C-F.
constexpr std::uint8_t kCont8 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr std::uint8_t kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
constexpr std::uint8_t kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
constexpr std::array<std::uint8_t, 16> kSecondHigh = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont8, kCont9, kContAB, kContAB,
    kTooShort, kTooShort, kTooShort, kTooShort};
// clang-format on

AVX2 inline vec highNibble(vec v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), splat(0x0F)); }

// The faults of `input` given the block before it (nonzero bytes where
// there is one).
AVX2 inline vec faults(vec input, vec prev) {
  const vec prev1 = before<1>(input, prev);
  const vec special =
      _mm256_and_si256(_mm256_and_si256(lookup(kFirstHigh, highNibble(prev1)),
                                        lookup(kFirstLow, _mm256_and_si256(prev1, splat(0x0F)))),
                       lookup(kSecondHigh, highNibble(input)));
  // Third and fourth bytes of a sequence: two continuations in a row are
  // right exactly there.
  const vec third = _mm256_subs_epu8(before<2>(input, prev), splat(0xE0 - 0x80));
  const vec fourth = _mm256_subs_epu8(before<3>(input, prev), splat(0xF0 - 0x80));
  const vec due = _mm256_and_si256(_mm256_or_si256(third, fourth), splat(0x80));
  return _mm256_xor_si256(due, special);
}

// Nonzero where a sequence begun in the last three bytes of `input` needs
// bytes beyond it.
AVX2 inline vec unfinished(vec input) {
  const vec limit = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                     static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, limit);
}

AVX2 bool validate(const char* p, std::size_t size) {
  vec error = _mm256_setzero_si256();
  vec prev = _mm256_setzero_si256();
  vec prevUnfinished = _mm256_setzero_si256();
  const auto add = [&](vec input) AVX2 {
    if (bits(input) == 0) {
      error = _mm256_or_si256(error, prevUnfinished);  // ASCII cannot finish a sequence
    } else {
      error = _mm256_or_si256(error, faults(input, prev));
      prevUnfinished = unfinished(input);
    }
    prev = input;
  };
  const char* end = p + size;
  for (; end - p >= 32; p += 32) add(load(p));
  if (p < end) {
    // The rest, padded with zeros (ASCII, so an unfinished sequence shows).
    char last[32] = {};
    std::memcpy(last, p, static_cast<std::size_t>(end - p));
    add(load(last));
  }
  error = _mm256_or_si256(error, prevUnfinished);
  return _mm256_testz_si256(error, error) != 0;
}

// The bytes of a 64-byte block that follow an odd run of backslashes,
// that is, the escaped ones. Runs are told apart by adding their starts,
// which carries through each run: a run that starts on an even position
// and ends after an odd one has odd length, and the other way round.
// `carry` says that the previous block ended inside an odd run.
inline std::uint64_t escapedBytes(std::uint64_t backslash, std::uint64_t& carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  constexpr std::uint64_t kOdd = ~kEven;
  const std::uint64_t starts = backslash & ~(backslash << 1);
  const std::uint64_t evenStartMask = kEven ^ carry;
  const std::uint64_t evenStarts = starts & evenStartMask;
  const std::uint64_t oddStarts = starts & ~evenStartMask;
  const std::uint64_t evenCarries = backslash + evenStarts;
  std::uint64_t oddCarries = 0;
  const bool overflow = __builtin_add_overflow(backslash, oddStarts, &oddCarries);
  oddCarries |= carry;
  carry = overflow ? 1 : 0;
  const std::uint64_t evenStartOddEnd = evenCarries & ~backslash & kOdd;
  const std::uint64_t oddStartEvenEnd = oddCarries & ~backslash & kEven;
  return evenStartOddEnd | oddStartEvenEnd;
}

AVX2 inline std::uint64_t bits64(const vec (&half)[2], const nibbleTables& t) {
  return static_cast<std::uint64_t>(bits(member(half[0], t))) |
         static_cast<std::uint64_t>(bits(member(half[1], t))) << 32;
}

AVX2 inline std::uint64_t eq64(const vec (&half)[2], unsigned char c) {
  return static_cast<std::uint64_t>(bits(eq(half[0], c))) | static_cast<std::uint64_t>(bits(eq(half[1], c)))
                                                                << 32;
}

// 64 bytes at a time, with no branch per escape: the escaped bytes come
// from the backslash mask, and each must be one that may follow a
// backslash, with four hex digits after a 'u'. At the first fault the
// byte-by-byte scan takes over from the start, and finds and reports it.
AVX2 bodyEnd scanBodyVector(const char* start, const char* end) {
  const char* p = start;
  if (end - p >= 32) {
    // Most strings end within their first block.
    const unsigned stops = bits(member(load(p), kScanStopTables));
    if (stops != 0 && p[__builtin_ctz(stops)] == '"') return {p + __builtin_ctz(stops) + 1, bodyFault::none};
  }
  std::uint64_t carry = 0;   // the previous block ended inside an odd run of backslashes
  std::uint64_t hexDue = 0;  // hex digits due at the start of this block
  while (end - p >= 64) {
    __builtin_prefetch(p + 1024);  // memory latency, not work, bounds this loop
    const vec half[2] = {load(p), load(p + 32)};
    const std::uint64_t escaped = escapedBytes(eq64(half, '\\'), carry);
    const std::uint64_t u = escaped & bits64(half, kUnicodeEscapeTables);
    const std::uint64_t due = hexDue | u << 1 | u << 2 | u << 3 | u << 4;
    hexDue = u >> 63 | u >> 62 | u >> 61 | u >> 60;
    const std::uint64_t bad = (escaped & ~bits64(half, kEscapeByteTables)) |
                              (due & ~bits64(half, kHexDigitTables)) | bits64(half, kControlTables);
    const std::uint64_t quote = eq64(half, '"') & ~escaped;
    if (quote != 0) {
      if ((bad & (quote ^ (quote - 1))) != 0) return scanBodyBytes(start, end);
      return {p + __builtin_ctzll(quote) + 1, bodyFault::none};
    }
    if (bad != 0) return scanBodyBytes(start, end);
    p += 64;
  }
  // The last bytes of the input, from a place where no escape is open.
  return scanBodyBytes(carry != 0 || hexDue != 0 ? start : p, end);
}

// Escapes resolved, every other byte copied as it is, into `out` from its
// start. The result is the decoding exactly when it is valid UTF-8: an
// escape yields whole characters, never a continuation byte first, so raw
// bytes that are not valid by themselves cannot become valid next to one.
AVX2 const char* unescapeRaw(const char* p, const char* end, scratchWriter& out) {
  while (end - p >= 32) {
    char* at = out.room(64);  // a block, and an escape after it
    const vec v = load(p);
    store(at, v);
    const unsigned backslash = bits(eq(v, '\\'));
    const unsigned quote = bits(eq(v, '"'));
    if ((quote & (backslash - 1)) != 0) {  // the quote comes first
      out.moved(at + __builtin_ctz(quote));
      return p + __builtin_ctz(quote) + 1;
    }
    if (backslash == 0) {
      out.moved(at + 32);
      p += 32;
      continue;
    }
    at += __builtin_ctz(backslash);
    p = unescapeOne(p + __builtin_ctz(backslash), end, at);
    out.moved(at);
  }
  for (;;) {  // near the end of the input
    char* at = out.room(4);
    if (*p == '"') return p + 1;
    if (*p == '\\') {
      p = unescapeOne(p, end, at);
    } else {
      *at++ = *p++;
    }
    out.moved(at);
  }
}

AVX2 decoded decodeBodyVector(const char* start, const char* end, std::string& scratch) {
  // A string with no backslash before its closing quote stays a view when
  // it is valid UTF-8.
  const char* p = start;
  for (; end - p >= 32; p += 32) {
    const vec v = load(p);
    const unsigned quote = bits(eq(v, '"'));
    const unsigned backslash = bits(eq(v, '\\'));
    if ((quote & (backslash - 1)) != 0) {
      const char* q = p + __builtin_ctz(quote);
      const std::string_view text(start, static_cast<std::size_t>(q - start));
      const bool ascii = (bits(v) & (quote ^ (quote - 1))) == 0 && p == start;
      if (ascii || validate(text.data(), text.size())) return {text, q + 1};
      return decodeBodyBytes(start, end, scratch);
    }
    if (backslash != 0) break;
  }
  if (end - p < 32) return decodeBodyBytes(start, end, scratch);  // the last bytes of the input
  scratchWriter out(scratch);
  const char* after = unescapeRaw(start, end, out);
  if (validate(out.text().data(), out.text().size())) return {out.text(), after};
  return decodeBodyBytes(start, end, scratch);
}

// The character at `q` that needs a look, in valid UTF-8; returns the
// position after it.
inline const char* putSpecial(char*& out, const char* q) {
  const auto c = byteAt(q);
  if (c < 0x80) {
    std::memcpy(out, &kAscii[c], 8);  // the room covers the whole entry
    out += kAscii[c].Size;
    return q + 1;
  }
  const text::decodedRune rune = text::decodeRune({q, 4});
  if (escapesRune(rune.Rune)) {
    out = putUnicodeEscape(out, rune.Rune);
  } else {
    std::memcpy(out, q, 4);
    out += rune.Size;
  }
  return q + rune.Size;
}

// Escapes [p, end) of valid UTF-8, a block of 32 at a time, while 64 bytes
// can be read from `p`. Each stretch up to a byte that needs a look is
// stored as a whole block; only its length counts.
AVX2 const char* escapeBlocks(char*& out, const char* p, const char* end) {
  while (end - p >= 64) {
    const char* base = p;
    unsigned mask = bits(member(load(base), kWriterTables));
    while (mask != 0) {
      const char* q = base + __builtin_ctz(mask);
      store(out, load(p));
      out += q - p;
      p = putSpecial(out, q);
      if (p - base >= 32) break;
      mask &= ~0u << (p - base);  // a character's later bytes are behind p
    }
    if (p < base + 32) {
      store(out, load(p));
      out += base + 32 - p;
      p = base + 32;
    }
  }
  return p;
}

AVX2 char* escapeBodyVector(char* out, std::string_view text, bool valid) {
  if (!valid && !validate(text.data(), text.size())) return escapeBodyBytes(out, text, false);
  const char* end = text.data() + text.size();
  const char* p = escapeBlocks(out, text.data(), end);
  // The last bytes (fewer than 64), one character at a time, from the start
  // of the character that the last block may have cut: its first bytes
  // were copied as they are, so they are taken back.
  while (p < end && (byteAt(p) & 0xC0) == 0x80) {
    --p;
    --out;
  }
  return escapeBodyBytes(out, {p, static_cast<std::size_t>(end - p)}, true);
}

AVX2 bool validUTF8Vector(std::string_view text) { return validate(text.data(), text.size()); }

#undef AVX2

constexpr kernelSet kVector{scanBodyVector, decodeBodyVector, escapeBodyVector, validUTF8Vector};

#endif

}  // namespace

const kernelSet* vector() {
#if defined(ORVANTA_AVX2)
  if (__builtin_cpu_supports("avx2")) return &kVector;
#endif
  return nullptr;
}

}  // namespace json::kernels
