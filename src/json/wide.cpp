#include "json/wide.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "json/bytes.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORVANTA_WIDE 1
#include <immintrin.h>
#endif

namespace json::wide {

#if defined(ORVANTA_WIDE)
// Vectors only pass between functions that are all built for AVX2 (and
// are inlined into each other); the ABI note does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
namespace {

#define WIDE __attribute__((target("avx2")))

using vec = __m256i;

WIDE inline vec load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const vec*>(p)); }
WIDE inline void store(char* p, vec v) { _mm256_storeu_si256(reinterpret_cast<vec*>(p), v); }
WIDE inline vec splat(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
WIDE inline unsigned bits(vec v) { return static_cast<unsigned>(_mm256_movemask_epi8(v)); }
WIDE inline vec eq(vec v, unsigned char c) { return _mm256_cmpeq_epi8(v, splat(c)); }

// A 16-entry table, the same in both halves, looked up by `index` (0-15).
WIDE inline vec lookup(const std::array<std::uint8_t, 16>& table, vec index) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(half), index);
}

// The bytes of the stream [prev | input] that stand N places before each
// byte of `input`.
template <int N>
WIDE inline vec before(vec input, vec prev) {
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

WIDE inline vec highNibble(vec v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), splat(0x0F)); }

// The faults of `input` given the block before it (nonzero bytes where
// there is one).
WIDE inline vec faults(vec input, vec prev) {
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
WIDE inline vec unfinished(vec input) {
  const vec limit = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                     static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, limit);
}

WIDE bool validate(const char* p, std::size_t size) {
  vec error = _mm256_setzero_si256();
  vec prev = _mm256_setzero_si256();
  vec prevUnfinished = _mm256_setzero_si256();
  const auto add = [&](vec input) WIDE {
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

// Masks of one 64-byte block.
struct blockBits {
  std::uint64_t Backslash;
  std::uint64_t Quote;
  std::uint64_t Control;
  std::uint64_t EscapeByte;  // a byte that may follow a backslash
  std::uint64_t U;
  std::uint64_t Hex;
};

WIDE inline std::uint64_t bits64(vec lo, vec hi) {
  return static_cast<std::uint64_t>(bits(lo)) | (static_cast<std::uint64_t>(bits(hi)) << 32);
}

WIDE inline vec inRange(vec v, unsigned char lo, unsigned char hi) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(v, splat(lo)), splat(hi)), v);
}

WIDE inline blockBits classify(const char* p) {
  const vec v[2] = {load(p), load(p + 32)};
  vec m[6][2];
  for (int h = 0; h < 2; ++h) {
    const vec x = v[h];
    const vec u = eq(x, 'u');
    m[0][h] = eq(x, '\\');
    m[1][h] = eq(x, '"');
    m[2][h] = _mm256_cmpeq_epi8(_mm256_min_epu8(x, splat(0x1F)), x);
    vec e =
        _mm256_or_si256(_mm256_or_si256(eq(x, '"'), eq(x, '\\')), _mm256_or_si256(eq(x, '/'), eq(x, 'b')));
    e = _mm256_or_si256(
        e, _mm256_or_si256(_mm256_or_si256(eq(x, 'f'), eq(x, 'n')), _mm256_or_si256(eq(x, 'r'), eq(x, 't'))));
    m[3][h] = _mm256_or_si256(e, u);
    m[4][h] = u;
    const vec lower = _mm256_or_si256(x, splat(0x20));  // 'A'-'F' to 'a'-'f'; digits keep their bit
    m[5][h] = _mm256_or_si256(inRange(x, '0', '9'), inRange(lower, 'a', 'f'));
  }
  return {bits64(m[0][0], m[0][1]), bits64(m[1][0], m[1][1]), bits64(m[2][0], m[2][1]),
          bits64(m[3][0], m[3][1]), bits64(m[4][0], m[4][1]), bits64(m[5][0], m[5][1])};
}

// 64 bytes at a time, with no branch per escape: the escaped bytes come
// from the backslash mask, and each must be one that may follow a
// backslash, with four hexadecimal digits after a 'u'. At the first fault
// the careful scanner takes over from the start of the string, so that it
// finds and reports the fault itself.
WIDE const char* skipBody(const char* start, const char* end, bool& closed) {
  closed = false;
  const char* p = start;
  std::uint64_t carry = 0;   // the previous block ended inside an odd run of backslashes
  std::uint64_t hexDue = 0;  // hexadecimal digits due at the start of this block
  while (end - p >= 64) {
    const blockBits b = classify(p);
    const std::uint64_t escaped = escapedBytes(b.Backslash, carry);
    const std::uint64_t u = escaped & b.U;
    const std::uint64_t due = hexDue | (u << 1) | (u << 2) | (u << 3) | (u << 4);
    hexDue = (u >> 63) | (u >> 62) | (u >> 61) | (u >> 60);
    const std::uint64_t bad = (escaped & ~b.EscapeByte) | (due & ~b.Hex) | b.Control;
    const std::uint64_t quote = b.Quote & ~escaped;
    if (quote != 0) {
      const std::uint64_t upTo = quote ^ (quote - 1);  // through the first quote
      if ((bad & upTo) != 0) return start;
      closed = true;
      return p + __builtin_ctzll(quote) + 1;
    }
    if (bad != 0) return start;
    p += 64;
  }
  // The last bytes of the input: from a place where no escape is open.
  if (carry != 0 || hexDue != 0) return start;
  return p;
}

