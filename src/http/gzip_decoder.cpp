#include "http/gzip_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/library.hpp"

namespace http {
namespace {

// A member's fixed header is ten bytes; it is judged whole, so that a body
// too short to hold one reads as cut off rather than as a bad header.
constexpr std::size_t kHeaderSize = 10;
// How much zlib is given to write into at a time.
constexpr std::size_t kOutputPiece = std::size_t{64} << 10;

// zlib's data errors, put in the client's words.
text::error dataError(const char* zlibMessage) {
  std::string_view message = zlibMessage != nullptr ? zlibMessage : "";
  if (message == "incorrect data check" || message == "incorrect length check") {
    return text::error("gzip: invalid checksum");
  }
  if (message == "unknown header flags set" || message == "header crc mismatch" ||
      message == "incorrect header check" || message == "unknown compression method") {
    return text::error("gzip: invalid header");
  }
  return text::error("gzip: corrupt compressed data");
}

// zlib's functions the decoder calls. A build that names the library
// (ORVANTA_ZLIB_LIBRARY) finds them when the first gzip answer arrives, so
// that a run that gets none never loads it; one that links zlib in (the
// Windows program, the static Linux program) uses them directly.
struct zlibFunctions {
  decltype(&::inflateInit2_) Init = nullptr;
  decltype(&::inflate) Inflate = nullptr;
  decltype(&::inflateReset) Reset = nullptr;
  decltype(&::inflateEnd) End = nullptr;
};

text::result<zlibFunctions> loadZlib() {
  zlibFunctions f;
#ifdef ORVANTA_ZLIB_LIBRARY
  auto library = platform::sharedLibrary::open(ORVANTA_ZLIB_LIBRARY);
  if (!library) return text::fail(library.error().message() + " (the Debian package zlib1g provides it)");
  auto found = platform::functionBinder(*library)
                   .bind(f.Init, "inflateInit2_")
                   .bind(f.Inflate, "inflate")
                   .bind(f.Reset, "inflateReset")
                   .bind(f.End, "inflateEnd")
                   .status();
  if (!found) return std::unexpected(found.error());
#else
  f = zlibFunctions{&::inflateInit2_, &::inflate, &::inflateReset, &::inflateEnd};
#endif
  return f;
}

}  // namespace

struct gzipDecoder::stream {
  z_stream Z{};
  zlibFunctions Zlib;
};

void gzipDecoder::streamDeleter::operator()(stream* s) const {
  s->Zlib.End(&s->Z);
  delete s;
}

gzipDecoder::gzipDecoder() = default;
gzipDecoder::~gzipDecoder() = default;
gzipDecoder::gzipDecoder(gzipDecoder&&) noexcept = default;
gzipDecoder& gzipDecoder::operator=(gzipDecoder&&) noexcept = default;

text::status gzipDecoder::write(std::string_view input, std::string& out) {
  for (;;) {
    auto done = writeSome(input, out, std::numeric_limits<std::size_t>::max());
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
}

text::result<bool> gzipDecoder::writeSome(std::string_view& input, std::string& out, std::size_t limit) {
  const std::size_t start = out.size();
  // Output that zlib still holds counts as unfinished work even when all
  // input has been handed over.
  while (!input.empty() || MoreOutput) {
    const std::size_t produced = out.size() - start;
    if (produced >= limit) return false;
    if (InMember) {
      if (auto s = inflateSome(input, out, limit - produced); !s) return std::unexpected(s.error());
      continue;
    }
    std::size_t take = std::min(kHeaderSize - Head.size(), input.size());
    Head.append(input.substr(0, take));
    input.remove_prefix(take);
    if (Head.size() < kHeaderSize) return true;
    if (auto s = startMember(out); !s) return std::unexpected(s.error());
  }
  return true;
}

text::status gzipDecoder::finish() const {
  if (InMember || !Head.empty()) return text::fail("unexpected EOF");
  return {};
}

text::status gzipDecoder::startMember(std::string& out) {
  auto byte = [this](std::size_t i) { return static_cast<unsigned char>(Head[i]); };
  if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8) return text::fail("gzip: invalid header");
  if (!Stream) {
    auto zlib = loadZlib();
    if (!zlib) return std::unexpected(zlib.error());
    auto fresh = std::make_unique<stream>();
    fresh->Zlib = *zlib;
    // 16 + 15: a gzip wrapper around the largest window.
    if (zlib->Init(&fresh->Z, 16 + MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
      return text::fail("gzip: out of memory");
    Stream.reset(fresh.release());
  } else if (Stream->Zlib.Reset(&Stream->Z) != Z_OK) {
    return text::fail("gzip: corrupt compressed data");
  }
  InMember = true;
  std::string head = std::move(Head);
  Head.clear();
  std::string_view rest = head;
  // The fixed header decodes to nothing, so no limit is needed here, and a
  // member cannot end inside its own header.
  while (!rest.empty() && InMember) {
    if (auto s = inflateSome(rest, out, std::numeric_limits<std::size_t>::max()); !s) return s;
  }
  return {};
}

// Feeds `input` to zlib until it is used up, the member ends or `limit`
// bytes were decoded; what follows the end of a member is left in `input`
// for the next one. zlib writes straight into `out`, a piece at a time.
text::status gzipDecoder::inflateSome(std::string_view& input, std::string& out, std::size_t limit) {
  z_stream& z = Stream->Z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), 1u << 30));
  const std::size_t offered = z.avail_in;
  std::size_t produced = 0;
  int ret = Z_OK;
  do {
    const std::size_t room = std::min(kOutputPiece, limit - produced);
    const std::size_t before = out.size();
    out.resize_and_overwrite(before + room, [&](char* data, std::size_t) {
      z.next_out = reinterpret_cast<Bytef*>(data + before);
      z.avail_out = static_cast<uInt>(room);
      ret = Stream->Zlib.Inflate(&z, Z_NO_FLUSH);
      return before + room - z.avail_out;
    });
    produced += out.size() - before;
    MoreOutput = ret == Z_OK && z.avail_out == 0;
    if (ret == Z_DATA_ERROR) return text::fail(dataError(z.msg));
    if (ret == Z_MEM_ERROR) return text::fail("gzip: out of memory");
    if (ret == Z_NEED_DICT) return text::fail("gzip: corrupt compressed data");
  } while (ret == Z_OK && (z.avail_in > 0 || z.avail_out == 0) && produced < limit);
  input.remove_prefix(offered - z.avail_in);
  if (ret == Z_STREAM_END) InMember = false;
  return {};
}

}  // namespace http
