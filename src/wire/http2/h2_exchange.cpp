#include "wire/http2/h2_exchange.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/ascii.hpp"
#include "wire/headers.hpp"
#include "wire/http2/h2_frames.hpp"
#include "wire/http2/hpack.hpp"

// One request as stream 1 of its own HTTP/2 connection. The exchange reads
// only when it has to: while the request body waits for window, and for the
// response. Every frame read is handled wherever it arrives, so that
// SETTINGS, PING and WINDOW_UPDATE are answered during the upload too.
namespace wire {
namespace {

// The words of HTTP/2 failures (failure::Detail), all in one place. A
// connection that ends before the response does is worded by its cause
// alone: nothingReceived when not a byte came, else bodyCutShort.

// The server ended the stream (RST_STREAM) with `code`, or the response
// was malformed and the client reset the stream with PROTOCOL_ERROR.
std::string streamClosedWords(std::uint32_t code) {
  const auto name = errorName(code);
  return "HTTP/2 stream 1 was not closed cleanly: " + std::string(name.value_or("unknown error")) + " (err " +
         std::to_string(code) + ")";
}
// A connection error (the framing or the header compression broken, flow
// control violated), or the server went away before it processed the
// request.
constexpr std::string_view kConnectionError = "Error in the HTTP2 framing layer";
// The server went away without processing the request, with the GOAWAY's
// error code.
std::string goneAwayWords(const frame& goaway) {
  const std::uint32_t code = number32(goaway.Payload, 4);
  const auto name = errorName(code);
  return "server went away without processing the request: GOAWAY " +
         std::string(name.value_or("unknown error")) + " (err " + std::to_string(code) + ")";
}

constexpr std::uint32_t kStream = 1;
constexpr std::size_t kReadSize = 1 << 16;
// The client's receive windows stay at the protocol's default, so its
// SETTINGS need no window entry: answers are small JSON documents that fit
// in one window, and a larger body keeps moving because the window is
// given back whenever half of it has been used.
constexpr std::int64_t kReceiveWindow = kDefaultWindow;
// The most frames in a row that bring the response no further (SETTINGS,
// PING, PRIORITY, unknown types, empty DATA, ...) before the server is told
// to calm down and the connection ends. A server sends a handful of these;
// a flood of them would otherwise keep the client busy up to its deadline.
// Header block frames, interim heads among them, are not counted here:
// the head limit bounds them, frame headers included.
constexpr std::size_t kIdleFrameLimit = 1000;

bool passed(const deadline& until) { return until && clock::now() >= *until; }

// Fields that belong to one HTTP/1.1 connection and are not sent over
// HTTP/2, nor accepted from it.
bool connectionSpecific(std::string_view lowerName) {
  constexpr std::array<std::string_view, 5> kNames{"connection", "keep-alive", "proxy-connection",
                                                   "transfer-encoding", "upgrade"};
  return std::ranges::find(kNames, lowerName) != kNames.end();
}

// A field name as HTTP/2 carries it: a token in lower case.
bool validName(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kSymbols.find(c) != std::string_view::npos;
  });
}

bool validValue(std::string_view value) {
  return value.find_first_of(std::string_view("\0\r\n", 3)) == value.npos;
}

// The request's head as HTTP/2 fields: the pseudo-header fields, then the
// request's own fields in their order, in lower case, without Host and
// the connection-specific ones.
std::vector<field> requestFields(const wireRequest& r) {
  const auto host = findHeader(r.Headers, "Host");
  std::vector<field> fields{
      {":method", r.Method},
      {":scheme", "https"},
      {":authority", host ? std::string(*host) : r.Host.authority()},
      {":path", r.Target},
  };
  for (const header& h : r.Headers) {
    std::string name = text::lowerASCII(h.Name);
    if (name == "host" || connectionSpecific(name)) continue;
    fields.push_back({std::move(name), h.Value});
  }
  return fields;
}

class session {
 public:
  session(channel& c, const wireRequest& r, responseSink& sink)
      : C(c), R(r), Sink(sink), Buffer(kReadSize, '\0') {}

  wireOutcome run();

 private:
  void upload(std::string_view body);
  void pump();
  void handle(const frame& f);
  void afterFrame(const std::optional<frame>& f, std::uint64_t progressBefore, bool headerBlock);
  std::uint64_t progress() const { return (HeadDone ? 1 : 0) + BodyBytes + Sent; }
  void onReset(const frame& f);
  void onSettings(const frame& f);
  void onWindowUpdate(const frame& f);
  void onGoaway(const frame& f);
  void onHeaders(const frame& f);
  void onHead(const std::vector<field>& fields, bool endStream);
  void onData(const frame& f);
  void endOfStream();

