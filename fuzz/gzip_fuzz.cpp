// Fuzzes the gzip decoder against zlib's own reading of concatenated
// members. The first input byte chooses how the rest is used: as a gzip body
// as it is (even first byte), or as plain bytes that are compressed here
// into one to three members (odd first byte); it also seeds the sizes of the
// pieces the body is fed in. Invariants checked:
// - the decoder succeeds exactly when zlib, reading member after member
//   until the input is used up, does, and then gives the same bytes. Bytes
//   after a member always begin another member: trailing bytes of any kind,
//   even one, fail both (the decoder says "unexpected EOF" for fewer than a
//   header's ten bytes, "gzip: invalid header" otherwise);
// - feeding the body in pieces of random sizes, empty ones included, gives
//   the same outcome, message and bytes as feeding it whole;
// - a body compressed here decodes to the plain bytes;
// - every failure is one of the decoder's documented messages.
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "http/gzip_decoder.hpp"
#include "support/wire_kit.hpp"

namespace {

// A broken invariant names its line before the run stops.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

struct decoded {
  bool Ok = false;
  std::string Bytes;
  std::string Message;  // empty on success
};

// A small deterministic generator for piece sizes.
struct pieceSizes {
  std::uint32_t State;
  std::size_t next() {
    State = State * 1103515245u + 12345u;
    const std::uint32_t r = State >> 16;
    // Mostly small pieces, now and then an empty or a large one.
    if (r % 16 == 0) return 0;
    if (r % 16 == 1) return 1 + r % 4096;
    return 1 + r % 17;
  }
};

// Feeds `body` whole, or in pieces whose sizes come from `seed`.
decoded decode(std::string_view body, std::optional<std::uint32_t> seed) {
  decoded d;
  http::gzipDecoder decoder;
  pieceSizes sizes{seed.value_or(0)};
  std::size_t pos = 0;
  do {
    const std::size_t take = seed ? std::min(sizes.next(), body.size() - pos) : body.size();
    if (auto s = decoder.write(body.substr(pos, take), d.Bytes); !s) {
      d.Message = s.error().message();
      return d;
    }
    pos += take;
  } while (pos < body.size());
  if (auto s = decoder.finish(); !s) {
    d.Message = s.error().message();
    return d;
  }
  d.Ok = true;
  return d;
}

// zlib reading `body` as members one after the other until it is used up.
decoded zlibReference(std::string_view body) {
  decoded d;
  if (body.empty()) {
    d.Ok = true;
    return d;
  }
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  std::array<unsigned char, 16384> chunk;
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    d.Bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    if (ret == Z_STREAM_END) {
      if (z.avail_in == 0) {
        d.Ok = true;
        break;
      }
      inflateReset(&z);
      continue;
    }
    if (ret != Z_OK) break;  // a data error, or no progress with all input given: cut short
  }
  inflateEnd(&z);
  return d;
}

// `plain` compressed as one to three members, split where `control` says.
std::string compressInMembers(std::string_view plain, unsigned control) {
  const std::size_t members = 1 + control % 3;
  const int level = static_cast<int>((control >> 2) % 10);
  std::string body;
  std::size_t pos = 0;
  for (std::size_t i = 1; i <= members; ++i) {
    const std::size_t end = i == members ? plain.size() : plain.size() * i / members;
    body += wirekit::gzipOf(plain.substr(pos, end - pos), level);
    pos = end;
  }
  return body;
}

bool isDocumented(const std::string& message) {
  return message == "gzip: invalid header" || message == "gzip: invalid checksum" ||
         message == "gzip: corrupt compressed data" || message == "unexpected EOF";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool compressHere = (control & 1) != 0;
  const std::string body = compressHere ? compressInMembers(rest, control >> 1) : std::string(rest);

  const decoded whole = decode(body, std::nullopt);
  const decoded reference = zlibReference(body);
  check(whole.Ok == reference.Ok);
  if (whole.Ok) check(whole.Bytes == reference.Bytes);
  if (!whole.Ok) check(isDocumented(whole.Message));
  if (compressHere) check(whole.Ok && whole.Bytes == rest);

  const decoded pieces = decode(body, static_cast<std::uint32_t>(size) * 2654435761u + control);
  check(pieces.Ok == whole.Ok && pieces.Message == whole.Message);
  if (whole.Ok) check(pieces.Bytes == whole.Bytes);
  return 0;
}
