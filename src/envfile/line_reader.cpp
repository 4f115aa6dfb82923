#include "envfile/line_reader.hpp"

#include <cstring>
#include <utility>

namespace envfile {
namespace {

constexpr std::size_t kInitialBufferBytes = 4096;

}  // namespace

lineReader::lineReader(platform::inputFile file) : File(std::move(file)), Buffer(kInitialBufferBytes, '\0') {}

text::result<std::optional<std::string_view>> lineReader::next() {
  for (;;) {
    // Only the bytes not yet searched are scanned, so a long line that needs
    // several reads costs linear time.
    const char* from = Buffer.data() + Start + Scanned;
    const void* lf = std::memchr(from, '\n', End - Start - Scanned);
    if (lf != nullptr) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - (Buffer.data() + Start));
      std::string_view line(Buffer.data() + Start, length);
      Start += length + 1;
      Scanned = 0;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    Scanned = End - Start;
    if (AtEnd) {
      if (Start == End) return std::optional<std::string_view>();
      std::string_view last(Buffer.data() + Start, End - Start);  // a last line without LF
      Start = End;
      Scanned = 0;
      return last;
    }
    auto more = fill();
    if (!more) return text::fail(more.error());
    AtEnd = !*more;
  }
}

text::result<bool> lineReader::fill() {
  if (Start > 0) {
    std::memmove(Buffer.data(), Buffer.data() + Start, End - Start);
    End -= Start;
    Start = 0;
  }
  if (End == Buffer.size()) {
    // The buffer holds one unfinished line; grow it unless it is at its limit.
    if (Buffer.size() >= kMaxLineBytes) return text::fail("env file reader: token too long");
    Buffer.resize(Buffer.size() * 2);
  }
  auto n = File.read(Buffer.data() + End, Buffer.size() - End);
  if (!n) return text::fail(n.error());
  End += *n;
  return *n != 0;
}

}  // namespace envfile