  void connectionError(errorCode code, std::string_view what);
  void malformed();
  void finish(failure f) {
    if (!Result) Result = wireOutcome{HeadDone ? wirePhase::inBody : wirePhase::beforeHead, std::move(f)};
  }
  void complete() {
    if (!Result) Result = wireOutcome{};
  }
  // Sends `bytes`; a failure ends the exchange.
  bool send(std::string_view bytes) {
    if (auto sent = C.sendAll(bytes, R.Deadline); !sent) {
      finish(std::move(sent.error()));
      return false;
    }
    return true;
  }
  // Sends `bytes` when the exchange has ended anyway; a failure changes
  // nothing.
  void sendLast(std::string_view bytes) { (void)C.sendAll(bytes, R.Deadline); }

  channel& C;
  const wireRequest& R;
  responseSink& Sink;
  std::string Buffer;
  frameReader Reader{kResponseHeadLimit};  // a header block on the wire, too
  decoder Decoder;
  std::optional<wireOutcome> Result;

  std::size_t Received = 0;  // bytes received on the connection
  bool SawSettings = false;  // the server's preface arrived
  bool Uploaded = false;     // the request's last frame went out
  bool HeadDone = false;     // the final head went to the sink
  std::size_t HeadUsed = 0;  // decoded fields of all heads, as HPACK counts them
  std::optional<std::uint64_t> ContentLength;
  std::uint64_t BodyBytes = 0;
  std::uint64_t Sent = 0;  // request body bytes sent
  std::size_t Idle = 0;    // frames in a row that brought nothing

  std::uint32_t PeerMaxFrame = kMaxFrameSize;
  std::int64_t PeerInitialWindow = kDefaultWindow;
  std::int64_t SendStream = kDefaultWindow;  // may go below 0 when the server shrinks it
  std::int64_t SendConnection = kDefaultWindow;
  std::int64_t ReceiveStream = kReceiveWindow;
  std::int64_t ReceiveConnection = kReceiveWindow;
};

wireOutcome session::run() {
  const bool withBody = R.Body && !R.Body->empty();
  std::string opening = prefaceAndSettings({{static_cast<std::uint16_t>(settingId::enablePush), 0}});
  opening += headersFrames(kStream, encode(requestFields(R)), PeerMaxFrame, !withBody);
  Uploaded = !withBody;
  if (send(opening) && withBody) upload(*R.Body);
  while (!Result) pump();
  if (Result->Phase == wirePhase::complete || Result->Failure.Cause == failureCause::stoppedBySink) {
    sendLast(goawayFrame(0, errorCode::noError));
  }
  return *Result;
}

// Sends the body in DATA frames as the peer's frame size and windows allow.
void session::upload(std::string_view body) {
  while (!Result && !body.empty()) {
    const std::int64_t room = std::min({SendStream, SendConnection, static_cast<std::int64_t>(PeerMaxFrame),
                                        static_cast<std::int64_t>(body.size())});
    if (room <= 0) {
      pump();
      continue;
    }
    const std::string_view piece = body.substr(0, static_cast<std::size_t>(room));
    body.remove_prefix(piece.size());
    SendStream -= room;
    SendConnection -= room;
    Sent += piece.size();
    if (!send(dataFrame(kStream, piece, body.empty()))) return;
  }
  if (body.empty()) Uploaded = true;
}

// Reads once and handles every frame complete so far, one by one, each
// followed by a look at the deadline: a server that sends frames without
// end, or many in one read, is stopped there too.
void session::pump() {
  auto n = C.receive(Buffer.data(), Buffer.size(), R.Deadline);
  if (!n) return finish(n.error());
  if (*n == 0) {
    if (!HeadDone && Received == 0) return finish(failureOf(failureCause::nothingReceived));
    return finish(failureOf(failureCause::bodyCutShort));
  }
  Received += *n;
  Reader.feed(std::string_view(Buffer.data(), *n));
  while (!Result) {
    const std::size_t readBefore = Reader.framesRead();
    const std::size_t blockBytesBefore = Reader.headerBlockBytes();
    const std::uint64_t progressBefore = progress();
    auto next = Reader.next();
    if (!next) {
      if (!next.error().BlockTooLarge) return connectionError(next.error().Code, next.error().Words);
      sendLast(goawayFrame(0, next.error().Code, next.error().Words));
      return finish(failureOf(failureCause::responseHeadTooLarge));
    }
    if (Reader.framesRead() == readBefore) return;  // the next frame is not whole yet
    if (*next) handle(**next);
    // Header block frames are bounded by the head limit, not counted idle.
    afterFrame(*next, progressBefore, Reader.headerBlockBytes() != blockBytesBefore);
  }
}

