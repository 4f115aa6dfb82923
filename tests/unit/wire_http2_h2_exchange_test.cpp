#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/url_host.hpp"
#include "support/wire_kit.hpp"
#include "wire/http2/h2_exchange.hpp"
#include "wire/http2/h2_frames.hpp"
#include "wire/http2/hpack.hpp"

// One HTTP/2 exchange against a server played by a channel that hands out
// scripted bytes: servers that flood the connection with frames that carry
// nothing, servers that refuse the stream or go away before it, and streams
// cut after the body's bytes.
namespace {

using wire::errorCode;
using wire::failureCause;
using wire::wirePhase;

constexpr std::uint8_t DATA = 0, HEADERS = 1, PRIORITY = 2, RST_STREAM = 3, SETTINGS = 4, PING = 6,
                       GOAWAY = 7, WINDOW_UPDATE = 8, CONTINUATION = 9;
constexpr std::uint8_t END_STREAM = 0x1, END_HEADERS = 0x4;

std::string frameBytes(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                       const std::string& payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  return std::string{
             static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
             static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
             static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)} +
         payload;
}

std::string number32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kServerSettings = frameBytes(SETTINGS, 0, 0, "");
// The final head, 200 with a body of 4 bytes announced.
const std::string kHead =
    frameBytes(HEADERS, END_HEADERS, 1, wire::encode({{":status", "200"}, {"content-length", "4"}}));

std::string rstStream(errorCode code) {
  return frameBytes(RST_STREAM, 0, 1, number32(static_cast<std::uint32_t>(code)));
}
std::string goaway(std::uint32_t lastStream, errorCode code) {
  return frameBytes(GOAWAY, 0, 0, number32(lastStream) + number32(static_cast<std::uint32_t>(code)));
}

// The server: each scripted piece in one read; after the script, the flood
// frame over and over in reads of 4 KiB, else the end of the stream. Like
// a peer that always has bytes ready, it never waits and so never looks at
// the deadline itself.
wirekit::scriptedChannel scriptedServer(std::vector<std::string> script, std::string flood = "") {
  wirekit::scriptedChannel server(std::move(script));
  server.Filler = std::move(flood);
  server.FillerPiece = 4096;
  server.Address = "127.0.0.1:8443";
  return server;
}

// Moves the request's deadline into the past during the server's read
// number `read`, as the clock would.
void passDeadlineAt(wirekit::scriptedChannel& server, wire::wireRequest& r, std::size_t read) {
  server.OnReceive = [&server, &r, read] {
    if (server.Reads == read) r.Deadline = wire::clock::now() - std::chrono::seconds(1);
  };
}

wire::wireRequest request() {
  wire::wireRequest r;
  r.Method = "POST";
  r.Tls = true;
  r.Host = support::urlHost("127.0.0.1", "8443");
  r.Target = "/api/triggers";
  r.Headers = {{"Host", "127.0.0.1:8443"}, {"Content-Type", "application/json"}};
  r.Body = "{}";
  r.Deadline = wire::clock::now() + std::chrono::hours(1);
  return r;
}

// The type and payload of the last frame the client sent.
std::pair<int, std::string> lastFrame(const std::string& sent) {
  std::size_t at = wire::kClientPreface.size();
  std::pair<int, std::string> last{-1, ""};
  while (at + 9 <= sent.size()) {
    const std::size_t length = static_cast<unsigned char>(sent[at]) << 16 |
                               static_cast<unsigned char>(sent[at + 1]) << 8 |
                               static_cast<unsigned char>(sent[at + 2]);
    last = {static_cast<unsigned char>(sent[at + 3]), sent.substr(at + 9, length)};
    at += 9 + length;
  }
  return last;
}

const std::string kFraming = "http2: error in the HTTP2 framing layer";

// A flood: what comes first (the server's SETTINGS, maybe the head), then
// one frame over and over.
struct flood {
  std::string Name;
  std::string Before;
  std::string Frame;
  wirePhase Phase;
  // Frames of a header block are bounded by the head limit (their frame
  // headers included), the others by the limit of idle frames.
  bool HeaderBlock = false;
};

