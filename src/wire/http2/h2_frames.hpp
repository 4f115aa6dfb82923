#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// HTTP/2 frames as a client reads and writes them: the 9-byte frame header
// (24-bit length, type, flags, 31-bit stream id), the frames a client sends,
// and a reader that cuts received bytes into checked frames. Everything here
// is about the framing layer alone; what a frame means for a request is the
// exchange's matter (wire/http2/h2_exchange.hpp).
namespace wire {

enum class frameType : std::uint8_t {
  data = 0x0,
  headers = 0x1,
  priority = 0x2,
  rstStream = 0x3,
  settings = 0x4,
  pushPromise = 0x5,
  ping = 0x6,
  goaway = 0x7,
  windowUpdate = 0x8,
  continuation = 0x9,
};

// Frame flags; each applies to the frame types named.
constexpr std::uint8_t kEndStream = 0x1;   // DATA, HEADERS
constexpr std::uint8_t kAck = 0x1;         // SETTINGS, PING
constexpr std::uint8_t kEndHeaders = 0x4;  // HEADERS, CONTINUATION
constexpr std::uint8_t kPadded = 0x8;      // DATA, HEADERS
constexpr std::uint8_t kPriority = 0x20;   // HEADERS

enum class errorCode : std::uint32_t {
  noError = 0x0,
  protocolError = 0x1,
  internalError = 0x2,
  flowControlError = 0x3,
  settingsTimeout = 0x4,
  streamClosed = 0x5,
  frameSizeError = 0x6,
  refusedStream = 0x7,
  cancel = 0x8,
  compressionError = 0x9,
  connectError = 0xa,
  enhanceYourCalm = 0xb,
  inadequateSecurity = 0xc,
  http11Required = 0xd,
};

// The name of an error code as messages write it ("PROTOCOL_ERROR"); none
// for a code the protocol does not define.
std::optional<std::string_view> errorName(std::uint32_t code);

enum class settingId : std::uint16_t {
  headerTableSize = 0x1,
  enablePush = 0x2,
  maxConcurrentStreams = 0x3,
  initialWindowSize = 0x4,
  maxFrameSize = 0x5,
  maxHeaderListSize = 0x6,
};

struct setting {
  std::uint16_t Id = 0;
  std::uint32_t Value = 0;
  bool operator==(const setting&) const = default;
};

constexpr std::size_t kFrameHeaderSize = 9;
// The largest frame payload this side accepts: the protocol's default, as
// the client announces no other.
constexpr std::uint32_t kMaxFrameSize = 16384;
// The largest frame size a peer may announce.
constexpr std::uint32_t kLargestFrameSize = (1U << 24) - 1;
// The initial flow-control window of both directions and the largest any
// window may grow to.
constexpr std::int64_t kDefaultWindow = 65535;
constexpr std::int64_t kMaxWindow = 0x7fffffff;

// The bytes every client connection starts with, before its SETTINGS.
constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The frames a client sends, as bytes.
std::string frameHeader(std::size_t length, frameType type, std::uint8_t flags, std::uint32_t stream);
// The connection preface followed by a SETTINGS frame with `settings`.
std::string prefaceAndSettings(const std::vector<setting>& settings);
std::string settingsAck();
// HEADERS carrying `block`, followed by as many CONTINUATION frames as the
// peer's largest frame size `maxFrame` needs; END_HEADERS on the last.
std::string headersFrames(std::uint32_t stream, std::string_view block, std::size_t maxFrame, bool endStream);
std::string dataFrame(std::uint32_t stream, std::string_view payload, bool endStream);
std::string windowUpdateFrame(std::uint32_t stream, std::uint32_t increment);
std::string pingAck(std::string_view opaque);
std::string rstStreamFrame(std::uint32_t stream, errorCode code);
std::string goawayFrame(std::uint32_t lastStream, errorCode code, std::string_view debug = "");

// A frame as read. Unknown frame types are never handed out.
struct frame {
  frameType Type = frameType::data;
  std::uint8_t Flags = 0;
  std::uint32_t Stream = 0;
  // DATA: the data without padding. HEADERS: the whole header block, the
  // fragments of its CONTINUATION frames joined (END_HEADERS then set).
  // Other frames: the payload as received.
  std::string Payload;
  // DATA: the payload's length as flow control counts it, padding included.
  std::size_t FlowLength = 0;

  bool has(std::uint8_t flag) const { return (Flags & flag) != 0; }
};

// A connection error found in the framing: the code to send in GOAWAY and
// what was wrong, in lower case.
struct connectionError {
  errorCode Code = errorCode::protocolError;
  std::string Words;
  // A header block over the reader's limit (Code is then ENHANCE_YOUR_CALM).
  bool BlockTooLarge = false;
};

// The settings of a SETTINGS frame the reader handed out.
std::vector<setting> settingsOf(std::string_view payload);
// The 31-bit number at the start of `payload` (WINDOW_UPDATE's increment,
// GOAWAY's last stream id), its reserved bit ignored.
std::uint32_t number31(std::string_view payload);
// The 32-bit number at `offset` of `payload` (error codes).
std::uint32_t number32(std::string_view payload, std::size_t offset = 0);

// Cuts the bytes a server sends into frames and checks what the framing
// layer can check on its own: sizes, stream ids, padding, the order of
// HEADERS and CONTINUATION, setting values. A connection error stays: the
// reader hands out nothing after one.
class frameReader {
 public:
  // `blockLimit` bounds the header blocks of the connection together as
  // they are on the wire: every HEADERS and CONTINUATION frame counts
  // whole, its frame header included, so that neither a block in many
  // pieces, nor empty CONTINUATION frames, nor interim heads without end
  // go past it.
  explicit frameReader(std::size_t blockLimit) : BlockLimit(blockLimit) {}

  // Appends bytes received.
  void feed(std::string_view bytes);

  // Reads at most one frame from the bytes fed: the frame, or none when
  // more bytes are needed or when the frame read has nothing to hand out
  // (an unknown type, a piece of a header block still open). framesRead()
  // tells the two apart, so that a caller can act on every frame read.
  std::expected<std::optional<frame>, connectionError> next();

  // How many whole frames next() has read so far.
  std::size_t framesRead() const { return Read; }
  // The bytes of header block frames read so far, frame headers included.
  std::size_t headerBlockBytes() const { return BlockBytes; }

 private:
  std::expected<std::optional<frame>, connectionError> take(frame f);

  std::size_t BlockLimit;
  std::string Buffer;
  std::size_t Start = 0;
  std::size_t Read = 0;
  std::size_t BlockBytes = 0;
  std::optional<frame> OpenBlock;  // HEADERS still waiting for its CONTINUATIONs
  std::optional<connectionError> Failed;
};

}  // namespace wire
