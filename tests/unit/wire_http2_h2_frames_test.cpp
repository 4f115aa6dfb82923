/*
 * Builds HTTP/2 frames byte by byte, runs them through wire::frameReader and compares the first
 * result with an expected one, then compares the output of the frame writers with literal bytes.
 * Small helpers assemble the input, and readFirst drives a reader and reduces what it returns to
 * an outcome that can be compared and printed. Tests that need more than the first result hold
 * their own reader and call feed and next directly. After next returns neither a frame nor an
 * error, framesRead tells whether a frame was consumed or more bytes are needed.
 */
#include <gtest/gtest.h>

#include "wire/http2/h2_frames.hpp"

// HTTP/2 frames: the reader on well-formed and broken input, and the bytes
// of the frames the client writes, checked against bytes written out by
// hand from the frame layout (length 24 bits, type, flags, stream 31 bits).
namespace {

using wire::errorCode;
using wire::frameType;

// A frame header written out by hand.
std::string head(std::uint32_t length, std::uint8_t type, std::uint8_t flags, std::uint32_t stream) {
  // Each cast keeps the low 8 bits, so a length of 16385 (0x4001) comes out as 00 40 01. The
  // braces build the string from a list of chars, which keeps the zero bytes that a C string would
  // stop at.
  return {static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
          static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
          static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
}

// The length field is taken from the payload, so the two agree here. Rows that need a length
// without its bytes, such as a truncated payload, call head directly.
std::string frameBytes(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string payload) {
  return head(static_cast<std::uint32_t>(payload.size()), type, flags, stream) + payload;
}

// Takes ints so that values above 127 can be written without a narrowing error in the braces. Zero
// values become real bytes of the string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// One SETTINGS entry: 16-bit id, 32-bit value.
std::string settingBytes(std::uint16_t id, std::uint32_t value) {
  // The casts are needed because value is unsigned 32-bit and would narrow in a list of ints,
  // while id is promoted to int by itself. Setting 5 with 16383 gives 00 05 00 00 3f ff.
  return bytes({id >> 8, id & 0xff, static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xff),
                static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)});
}

// Wire numbers written out here, so the input bytes do not depend on the values in
// wire::frameType.
constexpr std::uint8_t DATA = 0, HEADERS = 1, PRIORITY = 2, RST_STREAM = 3, SETTINGS = 4, PUSH_PROMISE = 5,
                       PING = 6, GOAWAY = 7, WINDOW_UPDATE = 8, CONTINUATION = 9;
// END_STREAM and ACK are the same bit. The frame type decides which one is meant: ACK on SETTINGS
// and PING, END_STREAM on DATA and HEADERS.
constexpr std::uint8_t END_STREAM = 0x1, ACK = 0x1, END_HEADERS = 0x4, PADDED = 0x8, PRIORITY_FLAG = 0x20;