std::vector<flood> floods() {
  const std::string openBlock = frameBytes(HEADERS, 0, 1, wire::encode({{":status", "200"}}));
  std::vector<flood> rows;
  const std::vector<std::pair<std::string, std::string>> frames{
      {"SETTINGS", frameBytes(SETTINGS, 0, 0, "")},
      {"SETTINGS acks", frameBytes(SETTINGS, 1, 0, "")},
      {"PING", frameBytes(PING, 0, 0, "12345678")},
      {"empty DATA", frameBytes(DATA, 0, 1, "")},
      {"unknown type", frameBytes(0x42, 0, 0, "")},
      {"PRIORITY", frameBytes(PRIORITY, 0, 1, number32(0) + "\x10")},
      {"WINDOW_UPDATE", frameBytes(WINDOW_UPDATE, 0, 1, number32(1))},
      {"GOAWAY keeping stream 1", goaway(1, errorCode::noError)},
  };
  for (const auto& [name, bytes] : frames) {
    if (name != "empty DATA")
      rows.push_back({name + " before the head", kServerSettings, bytes, wirePhase::beforeHead});
    rows.push_back({name + " after the head", kServerSettings + kHead, bytes, wirePhase::inBody});
  }
  rows.push_back({"empty CONTINUATION of the head", kServerSettings + openBlock,
                  frameBytes(CONTINUATION, 0, 1, ""), wirePhase::beforeHead, true});
  rows.push_back({"empty CONTINUATION of trailers", kServerSettings + kHead + frameBytes(HEADERS, 0, 1, ""),
                  frameBytes(CONTINUATION, 0, 1, ""), wirePhase::inBody, true});
  rows.push_back({"interim heads", kServerSettings,
                  frameBytes(HEADERS, END_HEADERS, 1, wire::encode({{":status", "103"}})),
                  wirePhase::beforeHead, true});
  return rows;
}

// A flood in full reads ends at the deadline, checked after every frame:
// the deadline passes while a read of flood frames is being handled, and
// the exchange ends without reading again.
TEST(H2Exchange, FloodsEndAtTheDeadline) {
  for (const flood& f : floods()) {
    SCOPED_TRACE(f.Name);
    wire::wireRequest r = request();
    wirekit::scriptedChannel server = scriptedServer({f.Before}, f.Frame);
    passDeadlineAt(server, r, 3);
    wirekit::recordingSink sink;
    const wire::wireOutcome outcome = wire::exchangeHttp2(server, r, sink);
    EXPECT_EQ(outcome.Failure.Cause, failureCause::deadlinePassed);
    EXPECT_EQ(outcome.Phase, f.Phase);
    EXPECT_EQ(server.Reads, 3U);
    EXPECT_EQ(server.ReadsPastDeadline, 0U);
  }
}

// Without a deadline the same floods end as a connection error: the server
// is told to calm down long before the flood has any weight. Header block
// frames end at the head limit, each frame's header counted.
TEST(H2Exchange, FloodsEndAsAConnectionError) {
  for (const flood& f : floods()) {
    SCOPED_TRACE(f.Name);
    wire::wireRequest r = request();
    r.Deadline.reset();
    wirekit::scriptedChannel server = scriptedServer({f.Before}, f.Frame);
    wirekit::recordingSink sink;
    const wire::wireOutcome outcome = wire::exchangeHttp2(server, r, sink);
    EXPECT_EQ(outcome.Failure.Cause,
              f.HeaderBlock ? failureCause::responseHeadTooLarge : failureCause::http2Failure);
    if (!f.HeaderBlock) {
      EXPECT_EQ(wire::describeFailure(outcome.Failure), kFraming);
    }
    EXPECT_EQ(outcome.Phase, f.Phase);
    EXPECT_FALSE(outcome.Failure.NotProcessed);
    const auto [type, payload] = lastFrame(server.Sent);
    EXPECT_EQ(type, GOAWAY);
    EXPECT_EQ(payload.substr(4, 4), number32(static_cast<std::uint32_t>(errorCode::enhanceYourCalm)));
    EXPECT_LE(server.FillerGiven / f.Frame.size(),
              f.HeaderBlock ? (wire::kResponseHeadLimit + 65536) / f.Frame.size() + 1 : 2000U);
  }
}

