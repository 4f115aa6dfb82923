/*
 * Turns HTTP/2 frames into bytes and received bytes back into checked frames. Each writer puts a
 * frame header in front of its payload, numbers in network byte order. On the reading side feed
 * appends to a buffer, next cuts one frame off its front, check validates it and strips padding,
 * and take joins the pieces of a header block. The number readers test no bounds, so a payload's
 * length has to be checked before they are used on it. The first error is stored in the reader and
 * returned by every later call of next.
 */
#include "wire/http2/h2_frames.hpp"

#include <algorithm>
#include <array>

namespace wire {
namespace {

// Indexed by the numeric error code, so the order has to follow errorCode.
constexpr std::array<std::string_view, 14> kErrorNames{
    "NO_ERROR",
    "PROTOCOL_ERROR",
    "INTERNAL_ERROR",
    "FLOW_CONTROL_ERROR",
    "SETTINGS_TIMEOUT",
    "STREAM_CLOSED",
    "FRAME_SIZE_ERROR",
    "REFUSED_STREAM",
    "CANCEL",
    "COMPRESSION_ERROR",
    "CONNECT_ERROR",
    "ENHANCE_YOUR_CALM",
    "INADEQUATE_SECURITY",
    "HTTP_1_1_REQUIRED",
};

// The mask keeps the low eight bits, which lets put16 and put32 pass shifted values untrimmed; the
// high byte goes out first.
void put8(std::string& out, std::uint32_t v) { out.push_back(static_cast<char>(v & 0xff)); }
void put16(std::string& out, std::uint32_t v) {
  put8(out, v >> 8);
  put8(out, v);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v);
}

// Without the cast to unsigned char, a byte such as 0xff would be sign-extended where char is
// signed and would spoil the shifts that build larger numbers.
std::uint32_t byteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

connectionError problem(errorCode code, std::string words) { return connectionError{code, std::move(words)}; }

// The type is an index into the names, so it must be a known one; next drops higher types before
// check can get here.
std::string sizeWords(frameType type, std::size_t length) {
  constexpr std::array<std::string_view, 10> kNames{"DATA",          "HEADERS",      "PRIORITY", "RST_STREAM",
                                                    "SETTINGS",      "PUSH_PROMISE", "PING",     "GOAWAY",
                                                    "WINDOW_UPDATE", "CONTINUATION"};
  return std::string(kNames[static_cast<std::size_t>(type)]) + " frame of invalid length " +
         std::to_string(length);
}

// The length each frame of a fixed size must have; none for the others.
std::optional<std::size_t> fixedLength(frameType type) {
  switch (type) {
    case frameType::ping:
      return 8;
    case frameType::windowUpdate:
    case frameType::rstStream:
      return 4;
    case frameType::priority:
      return 5;
    default:
      return std::nullopt;
  }
}

// Checks the frame's size, stream and padding, and takes padding and
// priority fields off DATA and HEADERS.
std::optional<connectionError> check(frame& f) {
  // The length as received, taken before padding is stripped, because the size errors and
  // FlowLength refer to it.
  const std::size_t length = f.Payload.size();
  // WINDOW_UPDATE belongs to neither group, since it is valid both on stream 0 and on a request's
  // stream.
  const bool onConnection =
      f.Type == frameType::settings || f.Type == frameType::ping || f.Type == frameType::goaway;
  const bool onStream = f.Type == frameType::data || f.Type == frameType::headers ||
                        f.Type == frameType::rstStream || f.Type == frameType::continuation ||
                        f.Type == frameType::priority;
  if (onConnection && f.Stream != 0)
    return problem(errorCode::protocolError,
                   "frame of connection scope on stream " + std::to_string(f.Stream));
  if (onStream && f.Stream == 0)
    return problem(errorCode::protocolError, "frame of stream scope on stream 0");
  // This comes before the switch so that the WINDOW_UPDATE case can read its four bytes without a
  // test of its own.
  if (auto fixed = fixedLength(f.Type); fixed && length != *fixed)
    return problem(errorCode::frameSizeError, sizeWords(f.Type, length));
  switch (f.Type) {
    case frameType::settings:
      // An acknowledgement must be empty; otherwise each setting takes six bytes, so 12 bytes hold
      // two settings and 13 are an error.
      if (f.has(kAck) ? length != 0 : length % 6 != 0)
        return problem(errorCode::frameSizeError, sizeWords(f.Type, length));
      if (f.has(kAck)) break;
      for (const setting& s : settingsOf(f.Payload)) {
        if (s.Id == static_cast<std::uint16_t>(settingId::enablePush) && s.Value != 0)
          return problem(errorCode::protocolError, "server push enabled by the server");
        if (s.Id == static_cast<std::uint16_t>(settingId::initialWindowSize) && s.Value > kMaxWindow)
          return problem(errorCode::flowControlError, "initial window size " + std::to_string(s.Value));
        if (s.Id == static_cast<std::uint16_t>(settingId::maxFrameSize) &&
            (s.Value < kMaxFrameSize || s.Value > kLargestFrameSize))
          return problem(errorCode::protocolError, "maximum frame size " + std::to_string(s.Value));
      }
      break;
    case frameType::goaway:
      // The last stream id and the error code take eight bytes, which later readers of the payload
      // rely on; debug text of any length may follow.
      if (length < 8) return problem(errorCode::frameSizeError, sizeWords(f.Type, length));
      break;
    case frameType::windowUpdate:
      if (number31(f.Payload) == 0) return problem(errorCode::protocolError, "window update of 0");
      break;
    case frameType::pushPromise:
      return problem(errorCode::protocolError, "server push, which the client disabled");
    case frameType::data:
    case frameType::headers: {
      // Set before stripping, because padding uses up the receive window too.
      f.FlowLength = length;
      std::size_t skip = 0;
      std::size_t padding = 0;
      if (f.has(kPadded)) {
        if (length < 1) return problem(errorCode::frameSizeError, sizeWords(f.Type, length));
        padding = byteAt(f.Payload, 0);
        skip = 1;
      }
      if (f.Type == frameType::headers && f.has(kPriority)) {
        if (length < skip + 5) return problem(errorCode::frameSizeError, sizeWords(f.Type, length));
        skip += 5;
      }
      // The tests above ensure skip <= length, so the subtraction cannot wrap. For example, a
      // HEADERS payload of 20 bytes with both flags and 4 bytes of padding has skip 6; 4 <= 14
      // passes, and the 10 bytes from offset 6 remain.
      if (padding > length - skip)
        return problem(errorCode::protocolError, "padding of " + std::to_string(padding) +
                                                     " bytes in a frame of " + std::to_string(length));
      f.Payload = f.Payload.substr(skip, length - skip - padding);
      // The payload no longer holds these fields, so the flags must not claim that it does.
      f.Flags &= static_cast<std::uint8_t>(~(kPadded | kPriority));
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> errorName(std::uint32_t code) {
  if (code >= kErrorNames.size()) return std::nullopt;
  return kErrorNames[code];
}

std::string frameHeader(std::size_t length, frameType type, std::uint8_t flags, std::uint32_t stream) {
  std::string out;
  // The length is written as 24 bits, so 16384 becomes 00 40 00; higher bits would be lost, and
  // callers must keep within that.
  put8(out, static_cast<std::uint32_t>(length >> 16));
  put16(out, static_cast<std::uint32_t>(length & 0xffff));
  put8(out, static_cast<std::uint32_t>(type));
  put8(out, flags);
  put32(out, stream & 0x7fffffff);
  return out;
}

std::string prefaceAndSettings(const std::vector<setting>& settings) {
  std::string out(kClientPreface);
  out += frameHeader(settings.size() * 6, frameType::settings, 0, 0);
  for (const setting& s : settings) {
    put16(out, s.Id);
    put32(out, s.Value);
  }
  return out;
}

std::string settingsAck() { return frameHeader(0, frameType::settings, kAck, 0); }

std::string headersFrames(std::uint32_t stream, std::string_view block, std::size_t maxFrame,
                          bool endStream) {
  std::string out;
  frameType type = frameType::headers;
  // The body runs once even for an empty block, which still needs its HEADERS frame. A block of
  // 40000 bytes with maxFrame 16384 gives pieces of 16384, 16384 and 7232. A maxFrame of 0 would
  // never finish a block that is not empty.
  do {
    const std::string_view piece = block.substr(0, maxFrame);
    block.remove_prefix(piece.size());
    std::uint8_t flags = block.empty() ? kEndHeaders : 0;
    // END_STREAM goes on HEADERS even when CONTINUATION frames follow, as those have no such flag.
    if (type == frameType::headers && endStream) flags |= kEndStream;
    out += frameHeader(piece.size(), type, flags, stream);
    out += piece;
    type = frameType::continuation;
  } while (!block.empty());
  return out;
}

std::string dataFrame(std::uint32_t stream, std::string_view payload, bool endStream) {
  return frameHeader(payload.size(), frameType::data, endStream ? kEndStream : 0, stream) +
         std::string(payload);
}

std::string windowUpdateFrame(std::uint32_t stream, std::uint32_t increment) {
  std::string out = frameHeader(4, frameType::windowUpdate, 0, stream);
  put32(out, increment & 0x7fffffff);
  return out;
}

std::string pingAck(std::string_view opaque) {
  return frameHeader(opaque.size(), frameType::ping, kAck, 0) + std::string(opaque);
}

std::string rstStreamFrame(std::uint32_t stream, errorCode code) {
  std::string out = frameHeader(4, frameType::rstStream, 0, stream);
  put32(out, static_cast<std::uint32_t>(code));
  return out;
}

std::string goawayFrame(std::uint32_t lastStream, errorCode code, std::string_view debug) {
  // The 8 covers the last stream id and the error code.
  std::string out = frameHeader(8 + debug.size(), frameType::goaway, 0, 0);
  put32(out, lastStream & 0x7fffffff);
  put32(out, static_cast<std::uint32_t>(code));
  out += debug;
  return out;
}

std::vector<setting> settingsOf(std::string_view payload) {
  std::vector<setting> out;
  // The bound keeps both reads inside the payload; a tail shorter than six bytes is ignored.
  for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
    out.push_back(setting{static_cast<std::uint16_t>(byteAt(payload, at) << 8 | byteAt(payload, at + 1)),
                          number32(payload, at + 2)});
  }
  return out;
}

std::uint32_t number31(std::string_view payload) { return number32(payload) & 0x7fffffff; }

std::uint32_t number32(std::string_view payload, std::size_t offset) {
  // The caller guarantees four bytes from offset on. byteAt returns an unsigned value, so shifting
  // a high byte by 24 stays well defined.
  return byteAt(payload, offset) << 24 | byteAt(payload, offset + 1) << 16 |
         byteAt(payload, offset + 2) << 8 | byteAt(payload, offset + 3);
}

void frameReader::feed(std::string_view bytes) {
  // Bytes before Start are already consumed. They are dropped when nothing else is left or once
  // more than 65536 have piled up, so that the remainder is not moved on every call. Frames handed
  // out own their payload and are unaffected.
  if (Start == Buffer.size()) {
    Buffer.clear();
    Start = 0;
  } else if (Start > (1U << 16)) {
    Buffer.erase(0, Start);
    Start = 0;
  }
  Buffer.append(bytes);
}

std::expected<std::optional<frame>, connectionError> frameReader::next() {
  if (Failed) return std::unexpected(*Failed);
  const std::string_view rest = std::string_view(Buffer).substr(Start);
  // Returning before Start and Read change leaves the partial frame in place for the next call and
  // tells the caller to feed more.
  if (rest.size() < kFrameHeaderSize) return std::nullopt;
  const std::size_t length = byteAt(rest, 0) << 16 | byteAt(rest, 1) << 8 | byteAt(rest, 2);
  // Tested as soon as the header is there, so an oversized payload is never waited for or
  // buffered.
  if (length > kMaxFrameSize) {
    Failed = problem(errorCode::frameSizeError, "frame of " + std::to_string(length) +
                                                    " bytes over the maximum frame size " +
                                                    std::to_string(kMaxFrameSize));
    return std::unexpected(*Failed);
  }
  if (rest.size() < kFrameHeaderSize + length) return std::nullopt;
  const std::uint8_t type = static_cast<std::uint8_t>(byteAt(rest, 3));
  frame f;
  f.Type = static_cast<frameType>(type);
  f.Flags = static_cast<std::uint8_t>(byteAt(rest, 4));
  f.Stream = number31(rest.substr(5));
  f.Payload.assign(rest.substr(kFrameHeaderSize, length));
  // The frame counts as read before it is judged, so that ignored frames and pieces of a header
  // block still advance framesRead.
  Start += kFrameHeaderSize + length;
  ++Read;
  // This precedes the test for unknown types, because even a frame of an unknown type may not
  // interrupt an open header block.
  if (OpenBlock &&
      (type != static_cast<std::uint8_t>(frameType::continuation) || f.Stream != OpenBlock->Stream)) {
    Failed = problem(errorCode::protocolError, "header block interrupted by another frame");
    return std::unexpected(*Failed);
  }
  if (type > static_cast<std::uint8_t>(frameType::continuation)) return std::nullopt;  // unknown: ignored
  if (f.Type == frameType::headers || f.Type == frameType::continuation) {
    // The total is never reset between blocks, and an empty CONTINUATION still adds 9 bytes.
    BlockBytes += kFrameHeaderSize + length;
    if (BlockBytes > BlockLimit) {
      connectionError e = problem(errorCode::enhanceYourCalm, "header block over the limit");
      // The mark lets the exchange report a response head that is too large instead of a general
      // connection error.
      e.BlockTooLarge = true;
      Failed = e;
      return std::unexpected(e);
    }
  }
  auto taken = take(std::move(f));
  if (!taken) Failed = taken.error();
  return taken;
}

// Checks a frame read whole and joins header blocks; none when the frame
// was taken into an open header block.
std::expected<std::optional<frame>, connectionError> frameReader::take(frame f) {
  // Padding and priority fields are gone after this, so the fragments joined below are pure header
  // block bytes.
  if (auto p = check(f)) return std::unexpected(*p);
  if (f.Type == frameType::continuation) {
    if (!OpenBlock) return std::unexpected(problem(errorCode::protocolError, "CONTINUATION without HEADERS"));
    OpenBlock->Payload += f.Payload;
    if (!f.has(kEndHeaders)) return std::nullopt;
    // The joined frame keeps the flags of its HEADERS, END_STREAM among them. OpenBlock must be
    // reset, since a moved-from optional still holds a value and next would reject the following
    // frame as an interruption.
    frame whole = std::move(*OpenBlock);
    OpenBlock.reset();
    whole.Flags |= kEndHeaders;
    return whole;
  }
  if (f.Type == frameType::headers && !f.has(kEndHeaders)) {
    OpenBlock = std::move(f);
    return std::nullopt;
  }
  return f;
}

}  // namespace wire
