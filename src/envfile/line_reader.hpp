#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "text/error.hpp"

namespace envfile {

// Reads a file line by line through a buffer that starts at 4096 bytes and
// doubles up to kMaxLineBytes, so memory stays bounded whatever the file's
// size. A line ends at LF; a CR right before the LF is dropped.
class lineReader {
 public:
  // A line and its LF must fit in this many bytes.
  static constexpr std::size_t kMaxLineBytes = 65536;

  explicit lineReader(platform::inputFile file);

  // The next line, valid until the next call; nullopt at the end of the file.
  // A line that does not fit fails with "env file reader: token too long".
  text::result<std::optional<std::string_view>> next();

 private:
  // Moves the pending bytes to the front, grows the buffer when it is full,
  // and reads more. Returns false at the end of the file.
  text::result<bool> fill();

  platform::inputFile File;
  std::string Buffer;
  std::size_t Start = 0;    // first byte of the pending line
  std::size_t End = 0;      // end of the bytes read so far
  std::size_t Scanned = 0;  // bytes from Start already known to hold no LF
  bool AtEnd = false;
};

}  // namespace envfile
