#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/error.hpp"

namespace http {

// Undoes a gzip content coding piece by piece, as the body arrives.
// Concatenated members are decoded one after the other, as one stream.
class gzipDecoder {
 public:
  gzipDecoder();
  ~gzipDecoder();
  gzipDecoder(gzipDecoder&&) noexcept;
  gzipDecoder& operator=(gzipDecoder&&) noexcept;

  // Decodes `input` and appends the decoded bytes to `out`. Failures read
  // "gzip: invalid header", "gzip: invalid checksum" or "gzip: corrupt
  // compressed data"; after a failure the decoder must not be used again.
  text::status write(std::string_view input, std::string& out);

  // Decodes in a bounded step: works on the front of `input` until it is used
  // up or `limit` (above zero) decoded bytes have been appended to `out`, and
  // drops the bytes it used from `input`. True once `input` is used up and
  // all it decodes to is in `out`; false when the step stopped at the limit
  // and must be called again. Failures as for write().
  text::result<bool> writeSome(std::string_view& input, std::string& out, std::size_t limit);

  // Ends the stream: fails with "unexpected EOF" when it stopped inside a
  // member. An input without any byte decodes to nothing, without error.
  text::status finish() const;

 private:
  struct stream;
  struct streamDeleter {
    void operator()(stream* s) const;
  };
  text::status startMember(std::string& out);
  text::status inflateSome(std::string_view& input, std::string& out, std::size_t limit);

  std::unique_ptr<stream, streamDeleter> Stream;
  std::string Head;         // the first bytes of a member, judged before zlib sees them
  bool InMember = false;    // zlib is inside a member
  bool MoreOutput = false;  // zlib filled the output it was given and may hold more
};

}  // namespace http