// A header block in many small frames is as good as one in a few, up to
// the head limit, which interim and final heads share as on HTTP/1.1.
TEST(H2Exchange, HeaderBlocksAgainstTheHeadLimit) {
  // `block` as HEADERS then CONTINUATION frames of `piece` bytes each.
  auto inPieces = [](const std::string& block, std::size_t piece, bool endStream) {
    std::string out;
    for (std::size_t at = 0; at < block.size(); at += piece) {
      std::uint8_t flags = at + piece >= block.size() ? END_HEADERS : 0;
      if (at == 0 && endStream) flags |= END_STREAM;
      out += frameBytes(at == 0 ? HEADERS : CONTINUATION, flags, 1, block.substr(at, piece));
    }
    return out;
  };
  const std::string smallBlock =
      wire::encode({{":status", "200"}, {"content-length", "0"}, {"x-filler", std::string(5000, 'f')}});
  const std::string big(9 << 20, 'v');
  const std::string interimBlock = wire::encode({{":status", "103"}, {"x-big", big}});
  const std::string finalBlock = wire::encode({{":status", "200"}, {"x-big", big}});
  struct row {
    std::string Name;
    std::string Server;
    failureCause Cause;
  };
  const std::vector<row> rows{
      {"5 KB in frames of one byte", kServerSettings + inPieces(smallBlock, 1, true), failureCause::none},
      {"9 MiB in frames of 16 KiB", kServerSettings + inPieces(finalBlock, 16384, true), failureCause::none},
      {"9 MiB interim, then 9 MiB final",
       kServerSettings + inPieces(interimBlock, 16384, false) + inPieces(finalBlock, 16384, true),
       failureCause::responseHeadTooLarge},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.Name);
    wire::wireRequest r = request();
    r.Deadline.reset();
    std::vector<std::string> reads;
    for (std::size_t at = 0; at < w.Server.size(); at += 65536) reads.push_back(w.Server.substr(at, 65536));
    wirekit::scriptedChannel server = scriptedServer(reads);
    wirekit::recordingSink sink;
    const wire::wireOutcome outcome = wire::exchangeHttp2(server, r, sink);
    EXPECT_EQ(outcome.Failure.Cause, w.Cause);
    EXPECT_EQ(sink.Status, w.Cause == failureCause::none ? 200 : 0);
  }
}

// A deadline passed before a whole response already read: the frames in
// hand are not handled past it.
TEST(H2Exchange, DeadlineCheckedWithFramesInHand) {
  wire::wireRequest r = request();
  r.Deadline = wire::clock::now() - std::chrono::seconds(1);
  wirekit::scriptedChannel server =
      scriptedServer({kServerSettings + kHead + frameBytes(DATA, END_STREAM, 1, "body")});
  wirekit::recordingSink sink;
  const wire::wireOutcome outcome = wire::exchangeHttp2(server, r, sink);
  EXPECT_EQ(outcome.Failure.Cause, failureCause::deadlinePassed);
  EXPECT_EQ(outcome.Phase, wirePhase::beforeHead);
  EXPECT_EQ(sink.Status, 0);
}

// A normal server's few frames of that kind, between the pieces of a
// response, never meet the limit.
TEST(H2Exchange, FramesOfANormalServer) {
  wire::wireRequest r = request();
  const std::string chatter = repeated(frameBytes(PING, 0, 0, "12345678"), 20) +
                              repeated(frameBytes(WINDOW_UPDATE, 0, 0, number32(1)), 20) +
                              frameBytes(SETTINGS, 0, 0, "") +
                              frameBytes(PRIORITY, 0, 1, number32(0) + "\x10");
  wirekit::scriptedChannel server =
      scriptedServer({kServerSettings + chatter, kHead + chatter,
                      frameBytes(DATA, 0, 1, "bo") + chatter + frameBytes(DATA, END_STREAM, 1, "dy")});
  wirekit::recordingSink sink;
  const wire::wireOutcome outcome = wire::exchangeHttp2(server, r, sink);
  EXPECT_EQ(outcome.Failure.Cause, failureCause::none);
  EXPECT_EQ(outcome.Phase, wirePhase::complete);
  EXPECT_EQ(sink.Status, 200);
  EXPECT_EQ(sink.Body, "body");
}