// Counts a frame that brought the response (or the upload) no further, and
// ends the exchange at the deadline. A WINDOW_UPDATE while the body waits
// for window is what the upload needs, not idle; a frame of a header block
// (`headerBlock`) counts against the head limit instead.
void session::afterFrame(const std::optional<frame>& f, std::uint64_t progressBefore, bool headerBlock) {
  if (Result) return;
  const bool waitedFor = f && f->Type == frameType::windowUpdate && !Uploaded;
  if (progress() != progressBefore || waitedFor || headerBlock) {
    Idle = 0;
  } else if (++Idle > kIdleFrameLimit) {
    return connectionError(errorCode::enhanceYourCalm, "too many frames that carry nothing");
  }
  if (passed(R.Deadline)) finish(failureOf(failureCause::deadlinePassed));
}

void session::handle(const frame& f) {
  if (!SawSettings) {
    if (f.Type != frameType::settings || f.has(kAck))
      return connectionError(errorCode::protocolError, "the server's first frame is not SETTINGS");
    SawSettings = true;
  }
  // Stream 1 is the only stream of the connection; any other but 0 is one
  // the server may not use.
  const bool streamFrame = f.Type == frameType::data || f.Type == frameType::headers ||
                           f.Type == frameType::rstStream || f.Type == frameType::windowUpdate;
  if (streamFrame && f.Stream != 0 && f.Stream != kStream)
    return connectionError(errorCode::protocolError, "frame on stream " + std::to_string(f.Stream));
  switch (f.Type) {
    case frameType::settings:
      return onSettings(f);
    case frameType::ping:
      if (!f.has(kAck)) send(pingAck(f.Payload));
      return;
    case frameType::windowUpdate:
      return onWindowUpdate(f);
    case frameType::goaway:
      return onGoaway(f);
    case frameType::rstStream:
      return onReset(f);
    case frameType::headers:
      return onHeaders(f);
    case frameType::data:
      return onData(f);
    default:  // PRIORITY: nothing to do for one stream
      return;
  }
}

void session::onSettings(const frame& f) {
  if (f.has(kAck)) return;
  for (const setting& s : settingsOf(f.Payload)) {
    if (s.Id == static_cast<std::uint16_t>(settingId::maxFrameSize)) PeerMaxFrame = s.Value;
    if (s.Id == static_cast<std::uint16_t>(settingId::initialWindowSize)) {
      SendStream += static_cast<std::int64_t>(s.Value) - PeerInitialWindow;
      PeerInitialWindow = s.Value;
      if (SendStream > kMaxWindow)
        return connectionError(errorCode::flowControlError, "stream window overflow");
    }
  }
  send(settingsAck());
}

// Window overflow is a connection error on stream 1 too: the connection
// carries nothing else.
void session::onWindowUpdate(const frame& f) {
  std::int64_t& window = f.Stream == 0 ? SendConnection : SendStream;
  window += number31(f.Payload);
  if (window > kMaxWindow) connectionError(errorCode::flowControlError, "window overflow");
}

// A GOAWAY that leaves stream 1 out means the request was not processed,
// and it may go again on a new connection; otherwise the response still
// comes, up to its end.
void session::onGoaway(const frame& f) {
  if (number31(f.Payload) >= kStream) return;
  failure refused =
      failureOf(failureCause::http2Failure, HeadDone ? std::string(kConnectionError) : goneAwayWords(f));
  refused.NotProcessed = !HeadDone;
  finish(std::move(refused));
}

// The server ended the stream before its end; REFUSED_STREAM says that it
// did nothing with the request, which may then go again.
void session::onReset(const frame& f) {
  const std::uint32_t code = number32(f.Payload);
  failure reset = failureOf(failureCause::http2StreamFailure, streamClosedWords(code));
  reset.NotProcessed = !HeadDone && code == static_cast<std::uint32_t>(errorCode::refusedStream);
  finish(std::move(reset));
}

