#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wire/headers.hpp"

// The strict reading of HTTP/1.1 response heads (RFC 9112): lines, the
// status line, field lines, chunk-size lines and the body's framing. Pure
// functions and a parser that takes one line at a time, so that a reader
// may hand lines over as they arrive, in any pieces.
namespace wire {

// The words of a malformed answer (failure::Detail), all in one place.
constexpr std::string_view kInvalidStatusLine = "invalid status line";
constexpr std::string_view kInvalidHeaderField = "invalid header field";
constexpr std::string_view kInvalidTrailerField = "invalid trailer field";
constexpr std::string_view kUnsupportedTransferCoding = "unsupported transfer coding";
constexpr std::string_view kTransferCodingInHttp10 = "Transfer-Encoding in an HTTP/1.0 response";
constexpr std::string_view kInvalidChunkSize = "invalid chunk size";
constexpr std::string_view kInvalidChunkExtension = "invalid chunk extension";
constexpr std::string_view kInvalidChunkEnd = "invalid chunk end";

// One line at the start of a buffer.
struct line {
  std::string_view Text;  // without its line end
  std::size_t Size = 0;   // bytes taken, the line end included
};

// The first line of `bytes` when its end (CRLF, or a bare LF as RFC 9112
// 2.2 allows) has arrived. A CR left in Text is a bare CR, which every
// reader of a line refuses.
std::optional<line> firstLine(std::string_view bytes);

// The status code of a status line ("HTTP/1." DIGIT SP 3DIGIT [SP reason]),
// 100 to 999; none when the line is not one.
std::optional<int> statusCode(std::string_view text);

// Reads one response head, or the trailer section of a chunked body, a
// line at a time: the status line (for a head), field lines with obs-fold
// continuations joined by one space, and the blank line that ends it.
class headParser {
 public:
  enum class kind { head, trailers };
  enum class step {
    more,       // the line was taken; more lines belong to the head
    done,       // the blank line ended the head
    malformed,  // the line is not what the head allows; problem() names it
  };

  explicit headParser(kind k = kind::head) : Kind(k), ExpectStatus(k == kind::head) {}

  // Takes the next line, without its line end. After done or malformed
  // nothing more is taken.
  step take(std::string_view text);

  int status() const { return Status; }
  // The minor version of the status line: 0 for HTTP/1.0, 1 for HTTP/1.1.
  int minorVersion() const { return Minor; }
  // The fields of a head in the order received. Trailer fields are checked
  // and dropped: only the last one is kept, for its continuation lines.
  const headerList& fields() const { return Fields; }
  std::string_view problem() const { return Problem; }

 private:
  step fail(std::string_view words);

  kind Kind;
  bool ExpectStatus;
  bool Ended = false;
  int Status = 0;
  int Minor = 0;
  headerList Fields;
  std::string_view Problem;
};

// True for a status whose head has a body after it (not 1xx, 204, 304).
bool statusHasBody(int status);

// How the body after a final head is delimited.
struct bodyFraming {
  enum class kind { none, length, chunked, untilClose };
  kind Kind = kind::none;
  std::uint64_t Length = 0;  // for kind::length
};

// The framing of the body after a final head with `status` to a request
// with `method`: none for HEAD, 1xx, 204 and 304; chunked when
// Transfer-Encoding (all its fields together) is exactly "chunked", any
// Content-Length then ignored; else by Content-Length; else until the
// connection closes. A head with another transfer coding or an unusable
// Content-Length fails with the words that say so, and so does an HTTP/1.0
// head (`http10`) with any Transfer-Encoding (RFC 9112 §6.1: its framing
// is faulty, whatever Content-Length says).
std::expected<bodyFraming, std::string> framingOf(std::string_view method, int status,
                                                  const headerList& fields, bool http10 = false);

// A chunk-size line: the size (hex digits alone, no overflow), then
// optional extensions after ';', which are dropped. Fails with the words.
std::expected<std::uint64_t, std::string_view> chunkSize(std::string_view text);

}  // namespace wire