// Which failures say that the server did not process the request.
TEST(H2Exchange, RefusedStreams) {
  struct row {
    std::string Name;
    std::string Server;
    wirePhase Phase;
    std::string Message;
    bool NotProcessed;
  };
  const std::string refused =
      "http2: stream error: HTTP/2 stream 1 was not closed cleanly: REFUSED_STREAM (err 7)";
  const std::vector<row> rows{
      {"REFUSED_STREAM", kServerSettings + rstStream(errorCode::refusedStream), wirePhase::beforeHead,
       refused, true},
      {"REFUSED_STREAM after a PING",
       kServerSettings + frameBytes(PING, 0, 0, "12345678") + rstStream(errorCode::refusedStream),
       wirePhase::beforeHead, refused, true},
      {"GOAWAY leaving stream 1 out", kServerSettings + goaway(0, errorCode::noError), wirePhase::beforeHead,
       "http2: server went away without processing the request: GOAWAY NO_ERROR (err 0)", true},
      {"GOAWAY leaving stream 1 out, with an error", kServerSettings + goaway(0, errorCode::enhanceYourCalm),
       wirePhase::beforeHead,
       "http2: server went away without processing the request: GOAWAY ENHANCE_YOUR_CALM (err 11)", true},
      {"another reset", kServerSettings + rstStream(errorCode::cancel), wirePhase::beforeHead,
       "http2: stream error: HTTP/2 stream 1 was not closed cleanly: CANCEL (err 8)", false},
      {"GOAWAY keeping stream 1, then the end", kServerSettings + goaway(1, errorCode::noError),
       wirePhase::beforeHead, "unexpected EOF", false},
      {"REFUSED_STREAM after the head", kServerSettings + kHead + rstStream(errorCode::refusedStream),
       wirePhase::inBody, refused, false},
      {"GOAWAY leaving stream 1 out after the head", kServerSettings + kHead + goaway(0, errorCode::noError),
       wirePhase::inBody, kFraming, false},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.Name);
    wire::wireRequest r = request();
    wirekit::scriptedChannel server = scriptedServer({w.Server});
    wirekit::recordingSink sink;
    const wire::wireOutcome outcome = wire::exchangeHttp2(server, r, sink);
    EXPECT_EQ(outcome.Phase, w.Phase);
    EXPECT_EQ(wire::describeFailure(outcome.Failure), w.Message);
    EXPECT_EQ(outcome.Failure.NotProcessed, w.NotProcessed);
  }
}

// The body's bytes all arrived (as many as Content-Length says) but the
// stream never ended: never a whole response.
TEST(H2Exchange, BodyCutBeforeTheEndOfTheStream) {
  struct row {
    std::string Name;
    std::vector<std::string> After;  // reads after the body's bytes
    failureCause Cause;
    std::string Message;
  };
  const std::vector<row> rows{
      {"the connection ends", {}, failureCause::bodyCutShort, "unexpected EOF"},
      {"GOAWAY keeping stream 1, then the end",
       {goaway(1, errorCode::noError)},
       failureCause::bodyCutShort,
       "unexpected EOF"},
      {"RST_STREAM NO_ERROR",
       {rstStream(errorCode::noError)},
       failureCause::http2StreamFailure,
       "http2: stream error: HTTP/2 stream 1 was not closed cleanly: NO_ERROR (err 0)"},
      {"a broken frame", {frameBytes(PING, 0, 0, "1234567")}, failureCause::http2Failure, kFraming},
      {"GOAWAY with an error",
       {goaway(1, errorCode::internalError)},
       failureCause::bodyCutShort,
       "unexpected EOF"},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.Name);
    wire::wireRequest r = request();
    std::vector<std::string> script{kServerSettings + kHead + frameBytes(DATA, 0, 1, "body")};
    script.insert(script.end(), w.After.begin(), w.After.end());
    wirekit::scriptedChannel server = scriptedServer(script);
    wirekit::recordingSink sink;
    const wire::wireOutcome outcome = wire::exchangeHttp2(server, r, sink);
    EXPECT_EQ(sink.Body, "body");
    EXPECT_EQ(outcome.Phase, wirePhase::inBody);
    EXPECT_EQ(outcome.Failure.Cause, w.Cause);
    EXPECT_EQ(wire::describeFailure(outcome.Failure), w.Message);
    EXPECT_FALSE(outcome.Failure.NotProcessed);
  }
}

}  // namespace
