#include "wire/http1/http1_exchange.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "wire/http1/response_head.hpp"

// The reader below keeps what it has received in one buffer, drops what it
// has handed on before it reads again, and never looks for the end of a
// line further than the caller allows: its memory stays within the head
// limit and one read, whatever the peer sends.
namespace wire {
namespace {

constexpr std::size_t kReadSize = 1 << 16;
// Bodies up to this size go out in one write with the head.
constexpr std::size_t kOneWrite = 1 << 16;
// Room for the hex digits of a chunk size, which do not count against the
// head limit (only its extensions do); leading zeros beyond it are refused.
constexpr std::size_t kChunkDigits = 256;
// What a field kept costs besides its bytes, as HTTP/2 counts it too (the
// entry overhead of HPACK): many tiny fields cannot take many times the
// limit in memory.
constexpr std::size_t kFieldCost = 32;
constexpr std::size_t kMostBuffered = kResponseHeadLimit + kChunkDigits + kReadSize;

result<void> beforeDeadline(const deadline& until) {
  if (until && clock::now() >= *until) return std::unexpected(failureOf(failureCause::deadlinePassed));
  return {};
}

// Buffered reading from a channel, by line and by count. Every call checks
// the deadline first, whatever is buffered.
class reader {
 public:
  reader(channel& c, const deadline& until) : Channel(c), Until(until) {}

  // The next line, when it ends within `most` bytes (its line end
  // included); none when `most` bytes came without a line end. The end of
  // the stream fails: nothingReceived before any byte, else bodyCutShort.
  result<std::optional<line>> nextLine(std::size_t most) {
    if (auto in = beforeDeadline(Until); !in) return std::unexpected(in.error());
    for (;;) {
      const std::size_t window = std::min(End, Start + most);
      const char* found = std::find(data() + Scanned, data() + window, '\n');
      Scanned = static_cast<std::size_t>(found - data());
      if (Scanned < window) {
        const auto l = firstLine(std::string_view(data() + Start, Scanned + 1 - Start));
        Start = Scanned = Scanned + 1;
        return l;
      }
      if (End - Start >= most) return std::nullopt;
      if (auto filled = fill(); !filled) return std::unexpected(filled.error());
      if (Ended)
        return std::unexpected(
            failureOf(Received ? failureCause::bodyCutShort : failureCause::nothingReceived));
    }
  }

  // Up to `most` bytes, at least one; empty at the end of the stream.
  result<std::string_view> some(std::uint64_t most) {
    if (auto in = beforeDeadline(Until); !in) return std::unexpected(in.error());
    if (Start == End) {
      if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(most, End - Start));
    const std::string_view piece(data() + Start, n);
    Start = Scanned = Start + n;
    return piece;
  }

  // What was received and not handed on.
  std::string rest() const { return std::string(data() + Start, End - Start); }
  // Whether the end of the stream was the peer's own word for it.
  bool endConfirmed() const { return Channel.endConfirmed(); }

 private:
  char* data() const { return Buffer.get(); }

  // Drops what was handed on and reads once more; a failure says why.
  result<void> fill() {
    if (auto in = beforeDeadline(Until); !in) return in;
    if (Start > 0) std::copy(data() + Start, data() + End, data());
    End -= Start;
    Scanned -= Start;
    Start = 0;
    if (Capacity < End + kReadSize) grow();
    auto n = Channel.receive(data() + End, kReadSize, Until);
    if (!n) return std::unexpected(n.error());
    End += *n;
    Received += *n;
    Ended = *n == 0;
    return {};
  }

  // Room for one more read: doubling, but never past what a caller may
  // ask to keep and one read.
  void grow() {
    const std::size_t capacity = std::max(End + kReadSize, std::min(2 * Capacity, kMostBuffered));
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::copy(data(), data() + End, bigger.get());
    Buffer = std::move(bigger);
    Capacity = capacity;
  }

