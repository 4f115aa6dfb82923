#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "http/h2_exchange.hpp"
#include "http/head_lines.hpp"
#include "http/network.hpp"
#include "http/transport.hpp"
#include "http/win_channel.hpp"
#include "text/ascii.hpp"

// The Windows transport: Winsock connections and our own HTTP/1.1 framing
// (request line and header block written as the client gave them, response
// heads through headLines, Content-Length, chunked and until-close bodies),
// a CONNECT tunnel through a proxy for https, and TLS through Schannel.
// When the server selects h2 by ALPN, the request goes over HTTP/2
// (http/h2_exchange.hpp) instead.
namespace http {
namespace {

constexpr std::size_t kReadSize = 1 << 16;

failure plainFailure(failureCause cause, std::string detail = "") {
  failure f;
  f.Cause = cause;
  f.Detail = std::move(detail);
  return f;
}

// Buffered reading from a channel, by line and by count.
class reader {
 public:
  reader(channel& c, const deadline& until) : Channel(c), Until(until) {}

  // Reads more bytes into the buffer; false at the end of the stream.
  std::expected<bool, failure> fill() {
    if (Start > 0 && Start == Buffer.size()) {
      Buffer.clear();
      Start = 0;
    }
    const std::size_t used = Buffer.size();
    Buffer.resize(used + kReadSize);
    auto n = Channel.receive(Buffer.data() + used, kReadSize, Until);
    Buffer.resize(used + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    Received += *n;
    return *n > 0;
  }

  // The next line with its line end, when one is complete in the buffer.
  std::optional<std::string_view> line() {
    const std::size_t end = Buffer.find('\n', Start);
    if (end == std::string::npos) return std::nullopt;
    std::string_view l(Buffer.data() + Start, end + 1 - Start);
    Start = end + 1;
    return l;
  }

  // Up to `most` buffered bytes, taken from the buffer.
  std::string_view take(std::size_t most) {
    std::string_view piece(Buffer.data() + Start, std::min(most, Buffer.size() - Start));
    Start += piece.size();
    return piece;
  }

  std::size_t buffered() const { return Buffer.size() - Start; }
  std::size_t received() const { return Received; }
  std::string_view peek() const { return std::string_view(Buffer).substr(Start); }

 private:
  channel& Channel;
  const deadline& Until;
  std::string Buffer;
  std::size_t Start = 0;
  std::size_t Received = 0;
};

std::string requestBytes(std::string_view method, std::string_view target, const headerList& headers,
                         std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& h : headers) out.append(h.Name).append(": ").append(h.Value).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

// Reads one final response head (interim ones are passed over).
std::optional<failure> readHead(reader& in, headLines& head) {
  std::size_t headBytes = 0;
  bool first = true;
  for (;;) {
    while (auto line = in.line()) {
      headBytes += line->size();
      if (headBytes > kResponseHeadLimit) return plainFailure(failureCause::responseHeadTooLarge);
      if (first && !line->starts_with("HTTP/")) {
        return plainFailure(failureCause::malformedResponse, "no HTTP status line");
      }
      first = false;
      const auto step = head.take(*line);
      if (step == headLines::step::complete) return std::nullopt;
      if (step == headLines::step::refused)
        return plainFailure(failureCause::malformedResponse, *head.problem());
    }
    if (in.buffered() > kResponseHeadLimit) return plainFailure(failureCause::responseHeadTooLarge);
    auto more = in.fill();
    if (!more) return more.error();
    if (!*more) {
      if (in.received() == 0) return plainFailure(failureCause::nothingReceived);
      return plainFailure(failureCause::bodyCutShort);
    }
  }
}

bool isChunked(const headerList& headers) {
  auto te = findHeader(headers, "Transfer-Encoding");
  if (!te) return false;
  std::string_view last = *te;
  last = last.substr(last.rfind(',') == std::string_view::npos ? 0 : last.rfind(',') + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return text::equalFoldASCII(last, "chunked");
}

// Hands `count` bytes of body (all until the end of the stream when absent)
// to the sink.
std::optional<failure> passBody(reader& in, responseSink& sink, std::optional<std::uint64_t> count) {
  std::uint64_t left = count.value_or(UINT64_MAX);
  while (left > 0) {
    if (in.buffered() == 0) {
      auto more = in.fill();
      if (!more) return more.error();
      if (!*more) return count ? std::optional(plainFailure(failureCause::bodyCutShort)) : std::nullopt;
    }
    std::string_view piece = in.take(static_cast<std::size_t>(std::min<std::uint64_t>(left, in.buffered())));
    left -= piece.size();
    if (!sink.onBody(piece)) return plainFailure(failureCause::stoppedBySink);
  }
  return std::nullopt;
}

// The next line of a chunked body, without its line end.
std::expected<std::string_view, failure> chunkLine(reader& in) {
  for (;;) {
    if (auto line = in.line()) {
      std::string_view l = *line;
      l.remove_suffix(1);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      return l;
    }
    if (in.buffered() > kReadSize)
      return std::unexpected(plainFailure(failureCause::malformedResponse, "invalid chunk"));
    auto more = in.fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(plainFailure(failureCause::bodyCutShort));
  }
}

std::optional<failure> passChunkedBody(reader& in, responseSink& sink) {
  for (;;) {
    auto line = chunkLine(in);
    if (!line) return line.error();
    std::string_view size = line->substr(0, line->find(';'));
    while (!size.empty() && (size.back() == ' ' || size.back() == '\t')) size.remove_suffix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
    if (size.empty() || ec != std::errc() || end != size.data() + size.size()) {
      return plainFailure(failureCause::malformedResponse, "invalid chunk size");
    }
    if (n == 0) break;
    if (auto f = passBody(in, sink, n)) return f;
    auto crlf = chunkLine(in);
    if (!crlf) return crlf.error();
    if (!crlf->empty()) return plainFailure(failureCause::malformedResponse, "invalid chunk end");
  }
  for (;;) {  // trailers, up to the blank line
    auto trailer = chunkLine(in);
    if (!trailer) return trailer.error();
    if (trailer->empty()) return std::nullopt;
  }
}

bool hasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// Asks the proxy on `c` for a tunnel to the request's host; only the proxy's
// own headers go with it.
std::optional<failure> openTunnel(channel& c, const wireRequest& r) {
  const std::string authority = r.ConnectHost + ":" + r.ConnectPort;
  headerList headers{{"Host", authority}};
  headers.insert(headers.end(), r.ProxyHeaders.begin(), r.ProxyHeaders.end());
  if (auto f = c.sendAll(requestBytes("CONNECT", authority, headers, ""), r.Deadline)) return f;
  reader in(c, r.Deadline);
  headLines head;
  if (auto f = readHead(in, head)) return f;
  if (head.status() / 100 != 2) {
    return plainFailure(failureCause::tunnelRefused,
                        "CONNECT tunnel failed, response " + std::to_string(head.status()));
  }
  return std::nullopt;
}

// The proxy's host and port from "host:port" (the host maybe in brackets).
std::pair<std::string, std::string> splitAddress(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  return {address.substr(0, colon), address.substr(colon + 1)};
}

// A channel to the request's host: connected directly or through the proxy,
// tunnelled for https, with TLS on top for https.
std::expected<win::connection, failure> openChannel(const wireRequest& r) {
  const bool viaProxy = !r.ProxyAddress.empty();
  auto [host, port] = viaProxy ? splitAddress(r.ProxyAddress) : std::pair{r.ConnectHost, r.ConnectPort};
  auto socket = connectTcp(host, port, r.Deadline);
  if (!socket) return std::unexpected(socket.error());
  std::unique_ptr<channel> c = std::move(*socket);
  if (!r.Tls) return win::connection{std::move(c)};
  if (viaProxy) {
    if (auto f = openTunnel(*c, r)) {
      f->Address = c->address();
      return std::unexpected(*f);
    }
  }
  return win::startTls(std::move(c), r.ConnectHost, r.Deadline);
}

// Reads the answer to a request sent on `c`.
wireOutcome readResponse(channel& c, const wireRequest& r, responseSink& sink) {
  reader in(c, r.Deadline);
  headLines head;
  if (auto f = readHead(in, head)) return {wirePhase::beforeHead, *f};
  if (!sink.onHead(head.status(), head.headers())) return {};
  std::optional<failure> f;
  if (hasBody(head.status())) {
    f = isChunked(head.headers()) ? passChunkedBody(in, sink)
                                  : passBody(in, sink, contentLength(head.headers()));
  }
  if (f) return {wirePhase::inBody, *f};
  return {};
}

class windowsTransport final : public transport {
 public:
  wireOutcome perform(const wireRequest& request, responseSink& sink) override {
    auto opened = openChannel(request);
    if (!opened) return {wirePhase::beforeHead, named(opened.error(), request, "")};
    channel& c = *opened->Channel;
    if (opened->Http2) {
      wireOutcome outcome = h2::exchange(c, request, sink);
      outcome.Failure = named(outcome.Failure, request, c.address());
      return outcome;
    }
    const std::string bytes =
        requestBytes(request.Method, request.Target, request.Headers, request.Body.value_or(""));
    if (auto f = c.sendAll(bytes, request.Deadline))
      return {wirePhase::beforeHead, named(*f, request, c.address())};
    wireOutcome outcome = readResponse(c, request, sink);
    outcome.Failure = named(outcome.Failure, request, c.address());
    return outcome;
  }

  explicit windowsTransport(std::unique_ptr<socketSession> sockets) : Sockets(std::move(sockets)) {}

 private:
  // The failure with the connection it concerns filled in.
  static failure named(failure f, const wireRequest& r, const std::string& address) {
    if (f.Address.empty()) f.Address = address.empty() ? r.ConnectHost + ":" + r.ConnectPort : address;
    f.ViaProxy = !r.Proxy.empty();
    return f;
  }

  std::unique_ptr<socketSession> Sockets;
};

}  // namespace

text::result<std::unique_ptr<transport>> openTransport() {
  auto sockets = startSockets();
  if (!sockets) return text::fail(describeFailure(sockets.error()));
  return std::unique_ptr<transport>(std::make_unique<windowsTransport>(std::move(*sockets)));
}

}  // namespace http