// What the reader gives first for some input.
struct outcome {
  // When this is set the other members keep their defaults, so two outcomes with the same error
  // code compare equal.
  std::optional<errorCode> Error;  // a connection error
  bool Frame = false;              // else a frame, else "need more"
  frameType Type = frameType::data;
  std::uint32_t Stream = 0;
  std::string Payload;
  // Compares every member, which is why error() and needMore() must leave alone whatever they do
  // not set.
  bool operator==(const outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a failed
// comparison. It has to stay in the namespace of outcome, or a failure would show raw bytes
// instead.
std::ostream& operator<<(std::ostream& os, const outcome& o) {
  // The error is tested first because Frame is false for an error as well, and would otherwise
  // print as "need more".
  if (o.Error) return os << "error " << static_cast<int>(*o.Error);
  if (!o.Frame) return os << "need more";
  return os << "frame type " << static_cast<int>(o.Type) << " stream " << o.Stream << " payload \""
            << o.Payload << "\"";
}

outcome error(errorCode code) {
  outcome o;
  o.Error = code;
  return o;
}
outcome needMore() { return outcome(); }
// The braces fill outcome by position, so their order must follow the order of its members.
outcome frameOf(frameType type, std::uint32_t stream, std::string payload) {
  return {std::nullopt, true, type, stream, std::move(payload)};
}

// Feeds `input` in pieces of `step` bytes and returns the first thing the
// reader hands out that is not "need more", or "need more" at the end.
outcome readFirst(const std::string& input, std::size_t step, std::size_t blockLimit = 1 << 20) {
  // A new reader for each call, since a connection error or an open header block would carry over
  // into the next input. The default limit of 1 MiB is far above the header blocks in the table.
  wire::frameReader reader(blockLimit);
  // A step of 0 would never advance. Empty input skips the loop and counts as "need more".
  for (std::size_t at = 0; at < input.size(); at += step) {
    // substr stops at the end of the input, so the last piece may be shorter than step.
    reader.feed(std::string_view(input).substr(at, step));
    // An empty result from next() has two meanings, and the count taken before the call separates
    // them. If it went up, a frame was consumed with nothing to hand out and the next one may
    // already be buffered. For HEADERS "ab" and CONTINUATION "cd" and "e" fed at once, the first
    // two calls give nothing at counts 1 and 2, and the third gives "abcde".
    for (std::size_t read = reader.framesRead();; read = reader.framesRead()) {
      auto next = reader.next();
      if (!next) return error(next.error().Code);
      if (*next) return frameOf((*next)->Type, (*next)->Stream, (*next)->Payload);
      // Without this exit the loop would spin on the same incomplete frame, as new bytes arrive
      // only in the outer loop.
      if (reader.framesRead() == read) break;  // needs more bytes
    }
  }
  return needMore();
}

// Checks the first result for each input, not what follows it. That is why a CONTINUATION after a
// finished block still expects the HEADERS frame: the error would come one call later.
TEST(H2Frames, ReaderTable) {
  struct row {
    std::string name;
    std::string input;
    outcome want;
  };
  // Also serves as the valid frame after ignored ones, and as the intruder inside an open header
  // block.
  const std::string ping = frameBytes(PING, 0, 0, "12345678");
  const outcome pingFrame = frameOf(frameType::ping, 0, "12345678");
  // Padding rows turn on what is left after the pad length byte. A 5-byte DATA frame has 4 bytes
  // left, so a pad length of 4 gives an empty payload and 5 is an error. HEADERS with both flags
  // loses 1 pad length byte, 5 priority bytes and the padding: 10 bytes with 2 of padding leave
  // "ab". The oversized row supplies a header and no payload, so the length must be refused before
  // the payload is waited for. The top bit of a stream id or window increment is reserved, so
  // 0x80000001 is stream 1 and 80 00 00 00 is an increment of 0.
  const std::vector<row> rows{
      // Sizes.
      {"length over the maximum, known at the header", head(16385, DATA, 0, 1),
       error(errorCode::frameSizeError)},
      {"length at the maximum", frameBytes(DATA, 0, 1, std::string(16384, 'x')),
       frameOf(frameType::data, 1, std::string(16384, 'x'))},
      {"truncated header", head(8, PING, 0, 0).substr(0, 5), needMore()},
      {"truncated payload", head(8, PING, 0, 0) + "123", needMore()},
      {"settings not a multiple of 6", frameBytes(SETTINGS, 0, 0, "12345"), error(errorCode::frameSizeError)},
      {"settings ack with payload", frameBytes(SETTINGS, ACK, 0, settingBytes(3, 1)),
       error(errorCode::frameSizeError)},
      {"ping of 7", frameBytes(PING, 0, 0, "1234567"), error(errorCode::frameSizeError)},
      {"ping of 9", frameBytes(PING, 0, 0, "123456789"), error(errorCode::frameSizeError)},
      {"window update of 3", frameBytes(WINDOW_UPDATE, 0, 0, bytes({0, 0, 1})),
       error(errorCode::frameSizeError)},
      {"rst_stream of 5", frameBytes(RST_STREAM, 0, 1, bytes({0, 0, 0, 8, 0})),
       error(errorCode::frameSizeError)},
      {"priority of 4", frameBytes(PRIORITY, 0, 1, bytes({0, 0, 0, 3})), error(errorCode::frameSizeError)},
      {"goaway under 8", frameBytes(GOAWAY, 0, 0, bytes({0, 0, 0, 1, 0, 0, 0})),
       error(errorCode::frameSizeError)},
      {"goaway with debug data", frameBytes(GOAWAY, 0, 0, bytes({0, 0, 0, 1, 0, 0, 0, 0}) + "bye"),
       frameOf(frameType::goaway, 0, bytes({0, 0, 0, 1, 0, 0, 0, 0}) + "bye")},
      // Padding and priority fields.
      {"padded data", frameBytes(DATA, PADDED | END_STREAM, 1, bytes({3}) + "abc" + std::string(3, '\0')),
       frameOf(frameType::data, 1, "abc")},
      {"padding filling the frame", frameBytes(DATA, PADDED, 1, bytes({4}) + std::string(4, '\0')),
       frameOf(frameType::data, 1, "")},
      {"padding longer than the frame", frameBytes(DATA, PADDED, 1, bytes({5}) + std::string(4, '\0')),
       error(errorCode::protocolError)},
      {"padded with no pad length", frameBytes(DATA, PADDED, 1, ""), error(errorCode::frameSizeError)},
      {"headers padded with priority",
       frameBytes(HEADERS, END_HEADERS | PADDED | PRIORITY_FLAG, 1, bytes({2, 0, 0, 0, 0, 16}) + "ab" + "zz"),
       frameOf(frameType::headers, 1, "ab")},
      {"headers with priority",
       frameBytes(HEADERS, END_HEADERS | PRIORITY_FLAG, 1, bytes({0, 0, 0, 0, 16}) + "ab"),
       frameOf(frameType::headers, 1, "ab")},
      {"headers priority fields cut", frameBytes(HEADERS, END_HEADERS | PRIORITY_FLAG, 1, bytes({0, 0, 0})),
       error(errorCode::frameSizeError)},
      {"headers padding over the fragment",
       frameBytes(HEADERS, END_HEADERS | PADDED | PRIORITY_FLAG, 1, bytes({2, 0, 0, 0, 0, 16}) + "a"),
       error(errorCode::protocolError)},
      // Streams.
      {"settings on a stream", frameBytes(SETTINGS, 0, 1, ""), error(errorCode::protocolError)},
      {"ping on a stream", frameBytes(PING, 0, 1, "12345678"), error(errorCode::protocolError)},
      {"goaway on a stream", frameBytes(GOAWAY, 0, 3, std::string(8, '\0')), error(errorCode::protocolError)},
      {"data on stream 0", frameBytes(DATA, 0, 0, "x"), error(errorCode::protocolError)},
      {"headers on stream 0", frameBytes(HEADERS, END_HEADERS, 0, "x"), error(errorCode::protocolError)},
      {"rst_stream on stream 0", frameBytes(RST_STREAM, 0, 0, bytes({0, 0, 0, 8})),
       error(errorCode::protocolError)},
      {"continuation on stream 0",
       frameBytes(HEADERS, 0, 1, "a") + frameBytes(CONTINUATION, END_HEADERS, 0, "b"),
       error(errorCode::protocolError)},
      {"reserved bit of the stream id", frameBytes(DATA, 0, 0x80000001, "x"),
       frameOf(frameType::data, 1, "x")},
      // Types.
      {"unknown type ignored", frameBytes(0x20, 0xff, 0, "whatever") + frameBytes(0xfa, 0, 7, "") + ping,
       pingFrame},
      {"push promise", frameBytes(PUSH_PROMISE, END_HEADERS, 1, bytes({0, 0, 0, 2}) + "a"),
       error(errorCode::protocolError)},
      {"window update of 0", frameBytes(WINDOW_UPDATE, 0, 0, bytes({0, 0, 0, 0})),
       error(errorCode::protocolError)},
      {"window update of 0 on a stream", frameBytes(WINDOW_UPDATE, 0, 1, bytes({0x80, 0, 0, 0})),
       error(errorCode::protocolError)},
      // Header blocks.
      {"headers and continuations joined",
       frameBytes(HEADERS, END_STREAM, 1, "ab") + frameBytes(CONTINUATION, 0, 1, "cd") +
           frameBytes(CONTINUATION, END_HEADERS, 1, "e"),
       frameOf(frameType::headers, 1, "abcde")},
      {"continuation without headers", frameBytes(CONTINUATION, END_HEADERS, 1, "a"),
       error(errorCode::protocolError)},
      {"continuation after a whole block",
       frameBytes(HEADERS, END_HEADERS, 1, "a") + frameBytes(CONTINUATION, END_HEADERS, 1, "b"),
       frameOf(frameType::headers, 1, "a")},
      {"another frame inside a block", frameBytes(HEADERS, 0, 1, "a") + ping,
       error(errorCode::protocolError)},
      {"an unknown frame inside a block", frameBytes(HEADERS, 0, 1, "a") + frameBytes(0x20, 0, 0, ""),
       error(errorCode::protocolError)},
      {"continuation on another stream",
       frameBytes(HEADERS, 0, 1, "a") + frameBytes(CONTINUATION, END_HEADERS, 3, "b"),
       error(errorCode::protocolError)},
      {"block not ended yet", frameBytes(HEADERS, 0, 1, "a") + frameBytes(CONTINUATION, 0, 1, "b"),
       needMore()},
      // Settings values.
      {"settings accepted",
       frameBytes(SETTINGS, 0, 0,
                  settingBytes(2, 0) + settingBytes(4, 0x7fffffff) + settingBytes(5, 16777215) +
                      settingBytes(0x99, 7)),
       frameOf(frameType::settings, 0,
               settingBytes(2, 0) + settingBytes(4, 0x7fffffff) + settingBytes(5, 16777215) +
                   settingBytes(0x99, 7))},
      {"server push enabled", frameBytes(SETTINGS, 0, 0, settingBytes(2, 1)),
       error(errorCode::protocolError)},
      {"enable push of 2", frameBytes(SETTINGS, 0, 0, settingBytes(2, 2)), error(errorCode::protocolError)},
      {"initial window over 2^31-1", frameBytes(SETTINGS, 0, 0, settingBytes(4, 0x80000000)),
       error(errorCode::flowControlError)},
      {"max frame size too small", frameBytes(SETTINGS, 0, 0, settingBytes(5, 16383)),
       error(errorCode::protocolError)},
      {"max frame size too large", frameBytes(SETTINGS, 0, 0, settingBytes(5, 16777216)),
       error(errorCode::protocolError)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // One more than the size puts the whole input in a single feed, and keeps the step above 0
    // whatever the input.
    EXPECT_EQ(readFirst(r.input, r.input.size() + 1), r.want);
    // Every boundary between bytes is now also a boundary between feeds, so the reader must resume
    // inside headers, payloads and open header blocks with the same result.
    EXPECT_EQ(readFirst(r.input, 1), r.want) << "fed byte by byte";
  }
}

// Uses one reader throughout, as its state between calls is what is tested: two frames from one
// feed, an empty buffer, then an error that lasts.
TEST(H2Frames, ReaderAfterAnErrorAndAcrossFrames) {
  wire::frameReader reader(1 << 20);
  reader.feed(frameBytes(PING, ACK, 0, "12345678") + frameBytes(DATA, END_STREAM, 1, "body"));
  auto first = reader.next();
  // The outer test is for a connection error, the inner one for a frame. Both must hold before the
  // frame is read.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->Type, frameType::ping);
  EXPECT_TRUE((*first)->has(ACK));
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->Payload, "body");
  EXPECT_TRUE((*second)->has(END_STREAM));
  // No padding here, so the flow control length equals the 4 bytes of "body".
  EXPECT_EQ((*second)->FlowLength, 4U);
  auto none = reader.next();
  // Running out of input is a success with no frame in it, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A connection error stays, whatever comes after it.
  reader.feed(frameBytes(DATA, 0, 0, "x") + frameBytes(PING, 0, 0, "12345678"));
  // Fails on the DATA frame, which may not be on stream 0.
  EXPECT_FALSE(reader.next());
  // A valid PING is still in the input, so a reader that had forgotten the error would return it
  // here.
  EXPECT_FALSE(reader.next());
}

// Each call reads one frame at most, so that its reader can act between
// any two frames; frames with nothing to hand out are counted all the same.
TEST(H2Frames, ReaderReadsOneFrameACall) {
  wire::frameReader reader(1 << 20);
  // Five frames: an unknown type, a header block in three parts, and a PING cut to 12 of its 17
  // bytes.
  reader.feed(frameBytes(0x20, 0, 0, "") + frameBytes(HEADERS, 0, 1, "a") +
              frameBytes(CONTINUATION, 0, 1, "") + frameBytes(CONTINUATION, END_HEADERS, 1, "b") +
              frameBytes(PING, 0, 0, "12345678").substr(0, 12));
  // Frame tells whether the call hands out a frame, and Read is the total of framesRead after it.
  struct step {
    bool Frame;
    std::size_t Read;
  };
  // The unknown frame, HEADERS and the empty CONTINUATION raise the count without a result. Call 4
  // ends the block and returns it. Calls 5 and 6 meet the cut PING, so the count must stay at 4
  // however often next is called.
  const std::vector<step> steps{{false, 1}, {false, 2}, {false, 3}, {true, 4}, {false, 4}, {false, 4}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    auto next = reader.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->has_value(), steps[i].Frame);
    EXPECT_EQ(reader.framesRead(), steps[i].Read);
    if (*next) {
      // The fragments "a", "" and "b" joined.
      EXPECT_EQ((*next)->Payload, "ab");
    }
  }
}

// The sender charges padding to the flow control window too. A receiver that counted the payload
// alone would give back too little, and the window would slowly shrink.
TEST(H2Frames, PaddingCountsForFlowControl) {
  wire::frameReader reader(1 << 20);
  reader.feed(frameBytes(DATA, PADDED, 1, bytes({3}) + "abc" + std::string(3, '\0')));
  auto f = reader.next();
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->Payload, "abc");
  // 1 byte of pad length, 3 of data and 3 of padding.
  EXPECT_EQ((*f)->FlowLength, 7U);
}