  channel& Channel;
  const deadline& Until;
  std::unique_ptr<char[]> Buffer;
  std::size_t Capacity = 0;
  std::size_t Start = 0;    // the first byte not handed on
  std::size_t Scanned = 0;  // no line end between Start and here
  std::size_t End = 0;      // the end of what was received
  std::size_t Received = 0;
  bool Ended = false;
};

failure malformed(std::string_view words) { return failureOf(failureCause::malformedResponse, words); }

// Reads lines into `parser` until it is done, each line charged to `budget`.
result<void> readHead(reader& in, std::size_t& budget, headParser& parser) {
  for (;;) {
    auto l = in.nextLine(budget);
    if (!l) return std::unexpected(l.error());
    if (!*l) return std::unexpected(failureOf(failureCause::responseHeadTooLarge));
    budget -= (*l)->Size;
    const std::size_t kept = parser.fields().size();
    switch (parser.take((*l)->Text)) {
      case headParser::step::more:
        if (parser.fields().size() == kept) break;
        if (budget < kFieldCost) return std::unexpected(failureOf(failureCause::responseHeadTooLarge));
        budget -= kFieldCost;
        break;
      case headParser::step::done:
        return {};
      case headParser::step::malformed:
        return std::unexpected(malformed(parser.problem()));
    }
  }
}

// The final head, interim 1xx heads read and passed over.
result<headParser> readFinalHead(reader& in, std::size_t& budget) {
  for (;;) {
    headParser parser;
    if (auto read = readHead(in, budget, parser); !read) return std::unexpected(read.error());
    if (parser.status() >= 200 || parser.status() == 101) return parser;
  }
}

// Hands `count` bytes of body to the sink.
result<void> passCount(reader& in, responseSink& sink, std::uint64_t count) {
  while (count > 0) {
    auto piece = in.some(count);
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return std::unexpected(failureOf(failureCause::bodyCutShort));
    if (!sink.onBody(*piece)) return std::unexpected(failureOf(failureCause::stoppedBySink));
    count -= piece->size();
  }
  return {};
}

// Hands every byte up to the end of the stream to the sink; an end that
// was not confirmed (TLS without close_notify) may have cut the body.
result<void> passUntilClose(reader& in, responseSink& sink) {
  for (;;) {
    auto piece = in.some(UINT64_MAX);
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) {
      if (!in.endConfirmed()) return std::unexpected(failureOf(failureCause::bodyCutShort));
      return {};
    }
    if (!sink.onBody(*piece)) return std::unexpected(failureOf(failureCause::stoppedBySink));
  }
}

// The size of the next chunk; its extensions are charged to `budget`.
result<std::uint64_t> readChunkSize(reader& in, std::size_t& budget) {
  auto l = in.nextLine(budget + kChunkDigits);
  if (!l) return std::unexpected(l.error());
  if (!*l) return std::unexpected(failureOf(failureCause::responseHeadTooLarge));
  const std::string_view text = (*l)->Text;
  const std::size_t digits = std::min(text.find(';'), text.size());
  if (digits > kChunkDigits || (*l)->Size - digits > budget) {
    return std::unexpected(failureOf(failureCause::responseHeadTooLarge));
  }
  budget -= (*l)->Size - digits;
  auto size = chunkSize(text);
  if (!size) return std::unexpected(malformed(size.error()));
  return *size;
}

result<void> passChunked(reader& in, std::size_t& budget, responseSink& sink) {
  for (;;) {
    auto size = readChunkSize(in, budget);
    if (!size) return std::unexpected(size.error());
    if (*size == 0) break;
    if (auto passed = passCount(in, sink, *size); !passed) return passed;
    auto end = in.nextLine(2);  // CRLF, or a bare LF
    if (!end) return std::unexpected(end.error());
    if (!*end || !(*end)->Text.empty()) return std::unexpected(malformed(kInvalidChunkEnd));
  }
  headParser trailers(headParser::kind::trailers);
  return readHead(in, budget, trailers);
}

result<void> passBody(reader& in, std::size_t& budget, const bodyFraming& framing, responseSink& sink) {
  switch (framing.Kind) {
    case bodyFraming::kind::none:
      return {};
    case bodyFraming::kind::length:
      return passCount(in, sink, framing.Length);
    case bodyFraming::kind::chunked:
      return passChunked(in, budget, sink);
    case bodyFraming::kind::untilClose:
      return passUntilClose(in, sink);
  }
  return {};
}

std::string requestHead(std::string_view method, std::string_view target, const headerList& headers) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const header& h : headers) out.append(h.Name).append(": ").append(h.Value).append("\r\n");
  return out.append("\r\n");
}