WIDE const char* unescapeBody(const char* p, const char* end, std::string& buffer, std::size_t& used) {
  used = 0;
  for (;;) {
    // Room for a whole block and an escape after it.
    if (buffer.size() - used < 64) buffer.resize(std::max<std::size_t>(buffer.size() * 2, used + 256));
    char* out = buffer.data() + used;
    if (end - p < 32) break;
    const vec v = load(p);
    store(out, v);
    const unsigned backslash = bits(eq(v, '\\'));
    const unsigned quote = bits(eq(v, '"'));
    if ((quote & (backslash - 1)) != 0) {  // the quote comes first
      used += static_cast<std::size_t>(__builtin_ctz(quote));
      return p + __builtin_ctz(quote) + 1;
    }
    if (backslash == 0) {
      p += 32;
      used += 32;
      continue;
    }
    const auto n = static_cast<std::size_t>(__builtin_ctz(backslash));
    out += n;
    p = bytes::unescape(p + n, end, out);
    used = static_cast<std::size_t>(out - buffer.data());
  }
  // Near the end of the input, byte by byte.
  for (;;) {
    if (buffer.size() - used < 8) buffer.resize(buffer.size() * 2 + 8);
    char* out = buffer.data() + used;
    if (*p == '"') return p + 1;
    if (*p == '\\') {
      p = bytes::unescape(p, end, out);
      used = static_cast<std::size_t>(out - buffer.data());
    } else {
      *out = *p++;
      ++used;
    }
  }
}

// How each ASCII byte is written inside a JSON string: the text and its
// length (1 for a byte written as it is).
struct escapeText {
  std::array<char, 7> Text;
  std::uint8_t Size;
};

constexpr std::array<escapeText, 128> kEscapes = [] {
  constexpr char hex[] = "0123456789abcdef";
  std::array<escapeText, 128> table{};
  for (std::size_t c = 0; c < 128; ++c) {
    escapeText& e = table[c];
    const bool unicode = c < 0x20 || c == '<' || c == '>' || c == '&';
    if (unicode) {
      e = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF], 0}, 6};
    } else {
      e = {{static_cast<char>(c), 0, 0, 0, 0, 0, 0}, 1};
    }
  }
  const auto two = [&](char c, char name) {
    table[static_cast<unsigned char>(c)] = {{'\\', name, 0, 0, 0, 0, 0}, 2};
  };
  two('"', '"');
  two('\\', '\\');
  two('\b', 'b');
  two('\t', 't');
  two('\n', 'n');
  two('\f', 'f');
  two('\r', 'r');
  return table;
}();

static_assert(sizeof(escapeText) == 8);

// The byte at `p` that needs a look: an ASCII byte from the table, or E2,
// the lead of U+2028 and U+2029 (which are escaped) and of other
// three-byte characters (which are not).
inline const char* putSpecial(char*& out, const char* p) {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) {
    std::memcpy(out, &kEscapes[c], 8);
    out += kEscapes[c].Size;
    return p + 1;
  }
  if (static_cast<unsigned char>(p[1]) == 0x80 && (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
    std::memcpy(out, p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
    out += 6;
  } else {
    std::memcpy(out, p, 3);
    out += 3;
  }
  return p + 3;
}

WIDE inline unsigned writerMask(vec v) {
  vec hit = _mm256_or_si256(eq(v, '"'), eq(v, '\\'));
  hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(_mm256_min_epu8(v, splat(0x1F)), v));
  hit = _mm256_or_si256(hit, _mm256_or_si256(eq(v, '<'), eq(v, '>')));
  hit = _mm256_or_si256(hit, _mm256_or_si256(eq(v, '&'), eq(v, 0xE2)));
  return bits(hit);
}

WIDE char* escapeBody(char* out, const char* p, std::size_t size) {
  const char* end = p + size;
  // Blocks of 32 while the loads from inside one stay within the text.
  while (end - p >= 64) {
    const char* base = p;
    unsigned mask = writerMask(load(base));
    // Each stretch up to a byte that needs a look is stored as a whole
    // block; only its length counts. E2 starts a three-byte character
    // whose other bytes are never in the mask.
    while (mask != 0) {
      const char* q = base + __builtin_ctz(mask);
      store(out, load(p));
      out += q - p;
      p = putSpecial(out, q);
      mask &= mask - 1;
    }
    if (p < base + 32) {
      store(out, load(p));
      out += base + 32 - p;
      p = base + 32;
    }
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80 || c == 0xE2) {
      p = putSpecial(out, p);
    } else {
      *out++ = *p++;  // any other byte of valid UTF-8 stands for itself
    }
  }
  return out;
}

#undef WIDE

}  // namespace

bool available() {
  static const bool kHave = __builtin_cpu_supports("avx2");
  return kHave;
}

bool validUTF8(const char* p, std::size_t size) { return validate(p, size); }

const char* skipStringBody(const char* p, const char* end, bool& closed) { return skipBody(p, end, closed); }

const char* unescapeRaw(const char* p, const char* end, std::string& buffer, std::size_t& used) {
  return unescapeBody(p, end, buffer, used);
}

char* escapeValid(char* out, const char* p, std::size_t size) { return escapeBody(out, p, size); }

#else

bool available() { return false; }
bool validUTF8(const char*, std::size_t) { return false; }
const char* skipStringBody(const char* p, const char*, bool& closed) {
  closed = false;
  return p;
}
const char* unescapeRaw(const char* p, const char*, std::string&, std::size_t& used) {
  used = 0;
  return p;
}
char* escapeValid(char* out, const char*, std::size_t) { return out; }

#endif

}  // namespace json::wide
