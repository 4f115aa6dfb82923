#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_buffer.hpp"
#include "http/gzip_decoder.hpp"
#include "text/error.hpp"
#include "wire/headers.hpp"
#include "wire/transport.hpp"

namespace http {

// The most of a response body the client keeps, counted after its content
// codings are undone. An answer echoes the manifest, and the largest
// manifest worth publishing is well under half of this; a server that sends
// more is refused as soon as it does, so that it cannot decide how much of
// the machine's memory a run takes.
inline constexpr std::size_t kMaxBodySize = std::size_t{256} << 20;

// The cause for a body over kMaxBodySize.
inline constexpr std::string_view kBodyTooLarge = "response body too large (over 256 MiB)";

// The most gzip codings one body may carry. Each is undone by a decoder of
// its own (zlib's state and a piece in hand, about 100 KiB), so a head
// that lists gzip without end would otherwise decide the memory a run
// takes; a real answer has one.
inline constexpr std::size_t kMaxGzipCodings = 8;

// How many gzip codings to undo for the Content-Encoding fields of
// `headers` (RFC 9110 §8.4): the codings of all fields, in order, each
// field a comma-separated list; "gzip" and "x-gzip" (any letter case)
// count once per mention, "identity" and empty elements nothing. Any other
// coding fails with a cause that names it, and more than kMaxGzipCodings
// with "too many content codings"; the collector refuses a body with such
// codings at its first byte (an empty one has nothing to decode).
text::result<std::size_t> gzipCodings(const wire::headerList& headers);

// Collects the final response of one hop: undoes the content codings the
// client asked for, keeps at most kMaxBodySize decoded bytes and looks at
// the deadline as the body arrives and between decoding steps (the
// transport looks at it only between reads).
class bodyCollector final : public wire::responseSink {
 public:
  explicit bodyCollector(std::optional<wire::clock::time_point> deadline) : Deadline(deadline) {}

  int Status = 0;
  wire::headerList Headers;
  bodyBuffer Body;
  std::optional<text::error> Failure;  // why the body was refused
  bool Redirected = false;             // a redirect the chain follows: its body is dropped

  bool onHead(int status, const wire::headerList& headers) override;
  text::status onBody(std::string_view bytes) override;
  // Ends the body: fails when a gzip stream stopped inside a member.
  text::status finish() const;

 private:
  text::status take(std::string_view bytes);
  text::status decode(std::size_t layer, std::string_view bytes);
  text::status keep(std::string_view bytes);
  text::status inTime() const;

  std::optional<wire::clock::time_point> Deadline;
  // One decoder per gzip coding; the last coding applied, so the first
  // undone, is the front.
  std::vector<gzipDecoder> Decoders;
  std::size_t Kept = 0;                // decoded bytes in Body
  std::optional<text::error> Refused;  // the codings cannot be undone
};

}  // namespace http