result<void> send(channel& c, std::string_view bytes, const deadline& until) {
  if (auto in = beforeDeadline(until); !in) return in;
  return c.sendAll(bytes, until);
}

result<void> sendRequest(channel& c, const wireRequest& r) {
  std::string head = requestHead(r.Method, r.Target, r.Headers);
  const std::string_view body = r.Body.value_or("");
  if (body.size() <= kOneWrite) return send(c, head.append(body), r.Deadline);
  if (auto sent = send(c, head, r.Deadline); !sent) return sent;
  return send(c, body, r.Deadline);
}

// A channel that first yields bytes already received from its inner one.
class prefixedChannel final : public channel {
 public:
  prefixedChannel(std::unique_ptr<channel> inner, std::string ahead)
      : Inner(std::move(inner)), Ahead(std::move(ahead)) {}

  result<void> sendAll(std::string_view data, const deadline& until) override {
    return Inner->sendAll(data, until);
  }
  result<std::size_t> receive(char* buffer, std::size_t size, const deadline& until) override {
    if (Taken == Ahead.size()) return Inner->receive(buffer, size, until);
    if (auto in = beforeDeadline(until); !in) return std::unexpected(in.error());
    const std::size_t n = Ahead.copy(buffer, size, Taken);
    Taken += n;
    if (Taken == Ahead.size()) {  // its memory goes back
      Ahead = std::string();
      Taken = 0;
    }
    return n;
  }
  const std::string& address() const override { return Inner->address(); }
  bool endConfirmed() const override { return Inner->endConfirmed(); }

 private:
  std::unique_ptr<channel> Inner;
  std::string Ahead;
  std::size_t Taken = 0;
};

}  // namespace

wireOutcome exchangeHttp1(channel& c, const wireRequest& request, responseSink& sink) {
  if (auto sent = sendRequest(c, request); !sent) return {wirePhase::beforeHead, sent.error()};
  reader in(c, request.Deadline);
  std::size_t budget = kResponseHeadLimit;
  auto head = readFinalHead(in, budget);
  if (!head) return {wirePhase::beforeHead, head.error()};
  const auto framing = framingOf(request.Method, head->status(), head->fields(), head->minorVersion() == 0);
  if (!framing) return {wirePhase::beforeHead, malformed(framing.error())};
  if (!sink.onHead(head->status(), head->fields())) return {};
  if (auto passed = passBody(in, budget, *framing, sink); !passed) return {wirePhase::inBody, passed.error()};
  return {};
}

result<std::unique_ptr<channel>> openTunnel(std::unique_ptr<channel> c, const wireRequest& request) {
  const std::string authority = request.Host.authority();
  headerList headers{{"Host", authority}};
  headers.insert(headers.end(), request.ProxyHeaders.begin(), request.ProxyHeaders.end());
  if (auto sent = send(*c, requestHead("CONNECT", authority, headers), request.Deadline); !sent)
    return std::unexpected(sent.error());
  reader in(*c, request.Deadline);
  std::size_t budget = kResponseHeadLimit;
  auto head = readFinalHead(in, budget);
  if (!head) return std::unexpected(head.error());
  // A 2xx answer to CONNECT has no body, whatever its fields say: what
  // follows the head is the tunnel's.
  if (head->status() / 100 != 2) {
    return std::unexpected(failureOf(failureCause::tunnelRefused,
                                     "CONNECT tunnel failed, response " + std::to_string(head->status())));
  }
  return std::make_unique<prefixedChannel>(std::move(c), in.rest());
}

}  // namespace wire