// The limit counts every frame of every header block whole, frame header
// included: 9 + 5 + 9 + 5 bytes is 28.
TEST(H2Frames, HeaderBlocksOverTheLimit) {
  const std::string block =
      frameBytes(HEADERS, 0, 1, "12345") + frameBytes(CONTINUATION, END_HEADERS, 1, "67890");
  struct row {
    std::string name;
    std::size_t limit;
    std::string input;
    bool tooLarge;
  };
  // The row with an empty CONTINUATION takes 14 + 9 + 10 = 33 bytes. Leaving the empty frame out
  // would give 24, under the limit of 27, so the row fails if such frames are free. In the last
  // row each block of 28 fits under 50 alone, but the two make 56.
  const std::vector<row> rows{
      {"at the limit", 28, block, false},
      {"one byte over it", 27, block, true},
      {"empty CONTINUATION frames count", 27,
       frameBytes(HEADERS, 0, 1, "12345") + frameBytes(CONTINUATION, 0, 1, "") +
           frameBytes(CONTINUATION, END_HEADERS, 1, "1"),
       true},
      {"blocks count together", 50, block + block, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    wire::frameReader reader(r.limit);
    reader.feed(r.input);
    std::optional<wire::connectionError> failed;
    // Goes on while each call consumes one frame, and ends at the first that consumes none or
    // fails. This relies on next reading one frame at most: if a call read two, the counts would
    // part and the loop would stop early.
    for (std::size_t read = 0; reader.framesRead() == read && !failed; ++read) {
      auto next = reader.next();
      if (!next) failed = next.error();
    }
    EXPECT_EQ(failed.has_value(), r.tooLarge);
    // Rows within the limit have no error to look into.
    if (failed) {
      EXPECT_TRUE(failed->BlockTooLarge);
      EXPECT_EQ(failed->Code, errorCode::enhanceYourCalm);
    }
  }
}

TEST(H2Frames, WrittenFrames) {
  struct row {
    std::string name;
    std::string written;
    std::string want;
  };
  // The lengths can be checked by hand: two settings of 6 bytes make 12, and GOAWAY has 4 bytes of
  // last stream, 4 of error code and 1 of debug data, 9 in all. Ten header bytes at a frame size
  // of 4 split into 4, 4 and 2. END_STREAM (1) is set on the HEADERS frame and END_HEADERS (4) on
  // the last CONTINUATION, so the middle frame has no flags.
  const std::vector<row> rows{
      {"preface and settings", wire::prefaceAndSettings({{2, 0}, {4, 0x10000}}),
       "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" +
           bytes({0, 0, 12, 4, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0})},
      {"settings ack", wire::settingsAck(), bytes({0, 0, 0, 4, 1, 0, 0, 0, 0})},
      {"data ending the stream", wire::dataFrame(3, "hi", true), bytes({0, 0, 2, 0, 1, 0, 0, 0, 3}) + "hi"},
      {"window update", wire::windowUpdateFrame(1, 0x12345),
       bytes({0, 0, 4, 8, 0, 0, 0, 0, 1, 0, 1, 0x23, 0x45})},
      {"ping ack", wire::pingAck("abcdefgh"), bytes({0, 0, 8, 6, 1, 0, 0, 0, 0}) + "abcdefgh"},
      {"rst_stream", wire::rstStreamFrame(1, errorCode::cancel),
       bytes({0, 0, 4, 3, 0, 0, 0, 0, 1, 0, 0, 0, 8})},
      {"goaway", wire::goawayFrame(0, errorCode::protocolError, "x"),
       bytes({0, 0, 9, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + "x"},
      {"headers in one frame", wire::headersFrames(1, "abc", 16384, false),
       bytes({0, 0, 3, 1, 4, 0, 0, 0, 1}) + "abc"},
      {"headers split at the frame size", wire::headersFrames(5, "0123456789", 4, true),
       bytes({0, 0, 4, 1, 1, 0, 0, 0, 5}) + "0123" + bytes({0, 0, 4, 9, 0, 0, 0, 0, 5}) + "4567" +
           bytes({0, 0, 2, 9, 4, 0, 0, 0, 5}) + "89"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.written, r.want);
  }
}

// errorName takes a plain number, so it can be asked about a code outside the known range. 0xd is
// the last one named, and 0xe gives no name rather than a made-up one.
TEST(H2Frames, ErrorNames) {
  EXPECT_EQ(wire::errorName(0), "NO_ERROR");
  EXPECT_EQ(wire::errorName(8), "CANCEL");
  EXPECT_EQ(wire::errorName(0xd), "HTTP_1_1_REQUIRED");
  EXPECT_EQ(wire::errorName(0xe), std::nullopt);
}

}  // namespace