void session::onHeaders(const frame& f) {
  std::vector<field> fields;
  if (auto decoded = Decoder.decode(f.Payload, fields, kResponseHeadLimit - HeadUsed); !decoded) {
    const failure& problem = decoded.error();
    if (problem.Cause != failureCause::responseHeadTooLarge)
      return connectionError(errorCode::compressionError, problem.Detail);
    sendLast(goawayFrame(0, errorCode::enhanceYourCalm, problem.Detail));
    return finish(failureOf(failureCause::responseHeadTooLarge));
  }
  for (const auto& field : fields) HeadUsed += field.Name.size() + field.Value.size() + 32;
  if (!HeadDone) return onHead(fields, f.has(kEndStream));
  // Trailers: read and dropped; they end the stream.
  const bool pseudo =
      std::ranges::any_of(fields, [](const auto& field) { return field.Name.starts_with(':'); });
  if (!f.has(kEndStream) || pseudo) return malformed();
  endOfStream();
}

void session::onHead(const std::vector<field>& fields, bool endStream) {
  int status = 0;
  bool regular = false;
  headerList headers;
  for (const auto& field : fields) {
    if (field.Name.starts_with(':')) {
      if (regular || field.Name != ":status" || status != 0) return malformed();
      const std::string& v = field.Value;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), status);
      if (v.size() != 3 || ec != std::errc() || end != v.data() + v.size() || status < 100)
        return malformed();
      continue;
    }
    regular = true;
    if (!validName(field.Name) || !validValue(field.Value) || connectionSpecific(field.Name))
      return malformed();
    headers.push_back({field.Name, field.Value});
  }
  if (status == 0) return malformed();
  if (status < 200) {
    // An interim head; 101 has no place in HTTP/2, and an interim head
    // cannot end the stream.
    if (status == 101 || endStream) return malformed();
    return;
  }
  const auto declared = declaredLength(headers);
  if (!declared) return malformed();
  if (status != 204 && status != 304) ContentLength = *declared;
  HeadDone = true;
  if (!Sink.onHead(status, headers)) {
    if (!endStream) sendLast(rstStreamFrame(kStream, errorCode::cancel));
    return complete();
  }
  if (endStream) endOfStream();
}

void session::onData(const frame& f) {
  if (!HeadDone) return malformed();
  ReceiveStream -= static_cast<std::int64_t>(f.FlowLength);
  ReceiveConnection -= static_cast<std::int64_t>(f.FlowLength);
  if (ReceiveStream < 0 || ReceiveConnection < 0)
    return connectionError(errorCode::flowControlError, "data beyond the window");
  BodyBytes += f.Payload.size();
  if (ContentLength && BodyBytes > *ContentLength) return malformed();
  if (!f.Payload.empty() && !Sink.onBody(f.Payload)) {
    sendLast(rstStreamFrame(kStream, errorCode::cancel));
    return finish(failureOf(failureCause::stoppedBySink));
  }
  if (f.has(kEndStream)) return endOfStream();
  std::string updates;
  if (ReceiveConnection <= kReceiveWindow / 2) {
    updates += windowUpdateFrame(0, static_cast<std::uint32_t>(kReceiveWindow - ReceiveConnection));
    ReceiveConnection = kReceiveWindow;
  }
  if (ReceiveStream <= kReceiveWindow / 2) {
    updates += windowUpdateFrame(kStream, static_cast<std::uint32_t>(kReceiveWindow - ReceiveStream));
    ReceiveStream = kReceiveWindow;
  }
  if (!updates.empty()) send(updates);
}

// The server ended the stream: the response is whole. A request body
// still going out is cut off, as the server needs no more of it.
void session::endOfStream() {
  if (ContentLength && BodyBytes != *ContentLength) return malformed();
  if (!Uploaded) sendLast(rstStreamFrame(kStream, errorCode::cancel));
  complete();
}

// The server broke the protocol: it is told so, and the connection ends.
void session::connectionError(errorCode code, std::string_view what) {
  sendLast(goawayFrame(0, code, what));
  finish(failureOf(failureCause::http2Failure, kConnectionError));
}

// The response is not valid HTTP/2: the stream is reset.
void session::malformed() {
  sendLast(rstStreamFrame(kStream, errorCode::protocolError));
  finish(failureOf(failureCause::http2StreamFailure,
                   streamClosedWords(static_cast<std::uint32_t>(errorCode::protocolError))));
}

}  // namespace

wireOutcome exchangeHttp2(channel& c, const wireRequest& request, responseSink& sink) {
  return session(c, request, sink).run();
}

}  // namespace wire
