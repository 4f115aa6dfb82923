// The transport of both systems: the project's own HTTP/1.1 and HTTP/2
// framing over the system's TCP connections and TLS sessions
// (http/network.hpp). Each request gets a connection of its own: directly
// or through the proxy the client chose, tunnelled by CONNECT for https,
// with TLS on top for https; the server's ALPN answer chooses the framing.

#include <memory>
#include <utility>

#include "wire/h2_exchange.hpp"
#include "wire/http1_exchange.hpp"
#include "wire/network.hpp"
#include "wire/transport.hpp"

namespace wire {
namespace {

// A request the server did not process is sent again at most this many
// more times, each on a new connection, within the deadline.
constexpr int kResends = 2;

bool passed(const deadline& until) { return until && clock::now() >= *until; }

// The proxy's host and port from "host:port" (the host maybe in brackets).
std::pair<std::string, std::string> splitAddress(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  return {address.substr(0, colon), address.substr(colon + 1)};
}

class engineTransport final : public transport {
 public:
  explicit engineTransport(std::unique_ptr<socketSession> sockets) : Sockets(std::move(sockets)) {}

  wireOutcome perform(const wireRequest& request, responseSink& sink) override {
    for (int sent = 0;; ++sent) {
      wireOutcome outcome = performOnce(request, sink);
      const bool again = outcome.Phase == wirePhase::beforeHead && outcome.Failure.NotProcessed;
      if (!again || sent == kResends || passed(request.Deadline)) return outcome;
    }
  }

 private:
  wireOutcome performOnce(const wireRequest& request, responseSink& sink) {
    if (request.Tls && !Tls) {
      // Loaded before anything is connected, so that a missing library
      // means nothing was sent.
      auto opened = openTlsClient();
      if (!opened) return {wirePhase::beforeHead, named(opened.error(), request, "")};
      Tls = std::move(*opened);
    }
    auto opened = open(request);
    if (!opened) return {wirePhase::beforeHead, named(opened.error(), request, "")};
    channel& c = *opened->Channel;
    wireOutcome outcome = opened->Http2 ? exchangeHttp2(c, request, sink) : exchangeHttp1(c, request, sink);
    outcome.Failure = named(outcome.Failure, request, c.address());
    return outcome;
  }

  // A connection to the request's host: directly or through the proxy,
  // tunnelled for https, with TLS on top for https.
  result<connection> open(const wireRequest& r) {
    const bool viaProxy = !r.ProxyAddress.empty();
    auto [host, port] = viaProxy ? splitAddress(r.ProxyAddress) : std::pair{r.ConnectHost, r.ConnectPort};
    auto c = connectTcp(host, port, r.Deadline);
    if (!c) return std::unexpected(c.error());
    if (!r.Tls) return connection{std::move(*c)};
    std::unique_ptr<channel> inner = std::move(*c);
    if (viaProxy) {
      const std::string proxyAddress = inner->address();
      auto tunnel = openTunnel(std::move(inner), r);
      if (!tunnel) {
        failure f = tunnel.error();
        if (f.Address.empty()) f.Address = proxyAddress;
        return std::unexpected(std::move(f));
      }
      inner = std::move(*tunnel);
    }
    return Tls->start(std::move(inner), r.ConnectHost, r.Deadline);
  }

  // The failure with the connection it concerns filled in.
  static failure named(failure f, const wireRequest& r, const std::string& address) {
    if (f.Address.empty()) f.Address = address.empty() ? r.ConnectHost + ":" + r.ConnectPort : address;
    f.ViaProxy = !r.ProxyAddress.empty();
    return f;
  }

  std::unique_ptr<socketSession> Sockets;
  std::unique_ptr<tlsClient> Tls;  // loaded with the first https request
};

}  // namespace

text::result<std::unique_ptr<transport>> openTransport() {
  auto sockets = startSockets();
  if (!sockets) return text::fail(describeFailure(sockets.error()));
  return std::unique_ptr<transport>(std::make_unique<engineTransport>(std::move(*sockets)));
}

}  // namespace wire
