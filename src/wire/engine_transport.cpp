// The transport of both systems: the project's own HTTP/1.1 and HTTP/2
// framing over the system's TCP connections and TLS sessions
// (wire/tcp/tcp.hpp, wire/tls/tls.hpp). Each request gets a connection of its own: directly
// or through the proxy the client chose (HTTP in clear or over TLS, with a
// CONNECT tunnel for https; or SOCKS5), with TLS on top for https; the
// server's ALPN answer chooses the framing.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "wire/http1/http1_exchange.hpp"
#include "wire/http2/h2_exchange.hpp"
#include "wire/socks/socks5.hpp"
#include "wire/tcp/connect_race.hpp"
#include "wire/tcp/resolver.hpp"
#include "wire/tcp/tcp.hpp"
#include "wire/tls/tls.hpp"
#include "wire/transport.hpp"

namespace wire {
namespace {

// A request the server did not process is sent again at most this many
// more times, each on a new connection, within the deadline.
constexpr int kResends = 2;

bool passed(const deadline& until) { return until && clock::now() >= *until; }

// An address as SOCKS carries it: 4 bytes for IPv4 (an IPv4-mapped IPv6
// address too, which the proxy reaches as IPv4), else 16. The zone of an
// IPv6 address names an interface of this machine, not the proxy's.
socksDestination addressDestination(const wireHost& host) {
  if (host.Address.IsV4) {
    const auto* bytes = reinterpret_cast<const char*>(host.Address.Bytes.data());
    return {socksDestination::kind::ipv4, std::string(bytes + 12, 4), host.portNumber()};
  }
  return {socksDestination::kind::ipv6, host.addressBytes(), host.portNumber()};
}

// The address the system's resolver named "1.2.3.4:80" or "[::1]:80", at
// `port`.
std::optional<wireHost> resolvedHost(const socketAddress& found, const std::string& port) {
  std::string_view text = found.Name;
  text = text.substr(0, text.rfind(':'));
  if (text.starts_with('[')) text = text.substr(1, text.size() - 2);
  return hostOf(text, port);
}

// Where a SOCKS proxy is asked to connect: an address as it stands; a name
// resolved here for socks5 (the first address the system gives), or sent
// as it is for socks5h, for the proxy to resolve.
result<socksDestination> socksDestinationFor(const wireRequest& r) {
  if (!r.Host.isName()) return addressDestination(r.Host);
  if (r.Proxy == proxyScheme::socks5h)
    return socksDestination{socksDestination::kind::name, r.Host.Name, r.Host.portNumber()};
  auto found = resolveHost(r.Host, clock::now() + kConnectLimit, r.Deadline, systemLookUp);
  if (!found) return std::unexpected(found.error());
  auto address = resolvedHost(found->front(), r.Host.Port);
  if (!address) {
    return std::unexpected(
        failureOf(failureCause::proxyFailure,
                  "socks5: the address " + found->front().Name + " cannot be sent to the proxy"));
  }
  return addressDestination(*address);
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
    const bool proxyTls = request.ProxyHost && request.Proxy == proxyScheme::https;
    if ((request.Tls || proxyTls) && !Tls) {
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

  // A connection to the request's host, directly or through the proxy,
  // with TLS on top for https.
  result<connection> open(const wireRequest& r) {
    auto c = r.ProxyHost ? throughProxy(r) : connectTcp(r.Host, r.Deadline);
    if (!c) return std::unexpected(c.error());
    if (!r.Tls) return connection{std::move(*c)};
    return Tls->start(std::move(*c), r.Host, r.Deadline);
  }

  // A channel to the request's host through its proxy. Through an http or
  // https proxy an https request gets a CONNECT tunnel and a plain one talks
  // to the proxy itself (its target is the full URL); a SOCKS proxy always
  // connects through. An https proxy's certificate is verified like a
  // server's before a byte of the CONNECT or of the request goes to it.
  result<std::unique_ptr<channel>> throughProxy(const wireRequest& r) {
    const bool socks = r.Proxy == proxyScheme::socks5 || r.Proxy == proxyScheme::socks5h;
    // The destination is found (and resolved, for socks5) before the proxy
    // is connected to, so that a name that does not resolve sends nothing.
    auto to = socks ? socksDestinationFor(r) : result<socksDestination>();
    if (!to) return std::unexpected(to.error());
    const wireHost& proxy = *r.ProxyHost;
    auto c = connectTcp(proxy, r.Deadline);
    if (!c) return std::unexpected(c.error());
    std::unique_ptr<channel> link = std::move(*c);
    const std::string proxyAddress = link->address();
    auto named = [&proxyAddress](failure f) {
      if (f.Address.empty()) f.Address = proxyAddress;
      return std::unexpected(std::move(f));
    };
    if (socks) {
      std::optional<socksCredentials> credentials;
      if (r.ProxyCredentials)
        credentials = socksCredentials{r.ProxyCredentials->first, r.ProxyCredentials->second};
      if (auto done = socksConnect(*link, *to, credentials, r.Deadline); !done) return named(done.error());
      return link;
    }
    if (r.Proxy == proxyScheme::https) {
      auto session = proxySession(std::move(link), proxy, r.Deadline);
      if (!session) return named(session.error());
      link = std::move(*session);
    }
    if (!r.Tls) return link;
    auto tunnel = openTunnel(std::move(link), r);
    if (!tunnel) return named(tunnel.error());
    return tunnel;
  }

  // TLS to an https proxy, with the trust store, the name rules and the
  // limits of a server's session; its failures are the proxy's. The proxy
  // is spoken to in HTTP/1.1, so one that selects h2 is refused.
  result<std::unique_ptr<channel>> proxySession(std::unique_ptr<channel> link, const wireHost& host,
                                                const deadline& until) {
    auto session = Tls->start(std::move(link), host, until);
    if (!session) {
      failure f = session.error();
      f.AtProxy = f.Cause != failureCause::deadlinePassed;
      return std::unexpected(std::move(f));
    }
    if (session->Http2) {
      failure f =
          failureOf(failureCause::tlsFailure, "the proxy selected HTTP/2; a proxy is spoken to in HTTP/1.1");
      f.AtProxy = true;
      return std::unexpected(std::move(f));
    }
    return std::move(session->Channel);
  }

  // The failure with the connection it concerns filled in.
  static failure named(failure f, const wireRequest& r, const std::string& address) {
    if (f.Address.empty()) f.Address = address.empty() ? r.Host.authority() : address;
    f.ViaProxy = r.ProxyHost.has_value();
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
