#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/error.hpp"

namespace api {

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

  // Ends the stream: fails with "unexpected EOF" when it stopped inside a
  // member. An input without any byte decodes to nothing, without error.
  text::status finish() const;

 private:
  struct stream;
  struct streamDeleter {
    void operator()(stream* s) const;
  };
  text::status startMember(std::string& out);
  text::status inflateSome(std::string_view& input, std::string& out);

  std::unique_ptr<stream, streamDeleter> Stream;
  std::string Head;       // the first bytes of a member, judged before zlib sees them
  bool InMember = false;  // zlib is inside a member
};

}  // namespace api
